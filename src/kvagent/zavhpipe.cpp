// zavhpipe.cpp - the agent's pipe server. One client at a time: accept, ready
// message, one command, its response lines, end message, disconnect. Signals
// and the timeout check are looked at only between exchanges, so an exchange
// in progress always completes and no command reaches an agent that the
// termination hook has destroyed.
#include "kvagent/zavhpipe.h"

#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/runtime_dir.h"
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

std::optional<std::chrono::milliseconds> secondsSetting(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  char* end = nullptr;
  const double seconds = std::strtod(value, &end);
  if (end == value || *end != '\0' || !std::isfinite(seconds) || seconds <= 0 || seconds > 86400.0) {
    std::fprintf(stderr, "zavhagnt: ignoring %s=%s (not a number of seconds)\n", name, value);
    return std::nullopt;
  }
  return std::chrono::milliseconds(static_cast<long long>(std::ceil(seconds * 1000.0)));
}

std::optional<gid_t> groupSetting() {
  const char* value = std::getenv("ZAV_PIPE_GROUP");
  if (value == nullptr || *value == '\0') return std::nullopt;
  char* end = nullptr;
  const unsigned long number = std::strtoul(value, &end, 10);
  if (*end == '\0') return static_cast<gid_t>(number);
  if (const group* g = getgrnam(value)) return g->gr_gid;
  std::fprintf(stderr, "zavhagnt: ignoring ZAV_PIPE_GROUP=%s (no such group)\n", value);
  return std::nullopt;
}

timeval toTimeval(std::chrono::milliseconds ms) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(ms.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((ms.count() % 1000) * 1000);
  return tv;
}

ZAV_PipeServer* activeServer = nullptr;  // the server whose client is connected

struct PipeConfig {
  ZAV_PipeHooks hooks;
  int signalFd = -1;
  std::function<int()> takeSignal;
};
PipeConfig& pipeConfig() {
  static PipeConfig config;
  return config;
}

}  // namespace

ZAV_PipeBytes encodePipeMessage(uint16_t type, std::string_view text) {
  ZAV_PipeBytes bytes{};
  bytes[0] = static_cast<unsigned char>(type & 0xFF);
  bytes[1] = static_cast<unsigned char>(type >> 8);
  const size_t n = text.size() < kPipeTextMax ? text.size() : kPipeTextMax;
  std::memcpy(bytes.data() + 2, text.data(), n);
  return bytes;
}

bool decodePipeMessage(const unsigned char* data, size_t length, ZAV_PipeMessage* out) {
  *out = ZAV_PipeMessage{};
  if (data == nullptr || length != kPipeMessageSize) return false;
  out->type = static_cast<uint16_t>(data[0] | (data[1] << 8));
  std::memcpy(out->text, data + 2, kPipeTextSize);
  out->text[kPipeTextSize - 1] = '\0';
  return true;
}

ZAV_PipeSettings ZAV_PipeSettings::fromEnvironment() {
  ZAV_PipeSettings s;
  if (auto v = secondsSetting("ZAV_PIPE_TIMEOUT")) s.ioTimeout = *v;
  if (auto v = secondsSetting("ZAV_TIMEOUT_CHECK_INTERVAL")) s.checkInterval = *v;
  s.group = groupSetting();
  return s;
}

ZAV_PipeServer::ZAV_PipeServer(int fd, std::string path, const ZAV_PipeSettings& settings,
                               ZAV_PipeHooks hooks)
    : listenFd(fd), socketPath(std::move(path)), settings(settings), hooks(std::move(hooks)) {}

ZAV_PipeServer::~ZAV_PipeServer() {
  disconnect();
  if (activeServer == this) activeServer = nullptr;
  close(listenFd);
  unlink(socketPath.c_str());
}

std::unique_ptr<ZAV_PipeServer> ZAV_PipeServer::create(const std::string& path,
                                                       const ZAV_PipeSettings& settings,
                                                       ZAV_PipeHooks hooks) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr.sun_path) {
    std::printf("create pipe failed \n");
    pipeError(0, ENAMETOOLONG, __LINE__, "PipeInit - socket path too long");
    return nullptr;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    std::printf("create pipe failed \n");
    pipeError(0, errno, __LINE__, "PipeInit - socket failed");
    return nullptr;
  }
  // We hold the instance lock, so whatever is left at the path is a stale
  // socket of an agent that died; replace it.
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) unlink(path.c_str());
  const mode_t oldMask = umask(0177);  // the socket is never reachable with a wider mode
  int err = bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 ? 0 : errno;
  umask(oldMask);
  if (err == 0 && chmod(path.c_str(), 0600) != 0) err = errno;
  if (err == 0 && listen(fd, 128) != 0) err = errno;
  if (err != 0) {
    std::printf("create pipe failed \n");
    pipeError(0, err, __LINE__, "PipeInit - bind/listen failed");
    close(fd);
    return nullptr;
  }
  return std::unique_ptr<ZAV_PipeServer>(new ZAV_PipeServer(fd, path, settings, std::move(hooks)));
}

void ZAV_PipeServer::disconnect() {
  if (clientFd >= 0) close(clientFd);
  clientFd = -1;
  clientGone = false;
}

bool ZAV_PipeServer::peerAllowed(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  if (cred.uid == geteuid() || cred.uid == 0) return true;
  return settings.group && cred.gid == *settings.group;
}

int ZAV_PipeServer::sendMessage(uint16_t type, std::string_view text, const char* routine,
                                uint16_t goneMajor, uint16_t otherMajor) {
  const std::string what = std::string(routine) + " - send failed";
  if (clientFd < 0 || clientGone) {
    pipeError(goneMajor, EPIPE, __LINE__, what);
    return 0;
  }
  const ZAV_PipeBytes bytes = encodePipeMessage(type, text);
  ssize_t n;
  do {
    n = send(clientFd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(bytes.size())) return 0;
  const int err = n < 0 ? errno : EMSGSIZE;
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
  const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    if (err == EAGAIN || err == EWOULDBLOCK) return 0;  // the client gave up meanwhile
    if (err == EINTR || err == ECONNABORTED || err == EPIPE) {
      pipeError(5, err, __LINE__, "ConnectClient - accept failed");
      return 0;
    }
    pipeError(6, err, __LINE__, "ConnectClient - accept failed");
    return err;
  }
  clientFd = fd;
  clientGone = false;
  if (!peerAllowed(fd)) {
    pipeError(7, EACCES, __LINE__, "ConnectClient - peer credentials refused");
    disconnect();
    return 0;
  }
  const timeval tv = toTimeval(settings.ioTimeout);
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);

  int result = sendMessage(kPipeReady, "", "ConnectClient", 0, 1);
  if (result != 0 || clientGone) {
    disconnect();
    return result;
  }
  pmsgPipeMsg = ZAV_PipeMessage{};
  unsigned char raw[kPipeMessageSize + 1] = {};
  iovec iov{raw, sizeof raw};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  ssize_t n;
  do {
    n = recvmsg(fd, &msg, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    const int err = errno;
    const bool gone = clientGoneErrno(err);
    pipeError(gone ? 3 : 4, err, __LINE__, "ConnectClient - receive failed");
    result = gone ? 0 : err;
  } else if (n == 0) {
    pipeError(2, 0, __LINE__, "ConnectClient - receive failed");
  } else if ((msg.msg_flags & MSG_TRUNC) != 0 ||
             !decodePipeMessage(raw, static_cast<size_t>(n), &pmsgPipeMsg)) {
    pipeError(8, static_cast<int>(n), __LINE__, "ConnectClient - receive gave a message of wrong size");
  } else {
    zavDiag("in connect client, received msg type: %d, and a message of: %s", pmsgPipeMsg.type,
                pmsgPipeMsg.text);
    activeServer = this;
    result = issueRunCmd(pmsgPipeMsg.text);
    activeServer = nullptr;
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
    pollfd fds[2] = {{listenFd, POLLIN, 0}, {signalFd, POLLIN, 0}};
    const int rc = poll(fds, signalFd >= 0 ? 2 : 1, static_cast<int>(wait.count()) + 1);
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

void ZAV_ConfigurePipeServer(ZAV_PipeHooks hooks, int signalFd, std::function<int()> takeSignal) {
  PipeConfig& config = pipeConfig();
  config.hooks = std::move(hooks);
  config.signalFd = signalFd;
  config.takeSignal = std::move(takeSignal);
}

int StartPipeServer() {
  PipeConfig& config = pipeConfig();
  auto path = zav::platform::resourcePath("\\pipe\\KAZPIPE");
  std::unique_ptr<ZAV_PipeServer> server;
  if (path.ok()) server = ZAV_PipeServer::create(*path, ZAV_PipeSettings::fromEnvironment(), config.hooks);
  if (!server) {
    std::printf("PipeInit failed in StartPipeServer! \n");
    pipeError(0, 0, __LINE__, "StartPipeServer - unable to create Pipe");
    return 1;
  }
  return server->serve(config.signalFd, config.takeSignal);
}

int PrintRunCmdLine(const char* line) {
  if (activeServer == nullptr) {
    pipeError(1, ENOTCONN, __LINE__, "PrintRunCmdLine - send failed");
    return ENOTCONN;
  }
  return activeServer->printRunCmdLine(line);
}
