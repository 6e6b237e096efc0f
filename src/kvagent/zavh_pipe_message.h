// zavh_pipe_message.h - the 258-byte message of the agent's pipe
// "\pipe\KAZPIPE", the one format the pipe server and the relay client share.
// Header only and free of dependencies, so the relay client links nothing of
// the agent to speak it.
//
// A message is 2 bytes of type (little-endian) and 256 bytes of text, always
// zero-terminated; the ready and end messages carry no text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

constexpr size_t kPipeMessageSize = 258;  // 2 bytes type (little-endian) + 256 text
constexpr size_t kPipeTextSize = 256;     // text, always zero-terminated
constexpr size_t kPipeTextMax = 255;      // longest text carried

enum : uint16_t {
  kPipeReady = 1,    // agent to client: connected
  kPipeCommand = 5,  // client to agent: the host command
  kPipeEnd = 6,      // agent to client: end of the reply
  kPipeLine = 7,     // agent to client: one response line
};

using ZAV_PipeBytes = std::array<unsigned char, kPipeMessageSize>;

// One decoded message; `text` is always terminated.
struct ZAV_PipeMessage {
  uint16_t type = 0;
  char text[kPipeTextSize] = {};
};

// A message of `type` carrying `text`, cut to 255 characters, zero-filled.
inline ZAV_PipeBytes encodePipeMessage(uint16_t type, std::string_view text) {
  ZAV_PipeBytes bytes{};
  bytes[0] = static_cast<unsigned char>(type & 0xFF);
  bytes[1] = static_cast<unsigned char>(type >> 8);
  const size_t n = text.size() < kPipeTextMax ? text.size() : kPipeTextMax;
  if (n > 0) std::memcpy(bytes.data() + 2, text.data(), n);
  return bytes;
}

// Decodes exactly one message. False (and `out` cleared) unless `length` is
// exactly 258; the text is terminated at its last byte whatever was sent.
inline bool decodePipeMessage(const unsigned char* data, size_t length, ZAV_PipeMessage* out) {
  *out = ZAV_PipeMessage{};
  if (data == nullptr || length != kPipeMessageSize) return false;
  out->type = static_cast<uint16_t>(data[0] | (data[1] << 8));
  std::memcpy(out->text, data + 2, kPipeTextSize);
  out->text[kPipeTextSize - 1] = '\0';
  return true;
}
