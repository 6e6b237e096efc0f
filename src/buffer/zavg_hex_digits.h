// zavg_hex_digits.h - fixed-width upper-case hexadecimal digits for PTX framing.
//
// Writers put exactly `width` digits (the low bits of the value) and never a
// terminator, so a field or header can be written in place between others.
// Readers accept exactly `width` hex digits (either case) and nothing else.
#pragma once

#include <cstdint>

// The two digits of every byte value, so a writer takes a byte per step
// (every field carries two four-digit lengths).
struct ZAV_HexPairs {
  char text[512];
  constexpr ZAV_HexPairs() : text() {
    constexpr char kDigits[] = "0123456789ABCDEF";
    for (int i = 0; i < 256; ++i) {
      text[2 * i] = kDigits[i >> 4];
      text[2 * i + 1] = kDigits[i & 0xF];
    }
  }
};
inline constexpr ZAV_HexPairs kZavHexPairs{};

inline void zavWriteHex(char* out, std::uint64_t value, int width) {
  int i = width;
  for (; i >= 2; i -= 2) {
    const char* pair = kZavHexPairs.text + 2 * (value & 0xFF);
    out[i - 2] = pair[0];
    out[i - 1] = pair[1];
    value >>= 8;
  }
  if (i == 1) out[0] = kZavHexPairs.text[2 * (value & 0xF) + 1];
}

inline int zavHexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// True and the value when text[0..width) are all hex digits.
inline bool zavReadHex(const char* text, int width, std::uint32_t* value) {
  std::uint32_t v = 0;
  for (int i = 0; i < width; ++i) {
    int d = zavHexDigitValue(text[i]);
    if (d < 0) return false;
    v = (v << 4) | static_cast<std::uint32_t>(d);
  }
  *value = v;
  return true;
}
