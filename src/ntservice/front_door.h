// The front door (raw, worker thread): before the agent is ready it answers
// every request with one of two fixed texts and waits for the agent thread's
// ready text (with the service's secret); then it forwards each request:
// host commands to the agent port, everything else to the reply store, and
// relays the answer back in pieces of at most 1350 bytes.
//
// Every request has a connection of its own, closed once its answer is in
// (whatever else the agent sends for it goes with the connection). The
// agent port's next one is opened as soon as an answer has been relayed, so
// the connect and the agent's accept are done before the host's next
// command comes rather than in its way; one unused for a minute is closed
// (closeStale, well inside the agent port's idle limit).
//
// The stopping flag is owned by the service host and outlives the front door;
// once set, requests are ignored.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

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
  // Closes the agent port's next connection when it has waited too long;
  // run it every kStaleCheck.
  void closeStale(ZAV_SocketManager& sockets);
  static constexpr std::chrono::seconds kStaleCheck{20};

  // A request as it is forwarded: one trailing line end dropped, a
  // terminator appended.
  static std::string forwardedText(std::string_view request);

 private:
  // How long the agent port's next connection may wait for its request.
  static constexpr std::chrono::seconds kNextConnectionLife{60};

  void relay(int connection, const char* reply, int count, ZAV_SocketManager& sockets);
  // The connection opened ahead for the agent port when it is still open
  // and quiet, else a new one; negative when the port cannot be reached.
  int agentConnection(ZAV_SocketManager& sockets);
  void openNextAgentConnection(ZAV_SocketManager& sockets);
  void closeNextAgentConnection(ZAV_SocketManager& sockets);
  std::string internalAddress_;
  int agentPort_;
  int replyStorePort_;
  std::string readyText_;
  const std::atomic<bool>& stopping_;
  std::function<void()> agentUnreachable_;
  // The agent port's next connection: a record of the worker's manager
  // (which closes it by itself when the agent does), its port and its age.
  int nextAgentConnection_ = -1;
  int nextAgentPort_ = 0;
  std::chrono::steady_clock::time_point nextAgentOpened_{};
  std::vector<char> reply_;  // the inner answer, kept between requests
};

}  // namespace zavsvc
