/*
 * Sends each reply line as one message on the bound connection, counting replies that left.
 */
#include "ntservice/tcp_reply_channel.h"

#include <cerrno>
#include <cstring>

#include "ntservice/socket_manager.h"

int ZAV_TCPReplyChannel::sendLine(const char* line) {
  if (connection_ < 0 || line == nullptr) return ENOTCONN;
  if (sockets_.send(connection_, line, static_cast<int>(std::strlen(line))) < 0) return ECONNRESET;
  ++replies_;
  return 0;
}
