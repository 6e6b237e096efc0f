// zavhpipe.h - the agent's pipe server: feeds host commands from the pipe
// "\pipe\KAZPIPE" to the agent and the agent's response lines back.
//
// The pipe (platform/message_pipe.h) is a message socket <rt>/pipe/KAZPIPE
// (mode 0600), open to peers of our own uid and root, one client served at a
// time on the agent's main thread; clients that find the agent busy wait in
// the listen queue. The server owns its
// listening end and removes it when destroyed. It knows the agent only through
// the hooks it is given, so it can be driven without one. The messages are
// those of zavh_pipe_message.h.
//
// One exchange, end to end: serve() sees a client waiting; connectClient()
// accepts it, sends the ready message, receives the command and binds the
// reply channel (ZAV_PipeReplyLines) to this client; issueRunCmd() runs the
// command through the runCommand hook, during which every response line the
// agent writes to the channel reaches printRunCmdLine(); the end message
// follows, the channel is unbound and the client disconnected.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "comm/zavg_response_lines.h"
#include "kvagent/zavh_pipe_message.h"
#include "platform/message_pipe.h"

// ---- The server -----------------------------------------------------------

// Settings from the environment:
//   ZAV_PIPE_TIMEOUT            seconds a client may take to read a reply (30)
//   ZAV_PIPE_FIRST_TIMEOUT      seconds a connected client may take to send its command (2)
//   ZAV_TIMEOUT_CHECK_INTERVAL  seconds between the domains' timeout checks (60)
// Seconds may have fractions ("0.2"); an unusable value keeps the default
// (said on standard error), more than a day counts as a day.
struct ZAV_PipeSettings {
  std::chrono::milliseconds ioTimeout{30000};
  std::chrono::milliseconds firstMessageTimeout{2000};
  std::chrono::milliseconds checkInterval{60000};
  static ZAV_PipeSettings fromEnvironment();
};

// What the server asks of the agent. Every hook runs on the server's thread.
struct ZAV_PipeHooks {
  // Runs one host command; 99 means the agent has ended (terminate request).
  std::function<int(const char* text, int length)> runCommand;
  // One tick of the domains' countdown timers.
  std::function<void()> timeoutCheck;
  // A termination signal arrived between exchanges: tell the host, flush the
  // trace and destroy the agent. The server stops after it.
  std::function<void(int signal)> terminate;
  // The socket listens: clients can connect from now on (a service manager
  // is told the agent is ready). Optional.
  std::function<void()> listening;
};

class ZAV_PipeServer;

// The pipe's reply channel. The main program owns it and gives it to the
// agent (for its communications object) and to the server, which binds it to
// the connected client for one exchange. A line written while no exchange is
// in progress is an error record and ENOTCONN.
class ZAV_PipeReplyLines : public ZAV_ResponseLines {
 public:
  int sendLine(const char* line) override;

 private:
  friend class ZAV_PipeServer;
  ZAV_PipeServer* exchange = nullptr;  // the server whose client is connected
};

class ZAV_PipeServer {
 public:
  // PipeInit: binds and listens at `path`. A socket file left there by an
  // agent that died is replaced: REQUIRES the caller holds the instance lock.
  // Null (with an error record) when the socket cannot be made.
  // Lines written to `replies` during an exchange go to its client; the
  // channel must outlive the server.
  static std::unique_ptr<ZAV_PipeServer> create(const std::string& path,
                                                const ZAV_PipeSettings& settings,
                                                ZAV_PipeHooks hooks, ZAV_PipeReplyLines& replies);
  // Why a pipe cannot be made at `path` (too long for a Unix socket, or
  // something other than a socket in the way), or "" when nothing is known
  // against it. Checked before the agent announces itself.
  static std::string pathProblem(const std::string& path);
  ~ZAV_PipeServer();  // closes the socket and removes its file
  ZAV_PipeServer(const ZAV_PipeServer&) = delete;
  ZAV_PipeServer& operator=(const ZAV_PipeServer&) = delete;

  // Serves clients until one fails in a way that stops the server, a command
  // returns 99, or `signalFd` (when >= 0) becomes readable and `takeSignal`
  // gives a signal number; the termination hook then runs. Returns the stopping
  // failure's code, or 0.
  int serve(int signalFd, const std::function<int()>& takeSignal);

  // Serves one client waiting to be accepted; 0 means serve the next one.
  int connectClient();
  // Runs one command and ends the reply.
  short issueRunCmd(const char* text);
  // Sends one response line to the connected client; 0 on success.
  int printRunCmdLine(const char* line);

  const std::string& path() const { return listener.path(); }

 private:
  ZAV_PipeServer(zav::platform::PipeListener listener, const ZAV_PipeSettings& settings,
                 ZAV_PipeHooks hooks, ZAV_PipeReplyLines& replies);
  bool peerAllowed(const zav::platform::PipeConnection& peer);
  int sendMessage(uint16_t type, std::string_view text, const char* routine, uint16_t goneMajor,
                  uint16_t otherMajor);
  void disconnect();

  zav::platform::PipeListener listener;
  std::optional<zav::platform::PipeConnection> client;
  bool clientGone = false;
  ZAV_PipeSettings settings;
  ZAV_PipeHooks hooks;
  ZAV_PipeReplyLines& replies;
  ZAV_PipeMessage pmsgPipeMsg;  // the receive buffer, cleared before every read
};

// Where the server of the workstation agent gets its signals from.
struct ZAV_PipeSignals {
  int fd = -1;                     // readable when a signal waits; -1: none
  std::function<int()> take;       // the waiting signal's number, 0 when none
};

// StartPipeServer: creates the pipe in the runtime directory and serves it
// with `hooks`, lines of `replies` going to each exchange's client; the
// agent's exit code.
int StartPipeServer(ZAV_PipeHooks hooks, ZAV_PipeReplyLines& replies, ZAV_PipeSignals signals);
