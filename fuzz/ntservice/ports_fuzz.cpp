// The service's ports as a peer sees them: the fuzzer's bytes arrive on a
// framed or a raw connection, whole or in small pieces, and end with the
// sender's half-close (a cut header or payload). Every message received goes
// to the query handler (framed) or the reply store; a sentinel frame on a
// second connection marks the end of each input. Declared lengths of 0 and
// beyond the buffer, wrong tags and cut frames all come from the bytes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "ntservice/agent_port.h"
#include "ntservice/reply_store.h"
#include "ntservice/service_agent.h"
#include "ntservice/service_texts.h"
#include "ntservice/socket_manager.h"
#include "ntservice/tcp_reply_channel.h"
#include "platform/loopback.h"
#include "platform/termination_signals.h"
#include "platform/unique_fd.h"

namespace {

using zav::platform::UniqueFd;
using zav::platform::connectLoopback;
using SM = ZAV_SocketManager;

const std::string kSentinel = "end of this input: a frame no input sends on the sentinel connection";

struct Ports {
  SM sockets;
  int framed = sockets.listen(0, SM::kStream, 256, SM::kFramed);
  int raw = sockets.listen(0, SM::kStream, 64, SM::kRaw);
  ZAV_NTAgentLifetime agent{ZAV_AgentSettings{200000, 24400}};  // never started: the query port answers -1
  ZAV_TCPReplyChannel replies{sockets};
  zavsvc::AgentPortHandlers handlers{agent, replies, zavsvc::withSecret(zavsvc::kStopText, "fuzz")};
  zavsvc::ReplyStore store;
};

Ports& ports() {
  static Ports* p = [] {
    zav::platform::ignoreSigpipe();
    std::freopen("/dev/null", "w", stdout);  // one log line per closed connection
    return new Ports;
  }();
  return *p;
}

std::string frame(const std::string& payload) {
  return zavsvc::frameMessage(payload);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 4096) return 0;
  Ports& p = ports();
  const bool raw = data[0] & 1;
  const size_t piece = 1 + (data[0] >> 1);  // bytes per send: pieces of a slow sender
  UniqueFd client = connectLoopback(p.sockets.localPort(raw ? p.raw : p.framed));
  if (!client) return 0;
  for (size_t at = 1; at < size; at += piece) {
    send(client.get(), data + at, std::min(piece, size - at), MSG_NOSIGNAL);
  }
  shutdown(client.get(), SHUT_WR);
  UniqueFd sentinel = connectLoopback(p.sockets.localPort(p.framed));
  const std::string end = frame(kSentinel);
  send(sentinel.get(), end.data(), end.size(), MSG_NOSIGNAL);
  for (int messages = 0; messages < 10000; ++messages) {
    const int id = p.sockets.wait(0);
    if (id < 0) break;
    const std::string message(p.sockets.received(id), static_cast<size_t>(p.sockets.receivedCount(id)));
    if (message == kSentinel) {
      p.sockets.close(id);
      break;
    }
    if (raw) {
      p.store.onRequest(p.sockets.received(id), p.sockets.receivedCount(id), id, p.sockets);
    } else {
      p.handlers.onQuery(p.sockets.received(id), p.sockets.receivedCount(id), id, p.sockets);
    }
  }
  return 0;
}
