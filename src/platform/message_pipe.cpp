// Message pipe over an AF_UNIX SOCK_SEQPACKET socket, every call through the
// system-call table.
#include "platform/message_pipe.h"

#include <poll.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/syscalls.h"

namespace zav::platform {
namespace {

// Rejects an empty path, and any path that would not fit sun_path with its terminating NUL; both
// are reported as ENAMETOOLONG. The memcpy copies that NUL too.
Result<sockaddr_un> socketAddress(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr.sun_path) {
    return Status::error(ENAMETOOLONG, "socket path too long: " + path);
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return addr;
}

using std::chrono::steady_clock;

Status timedOut(const char* call) {
  return Status::error(ETIMEDOUT, std::string(call) + " pipe: the time limit passed");
}

// What is left until `deadline`, rounded up to whole microseconds (a socket
// timeout of zero would mean none at all); zero once it has passed.
std::chrono::microseconds timeLeft(steady_clock::time_point deadline) {
  const auto left = deadline - steady_clock::now();
  if (left <= steady_clock::duration::zero()) return std::chrono::microseconds::zero();
  return std::chrono::ceil<std::chrono::microseconds>(left);
}

// What recv with MSG_TRUNC answered (`n`, the message's whole length), as stored.
PipeConnection::Received asReceived(ssize_t n, size_t capacity) {
  PipeConnection::Received got;
  // With MSG_TRUNC, n is the message's full length even when it exceeds the buffer: a 300-byte
  // message into 256 bytes gives truncated true and length 256.
  got.truncated = static_cast<size_t>(n) > capacity;
  got.length = got.truncated ? capacity : static_cast<size_t>(n);
  return got;
}

}  // namespace

// Connects blocking, but resets SO_SNDTIMEO to the time left before each attempt. While the
// listener's queue is full, each connect waits at most until the deadline, and each retry gets a
// shorter timeout.
Result<PipeConnection> PipeConnection::connect(const std::string& path, Deadline deadline) {
  auto addr = socketAddress(path);
  if (!addr.ok()) return addr.status();
  UniqueFd fd(sys().socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  if (!fd) return Status::sysError("socket", path, errno);
  for (;;) {
    const auto left = timeLeft(deadline);
    if (left.count() == 0) return timedOut("connect");
    timeval tv{};
    // 2500000 µs left gives tv_sec 2 and tv_usec 500000.
    tv.tv_sec = static_cast<time_t>(left.count() / 1000000);
    tv.tv_usec = static_cast<suseconds_t>(left.count() % 1000000);
    if (sys().setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) {
      return Status::sysError("setsockopt", "SO_SNDTIMEO", errno);
    }
    if (sys().connect(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0) break;
    // A full queue that did not take us in time answers EAGAIN.
    if (errno == EAGAIN || errno == EINPROGRESS || errno == EINTR) continue;
    return Status::sysError("connect", path, errno);
  }
  return PipeConnection(std::move(fd));
}

Status PipeConnection::waitUntil(short events, Deadline deadline) const {
  for (;;) {
    const auto left = timeLeft(deadline);
    if (left.count() == 0) return timedOut(events == POLLIN ? "recv" : "send");
    // Rounding up keeps a wait of 0.4 ms from becoming poll(0) and spinning; the clamp keeps very
    // long waits inside poll's int.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    pollfd pfd{fd(), events, 0};
    const int n = sys().poll(&pfd, 1, static_cast<int>(std::min<long long>(ms, INT_MAX)));
    if (n > 0) return {};  // ready, or an error or hang-up the next call reports
    // n == 0 is poll's own timeout; the next pass through timeLeft then reports ETIMEDOUT.
    if (n < 0 && errno != EINTR) return Status::sysError("poll", "pipe", errno);
  }
}

Status PipeConnection::send(const void* data, size_t size, Deadline deadline) {
  for (;;) {
    // MSG_DONTWAIT keeps the send from blocking whatever the socket's mode, so the only waiting is
    // in waitUntil, bounded by the deadline. MSG_NOSIGNAL turns a peer that has gone into EPIPE
    // instead of SIGPIPE.
    const ssize_t n = sys().sendto(fd(), data, size, MSG_NOSIGNAL | MSG_DONTWAIT, nullptr, 0);
    if (n >= 0) {
      // A count below size is reported as EMSGSIZE, not retried, since the rest cannot follow as
      // part of the same message.
      if (static_cast<size_t>(n) != size) return Status::error(EMSGSIZE, "send: message cut short");
      return {};
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return Status::sysError("send", "pipe", errno);
    if (Status s = waitUntil(POLLOUT, deadline); !s.ok()) return s;
  }
}

Result<PipeConnection::Received> PipeConnection::receive(void* buffer, size_t capacity, Deadline deadline) {
  for (;;) {
    // Tries first and polls only on EAGAIN, so a message already queued is taken at once.
    const ssize_t n = sys().recv(fd(), buffer, capacity, MSG_TRUNC | MSG_DONTWAIT);
    if (n >= 0) return asReceived(n, capacity);
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return Status::sysError("recv", "pipe", errno);
    if (Status s = waitUntil(POLLIN, deadline); !s.ok()) return s;
  }
}

// Connects blocking, with no time limit; unlike the deadline variant, EINTR is reported, not
// retried.
Result<PipeConnection> PipeConnection::connect(const std::string& path) {
  auto addr = socketAddress(path);
  if (!addr.ok()) return addr.status();
  UniqueFd fd(sys().socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  if (!fd) return Status::sysError("socket", path, errno);
  if (sys().connect(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) {
    return Status::sysError("connect", path, errno);
  }
  return PipeConnection(std::move(fd));
}

// SO_PEERCRED gives the pid, uid and gid the peer had when it connected.
Result<ucred> PipeConnection::peerCredentials() const {
  ucred cred{};
  socklen_t length = sizeof cred;
  if (sys().getsockopt(fd(), SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) {
    return Status::sysError("getsockopt", "SO_PEERCRED", errno);
  }
  return cred;
}

// Sets one timeout for both directions: 1500 ms gives tv_sec 1 and tv_usec 500000. Zero lets the
// blocking calls wait without limit.
Status PipeConnection::setTimeouts(std::chrono::milliseconds timeout) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  if (sys().setsockopt(fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0 ||
      sys().setsockopt(fd(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) {
    return Status::sysError("setsockopt", "SO_RCVTIMEO/SO_SNDTIMEO", errno);
  }
  return {};
}

Status PipeConnection::setReceiveTimeout(std::chrono::milliseconds timeout) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  if (sys().setsockopt(fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) {
    return Status::sysError("setsockopt", "SO_RCVTIMEO", errno);
  }
  return {};
}

// Blocks as the socket's mode and SO_SNDTIMEO allow; a timeout that expires comes back as a send
// error with EAGAIN.
Status PipeConnection::send(const void* data, size_t size) {
  ssize_t n;
  do {
    n = sys().sendto(fd(), data, size, MSG_NOSIGNAL, nullptr, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return Status::sysError("send", "pipe", errno);
  if (static_cast<size_t>(n) != size) return Status::error(EMSGSIZE, "send: message cut short");
  return {};
}

Result<PipeConnection::Received> PipeConnection::receive(void* buffer, size_t capacity) {
  ssize_t n;
  do {
    // A receive timeout set by setReceiveTimeout or setTimeouts ends the wait with EAGAIN,
    // reported as an error.
    n = sys().recv(fd(), buffer, capacity, MSG_TRUNC);  // gives the message's whole length
  } while (n < 0 && errno == EINTR);
  if (n < 0) return Status::sysError("recv", "pipe", errno);
  return asReceived(n, capacity);
}

Result<PipeListener> PipeListener::listen(const std::string& path) {
  auto addr = socketAddress(path);
  if (!addr.ok()) return addr.status();
  // With SOCK_NONBLOCK on the listener, accept4 answers EAGAIN instead of waiting. Accepted
  // sockets get only SOCK_CLOEXEC, so they block.
  UniqueFd fd(sys().socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return Status::sysError("socket", path, errno);
  struct stat st {};
  // A file left at the path, for example by a listener that died, would make bind fail with
  // EADDRINUSE. Anything there that is not a directory is removed first.
  if (sys().lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) sys().unlink(path.c_str());
  const mode_t oldMask = umask(0177);  // the socket is never reachable with a wider mode
  const int bound = sys().bind(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr);
  // errno is kept at once, so that the umask call made before the check cannot change the error
  // reported.
  const int bindErr = errno;
  umask(oldMask);
  if (bound != 0) return Status::sysError("bind", path, bindErr);
  PipeListener listener(std::move(fd), path);  // from here on the file is ours to remove
  // A failure here returns while the listener's destructor unlinks the file just bound.
  if (sys().chmod(path.c_str(), 0600) != 0) return Status::sysError("chmod", path, errno);
  if (sys().listen(listener.fd(), 128) != 0) return Status::sysError("listen", path, errno);
  return listener;
}

// The destructor closes the socket and removes its file, but only for a listener that still owns
// one.
PipeListener::~PipeListener() { removeFile(); }

// Closes this listener's own socket and removes its file before taking over the other's.
PipeListener& PipeListener::operator=(PipeListener&& other) noexcept {
  if (this != &other) {
    removeFile();
    fd_ = std::move(other.fd_);
    path_ = std::move(other.path_);
  }
  return *this;
}

void PipeListener::removeFile() {
  // A moved-from listener has an empty fd_, so it never unlinks a path that its new owner still
  // uses.
  if (!fd_) return;
  fd_.reset();
  sys().unlink(path_.c_str());
}

Result<PipeConnection> PipeListener::accept() {
  // The listening socket is non-blocking, so this fails with EAGAIN when no connection is waiting.
  const int fd = sys().accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return Status::sysError("accept", path_, errno);
  return PipeConnection(UniqueFd(fd));
}

// Tells whether some socket is listening at the path by scanning the kernel's table of Unix
// sockets. A file that cannot be read yields no lines and so gives false.
bool PipeListener::listening(const std::string& path) {
  // Each line: "Num: RefCount Protocol Flags Type St Inode Path"; a
  // listening socket has __SO_ACCEPTCON (0x10000) among its flags.
  constexpr unsigned long kAcceptingConnections = 0x10000;
  std::ifstream table("/proc/net/unix");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string num, refs, protocol, flags, type, state, inode;
    // Lines with fewer fields are skipped. The path is the rest of the line, which is empty for
    // sockets that have no name.
    if (!(fields >> num >> refs >> protocol >> flags >> type >> state >> inode)) continue;
    std::string name;
    std::getline(fields >> std::ws, name);
    // The flags field is hexadecimal, so it is parsed in base 16 before the bit is tested.
    if (name == path && (std::strtoul(flags.c_str(), nullptr, 16) & kAcceptingConnections) != 0) return true;
  }
  return false;
}

}  // namespace zav::platform
