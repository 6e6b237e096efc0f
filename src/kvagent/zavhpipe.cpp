// zavhpipe.cpp - the agent's pipe server. One client at a time: accept, ready
// message, one command, its response lines, end message, disconnect. Signals
// and the timeout check are looked at only between exchanges, so an exchange
// in progress always completes and no command reaches an agent that the
// termination hook has destroyed.
#include "kvagent/zavhpipe.h"

#include <poll.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/env_setting.h"
#include "platform/runtime_dir.h"
#include "platform/syscalls.h"
#include "trace/kernel/zavgras.h"
#include "share/zavgtrc.h"

namespace {

const char* const kModule = "zavhpipe";

void pipeError(uint16_t major, int minor, uint32_t line, const std::string& message) {
  ZAVGLOGERROR(kModule, major, static_cast<uint16_t>(minor), line, 2, 1, message.c_str(),
               static_cast<uint32_t>(message.size()));
}

bool clientGoneErrno(int err) {
  return err == EPIPE || err == ECONNRESET || err == ENOTCONN || err == EAGAIN ||
         err == EWOULDBLOCK;
}

std::chrono::milliseconds secondsSetting(const char* name, std::chrono::milliseconds fallback) {
  const auto seconds = zav::platform::secondsFromEnvironment(name, 86400.0);
  return seconds ? zav::platform::secondsToMillis(*seconds) : fallback;
}


}  // namespace

ZAV_PipeSettings ZAV_PipeSettings::fromEnvironment() {
  ZAV_PipeSettings s;
  s.ioTimeout = secondsSetting("ZAV_PIPE_TIMEOUT", s.ioTimeout);
  s.firstMessageTimeout = secondsSetting("ZAV_PIPE_FIRST_TIMEOUT", s.firstMessageTimeout);
  s.checkInterval = secondsSetting("ZAV_TIMEOUT_CHECK_INTERVAL", s.checkInterval);
  return s;
}

ZAV_PipeServer::ZAV_PipeServer(zav::platform::PipeListener listener, const ZAV_PipeSettings& settings,
                               ZAV_PipeHooks hooks, ZAV_PipeReplyLines& replies)
    : listener(std::move(listener)), settings(settings), hooks(std::move(hooks)), replies(replies) {}

ZAV_PipeServer::~ZAV_PipeServer() {
  disconnect();
  if (replies.exchange == this) replies.exchange = nullptr;
}  // the listener closes the socket and removes its file

std::string ZAV_PipeServer::pathProblem(const std::string& path) {
  if (path.empty() || path.size() >= sizeof(sockaddr_un{}.sun_path)) {
    return "the pipe's path " + path + " is longer than a Unix socket allows (" +
           std::to_string(sizeof(sockaddr_un{}.sun_path) - 1) + " bytes); use a shorter runtime directory";
  }
  struct stat st {};
  if (zav::platform::sys().lstat(path.c_str(), &st) == 0 && !S_ISSOCK(st.st_mode)) {
    return "the pipe's path " + path + " is taken by something that is not a socket; remove it";
  }
  return {};
}

namespace {

// Says on standard error why the pipe could not be made, and logs it.
void createFailed(const std::string& path, int err, uint32_t line, const char* what) {
  std::fprintf(stderr, "zavhagnt: cannot create the pipe %s: %s\n", path.c_str(), std::strerror(err));
  pipeError(0, err, line, what);
}

}  // namespace

std::unique_ptr<ZAV_PipeServer> ZAV_PipeServer::create(const std::string& path,
                                                       const ZAV_PipeSettings& settings,
                                                       ZAV_PipeHooks hooks, ZAV_PipeReplyLines& replies) {
  // We hold the instance lock, so whatever is left at the path is a stale
  // socket of an agent that died; the listener replaces it.
  auto listener = zav::platform::PipeListener::listen(path);
  if (!listener.ok()) {
    createFailed(path, listener.err(), __LINE__, ("PipeInit - " + listener.status().message()).c_str());
    return nullptr;
  }
  return std::unique_ptr<ZAV_PipeServer>(
      new ZAV_PipeServer(std::move(*listener), settings, std::move(hooks), replies));
}

void ZAV_PipeServer::disconnect() {
  client.reset();
  clientGone = false;
}

bool ZAV_PipeServer::peerAllowed(const zav::platform::PipeConnection& peer) {
  auto cred = peer.peerCredentials();
  if (!cred.ok()) return false;
  return cred->uid == geteuid() || cred->uid == 0;
}

int ZAV_PipeServer::sendMessage(uint16_t type, std::string_view text, const char* routine,
                                uint16_t goneMajor, uint16_t otherMajor) {
  const std::string what = std::string(routine) + " - send failed";
  if (!client || clientGone) {
    pipeError(goneMajor, EPIPE, __LINE__, what);
    return 0;
  }
  const ZAV_PipeBytes bytes = encodePipeMessage(type, text);
  const zav::platform::Status sent = client->send(bytes.data(), bytes.size());
  if (sent.ok()) return 0;
  const int err = sent.err();
  if (clientGoneErrno(err)) {
    pipeError(goneMajor, err, __LINE__, what);
    clientGone = true;  // later lines of this reply are dropped
    return 0;
  }
  pipeError(otherMajor, err, __LINE__, what);
  clientGone = true;
  return err;
}

int ZAV_PipeServer::printRunCmdLine(const char* line) {
  return sendMessage(kPipeLine, line == nullptr ? "" : line, "PrintRunCmdLine", 0, 1);
}

short ZAV_PipeServer::issueRunCmd(const char* text) {
  zavDiag("Command -> %s\n", text);
  const int result = hooks.runCommand ? hooks.runCommand(text, static_cast<int>(std::strlen(text))) : 0;
  const short rc = static_cast<short>(result & 0xFFFF);
  if (rc == 99) return 99;  // the agent is gone; nothing more is written
  return static_cast<short>(sendMessage(kPipeEnd, "", "issueRunCmd", 0, 1));
}

int ZAV_PipeServer::connectClient() {
  auto accepted = listener.accept();
  if (!accepted.ok()) {
    const int err = accepted.err();
    if (err == EAGAIN || err == EWOULDBLOCK) return 0;  // the client gave up meanwhile
    if (err == EINTR || err == ECONNABORTED || err == EPIPE) {
      pipeError(5, err, __LINE__, "ConnectClient - accept failed");
      return 0;
    }
    pipeError(6, err, __LINE__, "ConnectClient - accept failed");
    return err;
  }
  client.emplace(std::move(*accepted));
  clientGone = false;
  if (!peerAllowed(*client)) {
    pipeError(7, EACCES, __LINE__, "ConnectClient - peer credentials refused");
    disconnect();
    return 0;
  }
  // A relay client writes its command as soon as it is connected: one that
  // stays silent gets a short limit of its own, not the exchange's, so it
  // cannot hold every other client up. The command is the only read.
  (void)client->setTimeouts(settings.ioTimeout);
  (void)client->setReceiveTimeout(settings.firstMessageTimeout);

  int result = sendMessage(kPipeReady, "", "ConnectClient", 0, 1);
  if (result != 0 || clientGone) {
    disconnect();
    return result;
  }
  pmsgPipeMsg = ZAV_PipeMessage{};
  unsigned char raw[kPipeMessageSize + 1] = {};
  auto received = client->receive(raw, sizeof raw);
  if (!received.ok()) {
    const int err = received.err();
    const bool gone = clientGoneErrno(err);
    pipeError(gone ? 3 : 4, err, __LINE__, "ConnectClient - receive failed");
    result = gone ? 0 : err;
  } else if (received->length == 0) {
    pipeError(2, 0, __LINE__, "ConnectClient - receive failed");
  } else if (received->truncated || !decodePipeMessage(raw, received->length, &pmsgPipeMsg)) {
    pipeError(8, static_cast<int>(received->length), __LINE__,
              "ConnectClient - receive gave a message of wrong size");
  } else {
    zavDiag("in connect client, received msg type: %d, and a message of: %s", pmsgPipeMsg.type,
                pmsgPipeMsg.text);
    replies.exchange = this;  // the agent's response lines go to this client
    result = issueRunCmd(pmsgPipeMsg.text);
    replies.exchange = nullptr;
  }
  disconnect();
  return result;
}

int ZAV_PipeServer::serve(int signalFd, const std::function<int()>& takeSignal) {
  using clock = std::chrono::steady_clock;
  auto nextCheck = clock::now() + settings.checkInterval;
  for (;;) {
    const auto now = clock::now();
    if (now >= nextCheck) {
      if (hooks.timeoutCheck) hooks.timeoutCheck();
      nextCheck = clock::now() + settings.checkInterval;
      continue;
    }
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(nextCheck - now);
    pollfd fds[2] = {{listener.fd(), POLLIN, 0}, {signalFd, POLLIN, 0}};
    const int rc = zav::platform::sys().poll(fds, signalFd >= 0 ? 2 : 1, static_cast<int>(wait.count()) + 1);
    if (rc < 0 && errno != EINTR) {
      const int err = errno;
      pipeError(6, err, __LINE__, "ConnectClient - poll failed");
      return err;
    }
    if (signalFd >= 0 && (fds[1].revents & POLLIN) != 0 && takeSignal) {
      if (const int sig = takeSignal(); sig != 0) {
        if (hooks.terminate) hooks.terminate(sig);
        return 0;
      }
    }
    if (rc > 0 && (fds[0].revents & POLLIN) != 0) {
      const int result = connectClient();
      if (result != 0) {  // a failure that stops the server, or 99: the agent ended
        zavDiag("ConnectClient routine failed!  \n");
        return result;
      }
    }
  }
}

int StartPipeServer(ZAV_PipeHooks hooks, ZAV_PipeReplyLines& replies, ZAV_PipeSignals signals) {
  auto path = zav::platform::resourcePath("\\pipe\\KAZPIPE");
  const std::function<void()> listening = hooks.listening;  // the server takes the hooks
  std::unique_ptr<ZAV_PipeServer> server;
  if (path.ok()) {
    server = ZAV_PipeServer::create(*path, ZAV_PipeSettings::fromEnvironment(), std::move(hooks), replies);
  }
  if (!path.ok()) std::fprintf(stderr, "zavhagnt: %s\n", path.status().message().c_str());
  if (!server) {
    pipeError(0, 0, __LINE__, "StartPipeServer - unable to create Pipe");
    return 1;
  }
  if (listening) listening();
  return server->serve(signals.fd, signals.take);
}

int ZAV_PipeReplyLines::sendLine(const char* line) {
  if (exchange == nullptr) {
    pipeError(1, ENOTCONN, __LINE__, "PrintRunCmdLine - send failed");
    return ENOTCONN;
  }
  return exchange->printRunCmdLine(line);
}
