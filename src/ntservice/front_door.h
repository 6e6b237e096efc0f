// The front door (raw, worker thread): before the agent is ready it answers
// every request with one of two fixed texts and waits for the agent thread's
// ready text (with the service's secret); then it forwards each request:
// host commands to the agent port, everything else to the reply store, and
// relays the answer back in pieces of at most 1350 bytes.
//
// The stopping flag is owned by the service host and outlives the front door;
// once set, requests are ignored.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <string_view>

class ZAV_SocketManager;

namespace zavsvc {

class FrontDoor {
 public:
  // `internalAddress`: where the agent port and the reply store listen.
  // `readyText`: the agent thread's ready text, secret included.
  // `agentUnreachable` is called after the refusal text when the agent port
  // cannot be reached (the service then ends).
  FrontDoor(std::string internalAddress, int agentPort, int replyStorePort, std::string readyText,
            const std::atomic<bool>& stopping, std::function<void()> agentUnreachable);

  // Handles one request while the agent is starting; true when it was the
  // ready text (the connection is then closed).
  bool onStarting(char* bytes, int count, int connection, ZAV_SocketManager& sockets);
  // Where onRequest forwards to, once the inner ports are open (a port
  // configured as 0 is only known then).
  void setInnerPorts(int agentPort, int replyStorePort);
  // The forwarding handler.
  void onRequest(char* bytes, int count, int connection, ZAV_SocketManager& sockets);

  // A request as it is forwarded: one trailing line end dropped, a
  // terminator appended.
  static std::string forwardedText(std::string_view request);

 private:
  void relay(int connection, const char* reply, int count, ZAV_SocketManager& sockets);
  std::string internalAddress_;
  int agentPort_;
  int replyStorePort_;
  std::string readyText_;
  const std::atomic<bool>& stopping_;
  std::function<void()> agentUnreachable_;
};

}  // namespace zavsvc
