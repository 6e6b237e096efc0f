// The agent thread's two handlers over its one agent: the command handler of
// the agent port (host commands, the ignored text, the stop text) and the
// query handler of the query port (the alert address).
//
// The agent's lifetime and its reply channel are owned by the agent thread;
// the handlers borrow the lifetime because the stop text (and a terminate
// command) ends the agent.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "ntservice/service_agent.h"
#include "ntservice/service_texts.h"

class ZAV_SocketManager;
class ZAV_TCPReplyChannel;

namespace zavsvc {

// Double quotes removed; a doubled quote stands for one.
std::string removeQuotes(std::string_view text);

// The query port's 264-byte answer: status (int), port (int), address text
// (256 bytes, zero-padded), in the host's byte order.
using QueryAnswer = std::array<char, kQueryAnswerSize>;
QueryAnswer queryAnswer(int status, int port, std::string_view address);

class AgentPortHandlers {
 public:
  // `stopText`: the stop text with the service's secret; any other text is
  // a host command.
  AgentPortHandlers(ZAV_NTAgentLifetime& lifetime, const ZAV_TCPReplyChannel& replies, std::string stopText)
      : lifetime_(lifetime), replies_(replies), stopText_(std::move(stopText)) {}

  // One message on the agent port.
  void onCommand(char* bytes, int count, int connection, ZAV_SocketManager& sockets);
  // One request on the query port.
  void onQuery(char* bytes, int count, int connection, ZAV_SocketManager& sockets);

 private:
  void stopAgent(int connection, ZAV_SocketManager& sockets);
  ZAV_NTAgentLifetime& lifetime_;
  const ZAV_TCPReplyChannel& replies_;  // tells whether a command was answered
  std::string stopText_;
};

}  // namespace zavsvc
