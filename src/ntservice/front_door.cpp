/*
 * Routes raw client requests to the service's inner ports. Until the agent thread sends its ready
 * text, onStarting answers requests with fixed texts. After that, onRequest forwards each request
 * over a framed inner connection: to the agent port when it starts with the agent prefix,
 * otherwise to the reply store. It then relays the answer back in pieces. One agent-port
 * connection is opened ahead after each agent request, reused when still valid, and dropped by
 * closeStale once it grows too old.
 */
#include "ntservice/front_door.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "ntservice/service_texts.h"
#include "ntservice/socket_manager.h"

namespace zavsvc {

namespace {

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

void answer(ZAV_SocketManager& sockets, int connection, const char* text) {
  sockets.send(connection, text, static_cast<int>(std::strlen(text)));
}

}  // namespace

FrontDoor::FrontDoor(std::string internalAddress, int agentPort, int replyStorePort, std::string readyText,
                     const std::atomic<bool>& stopping, std::function<void()> agentUnreachable)
    : internalAddress_(std::move(internalAddress)),
      agentPort_(agentPort),
      replyStorePort_(replyStorePort),
      readyText_(std::move(readyText)),
      stopping_(stopping),
      agentUnreachable_(std::move(agentUnreachable)) {}

void FrontDoor::setInnerPorts(int agentPort, int replyStorePort) {
  agentPort_ = agentPort;
  replyStorePort_ = replyStorePort;
}

std::string FrontDoor::forwardedText(std::string_view request) {
  std::string text(request);
  // Only one trailing kDroppedTrailer is removed before the terminator is added; "abc" followed by
  // the trailer becomes "abc\0", and an empty request becomes just "\0".
  if (!text.empty() && text.back() == kDroppedTrailer) text.pop_back();
  text.push_back('\0');
  return text;
}

bool FrontDoor::onStarting(char* bytes, int count, int connection, ZAV_SocketManager& sockets) {
  const std::string_view request(bytes, static_cast<size_t>(count));
  // While the service is stopping, the request gets no answer and the ready text is not accepted.
  if (stopping_) return false;
  // The whole request must equal the ready text exactly; a prefix match does not count.
  if (request == readyText_) {
    sockets.close(connection);
    return true;
  }
  answer(sockets, connection, startsWith(request, kAgentPrefix) ? kStartingText : kNotReadyText);
  return false;
}

int FrontDoor::agentConnection(ZAV_SocketManager& sockets) {
  // The connection opened ahead is taken out of the field first, so it is used at most once
  // whether or not it turns out to be usable.
  const int ahead = nextAgentConnection_;
  nextAgentConnection_ = -1;
  if (ahead >= 0) {
    // The port check matters because setInnerPorts may have changed the agent port after this
    // connection was opened.
    if (nextAgentPort_ == agentPort_ && sockets.openAndQuiet(ahead)) return ahead;
    sockets.close(ahead);  // closed by the agent, or for another port
  }
  return sockets.connect(internalAddress_, agentPort_, ZAV_SocketManager::kFramed);
}

void FrontDoor::openNextAgentConnection(ZAV_SocketManager& sockets) {
  if (nextAgentConnection_ >= 0) return;
  const int next = sockets.connect(internalAddress_, agentPort_, ZAV_SocketManager::kFramed);
  if (next < 0) return;  // the next request tries again, and says so
  nextAgentConnection_ = next;
  nextAgentPort_ = agentPort_;
  // The opening time is what closeStale measures against.
  nextAgentOpened_ = std::chrono::steady_clock::now();
}

void FrontDoor::closeNextAgentConnection(ZAV_SocketManager& sockets) {
  if (nextAgentConnection_ >= 0) sockets.close(nextAgentConnection_);
  nextAgentConnection_ = -1;
}

void FrontDoor::closeStale(ZAV_SocketManager& sockets) {
  // If this runs every 20 seconds, a connection left waiting is closed between 60 and 80 seconds
  // after it was opened.
  if (nextAgentConnection_ >= 0 && std::chrono::steady_clock::now() - nextAgentOpened_ >= kNextConnectionLife) {
    closeNextAgentConnection(sockets);
  }
}

void FrontDoor::onRequest(char* bytes, int count, int connection, ZAV_SocketManager& sockets) {
  if (stopping_) return;
  const std::string text = forwardedText(std::string_view(bytes, static_cast<size_t>(count)));
  const bool toAgent = startsWith(text, kAgentPrefix);
  const int inside = toAgent ? agentConnection(sockets)
                             : sockets.connect(internalAddress_, replyStorePort_, ZAV_SocketManager::kFramed);
  // Both kinds of refusal answer the client, but only an unreachable agent port triggers the
  // agentUnreachable callback.
  if (inside < 0) {
    answer(sockets, connection, toAgent ? kAgentRefusal : kReplyStoreRefusal);
    if (toAgent && agentUnreachable_) agentUnreachable_();
    return;
  }
  // The buffer is reused between requests and holds one byte more than kInnerReplySize.
  reply_.resize(static_cast<size_t>(kInnerReplySize) + 1);
  const int got = sockets.sendAndReceive(inside, text.data(), static_cast<int>(text.size()), reply_.data(),
                                         static_cast<int>(reply_.size()), kForwardTimeoutSeconds);
  // The inner connection is closed as soon as its answer is in or the exchange fails, so any later
  // bytes for this request are dropped.
  sockets.close(inside);
  // A failed exchange is refused without calling agentUnreachable.
  if (got < 0) {
    answer(sockets, connection, toAgent ? kAgentRefusal : kReplyStoreRefusal);
    return;
  }
  relay(connection, reply_.data(), got, sockets);
  // The next agent connection is opened only after a forwarded agent request has received its
  // answer.
  if (toAgent) openNextAgentConnection(sockets);
}

void FrontDoor::relay(int connection, const char* reply, int count, ZAV_SocketManager& sockets) {
  // A reply of 3000 bytes with 1350-byte pieces goes out as 1350, 1350 and 300 bytes. Relaying
  // stops at the first failed send.
  for (int at = 0; at < count; at += kRelayPiece) {
    if (sockets.send(connection, reply + at, std::min(kRelayPiece, count - at)) < 0) return;
  }
}

}  // namespace zavsvc
