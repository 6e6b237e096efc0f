/*
 * Runs the agent thread's two handlers over the agent held by the borrowed lifetime. onCommand
 * strips quotes from an agent-port message, ends the agent on the stop text, and otherwise hands
 * the text to the agent as a host command tied to the sending connection. onQuery answers a
 * fixed-size binary record that carries the alert address. Both handlers check whether the
 * lifetime still has an agent, and both answer through the socket manager passed to each call.
 */
#include "ntservice/agent_port.h"

#include <cstring>

#include "agent/zavgagnt.h"
#include "ntservice/service_agent.h"
#include "ntservice/socket_manager.h"
#include "ntservice/tcp_reply_channel.h"
#include "share/zavgtrc.h"

namespace zavsvc {

// Each lone double quote is dropped and each doubled one becomes a single quote, so a"b""c gives
// ab"c.
std::string removeQuotes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '"') {
      out.push_back(text[i]);
    } else if (i + 1 < text.size() && text[i + 1] == '"') {
      out.push_back('"');
      ++i;
    }
  }
  return out;
}

// The answer array is value-initialized, which leaves it all zeros. Status goes at offset 0, port
// at offset 4 and the address at offset 8. At most 255 address bytes are copied, so at least one
// zero byte always follows the text in the 256-byte field.
QueryAnswer queryAnswer(int status, int port, std::string_view address) {
  QueryAnswer answer{};
  std::memcpy(answer.data(), &status, sizeof status);
  std::memcpy(answer.data() + 4, &port, sizeof port);
  std::memcpy(answer.data() + 8, address.data(), std::min<size_t>(address.size(), 255));
  return answer;
}

void AgentPortHandlers::onCommand(char* bytes, int count, int connection, ZAV_SocketManager& sockets) {
  ZAV_TraceScope trace("AgentPortHandlers::onCommand", 1, {count, connection});
  // The text ends at its terminator (the front door appends one).
  const std::string_view message(bytes, strnlen(bytes, static_cast<size_t>(count)));
  // The ignored text gets no answer at all.
  if (message == kIgnoredText) return;
  std::string text = removeQuotes(message);
  // The comparison runs after quotes are removed, so a quoted stop text also stops the agent.
  if (text == stopText_) return stopAgent(connection, sockets);
  if (lifetime_.agent() == nullptr) {
    sockets.send(connection, kNoReplyText, static_cast<int>(std::strlen(kNoReplyText)));
    return;
  }
  // The agent's processFrom binds the reply channel to this connection for the length of the
  // command.
  lifetime_.request([&](ZAV_NTKVAGeNT& agent) {
    return agent.processFrom(connection, ZAV_REQ_HOST_COMMAND, static_cast<int>(text.size()), text.data());
  });
  // If the agent sent nothing for the command, the client still gets the no-reply text.
  if (replies_.repliesSent() == 0) {
    sockets.send(connection, kNoReplyText, static_cast<int>(std::strlen(kNoReplyText)));
  }
}

// The terminate request tells every domain the agent goes down; then the
// agent is destroyed, the stop answered and the thread's loop ended.
void AgentPortHandlers::stopAgent(int connection, ZAV_SocketManager& sockets) {
  lifetime_.shutdown();
  sockets.send(connection, kStoppedText, static_cast<int>(std::strlen(kStoppedText)));
  // The socket loop is stopped only after the stopped text has been sent.
  sockets.stop();
}

// The default answer (status -1, port 0, empty address) covers a request shorter than an int, an
// unknown code, and the case where there is no agent.
void AgentPortHandlers::onQuery(char* bytes, int count, int connection, ZAV_SocketManager& sockets) {
  int code = 0;
  QueryAnswer answer = queryAnswer(-1, 0, "");
  // The code is read from the first bytes in host byte order.
  if (count >= static_cast<int>(sizeof code)) std::memcpy(&code, bytes, sizeof code);
  if (count >= static_cast<int>(sizeof code) && code == kQueryAlertSocket && lifetime_.agent() != nullptr) {
    char address[256] = {};
    const int port = lifetime_.agent()->getAlertSocket(address);
    // A port below 1 is reported with status -2, but the port and address are still filled in.
    answer = queryAnswer(port < 1 ? -2 : 0, port, address);
  }
  sockets.send(connection, answer.data(), static_cast<int>(answer.size()));
}

}  // namespace zavsvc
