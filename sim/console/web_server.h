// web_server.h - the console's local web page and its small JSON interface.
//
// Only the person who started the console may use it: every request must
// carry the random token of the printed URL (compared in constant time) and
// a Host header naming the console's own address and port (127.0.0.1:PORT or
// localhost:PORT), and a POST from a page of another origin is refused, so
// neither another site open in the same browser nor a DNS name rebound to
// 127.0.0.1 can read or drive it. Both refusals are 403 Forbidden.
//
//   GET  /?token=T                     the page (index.html, console.js, console.css)
//   GET  /api/state?token=T            the whole state (JSON)
//   GET  /api/events?token=T           server-sent events: the state after each change
//   GET  /api/tree?token=T&agent=A     an agent's object store as a text tree
//   POST /api/command?token=T&agent=A&domain=D&action=X[&policy=P]
//
// The server borrows the state and the links; they outlive it.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "agent_link.h"
#include "console_state.h"

namespace httplib {
class Server;
}

namespace zavconsole {

// A new random token (32 hexadecimal digits from the kernel's generator).
std::string newToken();
// Equal texts, in a time that depends on the lengths only.
bool sameSecret(std::string_view a, std::string_view b);

class WebServer {
 public:
  WebServer(ConsoleState& state, std::vector<AgentLink*> links, std::string token);
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  // Binds `address` (an IPv4 address) and `port` (0: a free one).
  bool bind(const std::string& address, int port, std::string* error);
  // Serves until stop(); call after bind.
  void serve();
  void stop();
  int port() const { return port_; }
  std::string url() const;

 private:
  void routes();
  bool allowedHost(const std::string& host) const;

  ConsoleState& state_;
  std::vector<AgentLink*> links_;
  std::string token_;
  std::string address_;
  int port_ = 0;
  std::unique_ptr<httplib::Server> server_;
};

}  // namespace zavconsole
