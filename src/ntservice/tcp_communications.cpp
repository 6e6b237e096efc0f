/*
 * Turns the agent's finished reply buffers into payloads and sends them through the reply channel,
 * and delivers each alert over a raw connection opened for it alone. sendOpenResponse and
 * sendControlResponse differ only in the encoder they give sendReply. sendReply checks the length
 * at the head of the text before anything is sent, so a malformed buffer is logged and never
 * reaches the host.
 */
#include "ntservice/tcp_communications.h"

#include "agent/zavgagnt.h"
#include "buffer/zavg_hex_digits.h"
#include "comm/zavg_response_lines.h"
#include "comm/zavganmv.h"
#include "ntservice/service_texts.h"
#include "ntservice/socket_manager.h"
#include "share/zavgtrc.h"

namespace {

// Module names for the error log, one for the reply path and one for the alert path.
const char* const kResponseModule = "ZAV_TCPCommunications::sendOpenResponse(buffstruct*)";
const char* const kAlarmModule = "ZAV_TCPCommunications::sendAlarm(int,void*)";

}  // namespace

ZAV_TCPCommunications::ZAV_TCPCommunications(ZAV_BufferQueueManager* queueManager, int maxBufferSize,
                                             ZAV_AGeNT* agent, ZAV_ResponseLines& replies,
                                             ZAV_SocketManager& sockets)
    : ZAV_SnaCommunications(queueManager, maxBufferSize, agent, kBigEndian),
      owner_(agent),
      replies_(replies),
      sockets_(sockets) {}

// The payload is the reply prefix, the whole text and one trailer character, with no conversion.
std::string ZAV_TCPCommunications::controlPayload(std::string_view text) {
  std::string payload = zavsvc::kReplyPrefix;
  payload.append(text).push_back(zavsvc::kReplyTrailer);
  return payload;
}

std::string ZAV_TCPCommunications::topologyPayload(std::string_view text) {
  std::string payload(text);
  // convertToebcidic takes its count as a short, so the text is converted in pieces of at most
  // 0x7FFF bytes; a 70000-byte text goes as 32767, 32767 and 4466.
  for (size_t at = 0; at < payload.size(); at += 0x7FFF) {
    const size_t n = std::min<size_t>(0x7FFF, payload.size() - at);
    ZAV_NMVT::convertToebcidic(payload.data() + at, static_cast<short>(n));
  }
  return payload;
}

int ZAV_TCPCommunications::sendOpenResponse(buffstruct* text) {
  ZAV_TraceScope trace("ZAV_TCPCommunications::sendOpenResponse", 2);
  const int rc = sendReply(text, &topologyPayload);
  trace.setResult(rc);
  return rc;
}

int ZAV_TCPCommunications::sendControlResponse(buffstruct* text) {
  ZAV_TraceScope trace("ZAV_TCPCommunications::sendControlResponse", 2);
  const int rc = sendReply(text, &controlPayload);
  trace.setResult(rc);
  return rc;
}

// The first 8 characters are read as a hex length that counts from the first character of the
// text, so "00000030..." sends 48 characters. A length below 20 or above maxBufferSize, or a
// missing or unreadable text, is logged and returns kSendFailed with nothing sent.
int ZAV_TCPCommunications::sendReply(buffstruct* text, std::string (*encode)(std::string_view)) {
  const char* chars = zavBuffstructText(text);
  std::uint32_t length = 0;
  if (chars == nullptr || !zavReadHex(chars, 8, &length) || length < 20 ||
      length > static_cast<std::uint32_t>(maxBufferSize)) {
    zavLogError(kResponseModule, 0, kSendFailed, __LINE__, 2, {"Reply text has no valid length; nothing sent"});
    return kSendFailed;
  }
  const std::string payload = encode(std::string_view(chars, length));
  if (const int rc = replies_.sendLine(payload.c_str()); rc != 0) {
    zavLogError(kResponseModule, 1, static_cast<uint16_t>(rc), __LINE__, 2,
                {"Reply not sent on the host connection", owner_->getHostHandle()});
    return kSendFailed;
  }
  return 0;
}

int ZAV_TCPCommunications::sendAlarm(int length, void* nmvt) {
  ZAV_TraceScope trace("ZAV_TCPCommunications::sendAlarm", 2, {length});
  char address[256] = {};
  // getAlertSocket fills the address buffer and returns the port; a port below 1 means no alert
  // address.
  const int port = owner_->getAlertSocket(address);
  if (nmvt == nullptr || length < 4 || port < 1) {
    zavLogError(kAlarmModule, 0, kSendFailed, __LINE__, 2, {"No alert address or no alert", port});
    trace.setResult(kSendFailed);
    return kSendFailed;
  }
  const int connection = sockets_.connect(address, port, ZAV_SocketManager::kRaw);
  if (connection < 0) {
    zavLogError(kAlarmModule, 1, static_cast<uint16_t>(-connection), __LINE__, 2,
                {"Alert address cannot be reached", address, port});
    trace.setResult(kSendFailed);
    return kSendFailed;
  }
  const int rc = sockets_.send(connection, nmvt, length + 8);  // the whole NMVT
  // The connection is closed before the result is checked, so no record stays open after an alert,
  // whether or not it was sent.
  sockets_.close(connection);
  if (rc < 0) {
    zavLogError(kAlarmModule, 2, static_cast<uint16_t>(-rc), __LINE__, 2, {"Alert not sent", address, port});
    trace.setResult(kSendFailed);
    return kSendFailed;
  }
  trace.setResult(0);
  return 0;
}

// This transport builds no alarm of its own: it reports a zero length and a null alarm, and
// returns 0.
int ZAV_TCPCommunications::buildAlarm(domain_list, int, int, void*, int* length, void*& alarm) {
  if (length) *length = 0;
  alarm = nullptr;
  return 0;
}
