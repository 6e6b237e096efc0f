// zavhpipe.h - the agent's pipe "\pipe\KAZPIPE": the 258-byte message format
// both ends follow, and the server that feeds host commands to the agent.
//
// The pipe is an AF_UNIX SOCK_SEQPACKET socket <rt>/pipe/KAZPIPE (mode 0600),
// one client served at a time on the agent's main thread; clients that find the
// agent busy wait in the listen queue. The server owns its listening socket and
// removes it when destroyed. It knows the agent only through the hooks it is
// given, so it can be driven without one.
//
// The message format part of this header has no dependencies; the relay client
// includes it as well.
#ifndef ZAVHPIPE_H
#define ZAVHPIPE_H

#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// ---- The message format -------------------------------------------------

constexpr size_t kPipeMessageSize = 258;  // 2 bytes type (little-endian) + 256 text
constexpr size_t kPipeTextSize = 256;     // text, always zero-terminated
constexpr size_t kPipeTextMax = 255;      // longest text carried

enum : uint16_t {
  kPipeReady = 1,    // agent to client: connected
  kPipeCommand = 5,  // client to agent: the host command
  kPipeEnd = 6,      // agent to client: end of the reply
  kPipeLine = 7,     // agent to client: one response line
};

using ZAV_PipeBytes = std::array<unsigned char, kPipeMessageSize>;

// One decoded message; `text` is always terminated.
struct ZAV_PipeMessage {
  uint16_t type = 0;
  char text[kPipeTextSize] = {};
};

// A message of `type` carrying `text`, cut to 255 characters, zero-filled.
ZAV_PipeBytes encodePipeMessage(uint16_t type, std::string_view text);

// Decodes exactly one message. False (and `out` cleared) unless `length` is
// exactly 258; the text is terminated at its last byte whatever was sent.
bool decodePipeMessage(const unsigned char* data, size_t length, ZAV_PipeMessage* out);

// ---- The server -----------------------------------------------------------

// Settings from the environment:
//   ZAV_PIPE_TIMEOUT            seconds a client may stay silent or not read (30)
//   ZAV_TIMEOUT_CHECK_INTERVAL  seconds between the domains' timeout checks (60)
//   ZAV_PIPE_GROUP              a group (name or number) whose members may also connect
// Seconds may have fractions ("0.2"); an unusable value keeps the default.
struct ZAV_PipeSettings {
  std::chrono::milliseconds ioTimeout{30000};
  std::chrono::milliseconds checkInterval{60000};
  std::optional<gid_t> group;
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
};

class ZAV_PipeServer {
 public:
  // PipeInit: binds and listens at `path`. A socket file left there by an
  // agent that died is replaced: REQUIRES the caller holds the instance lock.
  // Null (with an error record) when the socket cannot be made.
  static std::unique_ptr<ZAV_PipeServer> create(const std::string& path,
                                                const ZAV_PipeSettings& settings,
                                                ZAV_PipeHooks hooks);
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

  const std::string& path() const { return socketPath; }

 private:
  ZAV_PipeServer(int fd, std::string path, const ZAV_PipeSettings& settings, ZAV_PipeHooks hooks);
  bool peerAllowed(int fd);
  int sendMessage(uint16_t type, std::string_view text, const char* routine, uint16_t goneMajor,
                  uint16_t otherMajor);
  void disconnect();

  int listenFd;
  int clientFd = -1;
  bool clientGone = false;
  std::string socketPath;
  ZAV_PipeSettings settings;
  ZAV_PipeHooks hooks;
  ZAV_PipeMessage pmsgPipeMsg;  // the receive buffer, cleared before every read
};

// The named entry points, over the one server of the program.
// Sets up the server that StartPipeServer will run (hooks and signal source).
void ZAV_ConfigurePipeServer(ZAV_PipeHooks hooks, int signalFd, std::function<int()> takeSignal);
// Creates the pipe in the runtime directory and serves it; the agent's exit code.
int StartPipeServer();
// Sends one response line through the server that is running; error when none.
int PrintRunCmdLine(const char* line);

#endif  // ZAVHPIPE_H
