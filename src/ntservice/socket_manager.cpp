// socket_manager.cpp - see socket_manager.h. Every receive is a
// non-blocking step on one connection, taken when poll says it has bytes;
// each connection keeps its own partial message, so a slow peer holds
// nothing but its own slot, and the time limits are checked between polls.
// A framed receive reads what has come, up to a stage's worth, so a small
// message costs one read, not one for its header and one for its payload;
// bytes of the next message read with it are taken before the next poll.
#include "ntservice/socket_manager.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "ntservice/service_texts.h"
#include "platform/clock.h"
#include "platform/syscalls.h"

using zav::platform::millisUntil;
using zav::platform::sys;
using zav::platform::UniqueFd;
using Clock = std::chrono::steady_clock;

struct ZAV_SocketManager::Record {
  int id = 0;
  Kind kind = kConnected;
  Framing framing = kRaw;
  SocketType type = kStream;
  int reserved = 0;
  UniqueFd fd;
  int listenerId = 0;
  int bufferSize = 0;
  std::shared_ptr<std::vector<char>> buffer;
  Handler handler;
  int count = 0;
  bool peerLocal = false;
  bool accepted = false;
  // A framed message on its way: header bytes, then payload bytes into the
  // buffer.
  char header[zavsvc::kFrameHeaderLength] = {};
  size_t headerGot = 0;
  size_t payloadGot = 0;
  uint32_t expected = 0;
  // Framed bytes read but not yet taken: one read brings a header with its
  // payload, and may bring the start of the next message too.
  std::vector<char> staged;
  size_t stagedAt = 0;
  size_t stagedEnd = 0;
  bool hasStaged() const { return stagedAt < stagedEnd; }
  Clock::time_point messageStart{};
  Clock::time_point lastActivity{};
  bool partial() const { return headerGot > 0; }
  void resetMessage() {
    headerGot = 0;
    payloadGot = 0;
    expected = 0;
  }
};

namespace {

// A framed read takes up to this much; a payload that still wants at least
// as much goes straight into the receive buffer.
constexpr size_t kStageSize = 4096;

// One line on standard output per failure, naming the manager.
void logLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logLine(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::fputs("ZAV_SocketManager: ", stdout);
  std::vprintf(format, args);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  va_end(args);
}

void setOption(int fd, int level, int name, const void* value, socklen_t length) {
  if (sys().setsockopt(fd, level, name, value, length) != 0) {
    logLine("setsockopt(%d, %d) failed: %s", level, name, std::strerror(errno));
  }
}

void setFlag(int fd, int level, int name) {
  const int on = 1;
  setOption(fd, level, name, &on, sizeof on);
}

// No-delay (each message leaves at once) and keep-alive.
void tuneConnected(int fd) {
  setFlag(fd, IPPROTO_TCP, TCP_NODELAY);
  setFlag(fd, SOL_SOCKET, SO_KEEPALIVE);
}

bool toAddress(const std::string& address, int port, sockaddr_in* out) {
  *out = sockaddr_in{};
  out->sin_family = AF_INET;
  out->sin_port = htons(static_cast<uint16_t>(port));
  return port >= 0 && port <= 65535 && inet_pton(AF_INET, address.c_str(), &out->sin_addr) == 1;
}

// Waits until `fd` is readable; false on time-out or failure.
bool pollReadable(int fd, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  for (;;) {
    const int rc = sys().poll(&p, 1, timeoutMs);
    if (rc < 0 && errno == EINTR) continue;
    return rc > 0;
  }
}

}  // namespace

ZAV_SocketManager::ZAV_SocketManager() {
  int ends[2];
  if (sys().pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
    wakeRead_.reset(ends[0]);
    wakeWrite_.reset(ends[1]);
  } else {
    logLine("pipe2 failed: %s; stop() will not wake the manager", std::strerror(errno));
  }
}

ZAV_SocketManager::~ZAV_SocketManager() = default;

ZAV_SocketManager::Record* ZAV_SocketManager::find(int connection) const {
  for (const auto& r : records_) {
    if (r->id == connection) return r.get();
  }
  return nullptr;
}

int ZAV_SocketManager::addRecord(std::unique_ptr<Record> record) {
  record->id = nextId_++;
  if (record->kind == kListening) record->listenerId = record->id;
  records_.push_back(std::move(record));
  return records_.back()->id;
}

int ZAV_SocketManager::listen(int port, int socketType, int bufferSize, int framing, const std::string& address) {
  if (socketType != kStream) {
    logLine("listen(%d): socket type %d not supported (-2)", port, socketType);
    return kBadSocketType;
  }
  if (socketCount() >= kMaxSockets || bufferSize < 1) return kNoSocket;
  UniqueFd fd(sys().socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) {
    logLine("listen(%d): socket failed: %s (-7)", port, std::strerror(errno));
    return kNoSocket;
  }
  setFlag(fd.get(), SOL_SOCKET, SO_REUSEADDR);
  sockaddr_in addr{};
  if (!toAddress(address, port, &addr) ||
      sys().bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      sys().listen(fd.get(), kBacklog) != 0) {
    logLine("listen(%s:%d): bind or listen failed: %s (-8)", address.c_str(), port, std::strerror(errno));
    return kBindFailed;
  }
  setFlag(fd.get(), IPPROTO_TCP, TCP_NODELAY);
  setFlag(fd.get(), SOL_SOCKET, SO_KEEPALIVE);
  auto record = std::make_unique<Record>();
  record->kind = kListening;
  record->framing = framing == kFramed ? kFramed : kRaw;
  record->fd = std::move(fd);
  record->bufferSize = bufferSize;
  record->buffer = std::make_shared<std::vector<char>>(static_cast<size_t>(bufferSize) + 1);
  return addRecord(std::move(record));
}

int ZAV_SocketManager::connect(const std::string& address, int port, int framing) {
  if (socketCount() >= kMaxSockets) return kNoSocket;
  sockaddr_in addr{};
  if (!toAddress(address, port, &addr)) {
    logLine("connect(%s:%d): not an IPv4 address and port (-3)", address.c_str(), port);
    return kConnectFailed;
  }
  UniqueFd fd(sys().socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return kNoSocket;
  if (sys().connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    logLine("connect(%s:%d) failed: %s (-3)", address.c_str(), port, std::strerror(errno));
    return kConnectFailed;
  }
  tuneConnected(fd.get());
  auto record = std::make_unique<Record>();
  record->lastActivity = Clock::now();
  record->framing = framing == kFramed ? kFramed : kRaw;
  record->fd = std::move(fd);
  record->bufferSize = zavsvc::kInnerReplySize + 1;  // room for the terminator
  record->buffer = std::make_shared<std::vector<char>>(static_cast<size_t>(record->bufferSize) + 1);
  record->peerLocal = (ntohl(addr.sin_addr.s_addr) >> 24) == 127;
  const int id = addRecord(std::move(record));
  records_.back()->listenerId = id;
  return id;
}

int ZAV_SocketManager::setHandler(int connection, Handler handler) {
  Record* r = find(connection);
  if (r == nullptr) return kUnknownConnection;
  r->handler = std::move(handler);
  return 0;
}

// Closes the accepted connection that has been quiet the longest, one
// without a message on its way first; false when there is none.
bool ZAV_SocketManager::makeRoom() {
  Record* oldest = nullptr;
  for (const auto& r : records_) {
    if (!r->accepted) continue;
    const bool better = oldest == nullptr || (oldest->partial() && !r->partial()) ||
                        (oldest->partial() == r->partial() && r->lastActivity < oldest->lastActivity);
    if (better) oldest = r.get();
  }
  if (oldest == nullptr) return false;
  drop(*oldest, "the longest idle, closed to make room for a new connection");
  return true;
}

int ZAV_SocketManager::acceptFrom(Record& listener) {
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  UniqueFd fd(sys().accept4(listener.fd.get(), reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC));
  if (!fd) {
    if (errno != EINTR && errno != EAGAIN && errno != ECONNABORTED) {
      logLine("accept on connection %d failed: %s", listener.id, std::strerror(errno));
    }
    return kNothingReceived;
  }
  if (socketCount() >= kMaxSockets - kReservedSlots && !makeRoom()) {
    logLine("connection refused on connection %d: %d sockets already open", listener.id, socketCount());
    const linger abort{1, 0};
    setOption(fd.get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    return kNoSocket;
  }
  tuneConnected(fd.get());
  const linger keep{1, kLingerSeconds};
  setOption(fd.get(), SOL_SOCKET, SO_LINGER, &keep, sizeof keep);
  auto record = std::make_unique<Record>();
  record->framing = listener.framing;
  record->type = listener.type;
  record->fd = std::move(fd);
  record->listenerId = listener.id;
  record->bufferSize = listener.bufferSize;
  // A buffer of its own: a message may be half-received while others are served.
  record->buffer = std::make_shared<std::vector<char>>(static_cast<size_t>(listener.bufferSize) + 1);
  record->accepted = true;
  record->lastActivity = Clock::now();
  sockaddr_in local{};
  socklen_t localLength = sizeof local;
  const bool haveLocal =
      sys().getsockname(record->fd.get(), reinterpret_cast<sockaddr*>(&local), &localLength) == 0;
  record->peerLocal = peer.sin_family == AF_INET && ((ntohl(peer.sin_addr.s_addr) >> 24) == 127 ||
                                                     (haveLocal && local.sin_addr.s_addr == peer.sin_addr.s_addr));
  return addRecord(std::move(record));
}

void ZAV_SocketManager::setPeriodic(std::chrono::milliseconds interval, std::function<void()> task) {
  periodicInterval_ = interval;
  periodic_ = std::move(task);
  nextPeriodic_ = Clock::now() + interval;
}

void ZAV_SocketManager::runPeriodic(Clock::time_point now) {
  if (!periodic_ || now < nextPeriodic_) return;
  periodic_();
  nextPeriodic_ = Clock::now() + periodicInterval_;
}

// The moment a connection's message on its way is given up: its sender
// went quiet for a receive step, or the whole message took too long.
Clock::time_point ZAV_SocketManager::messageDeadline(const Record& r) {
  return std::min(r.lastActivity + kReceiveStep, r.messageStart + kMessageLimit);
}

// Closes connections whose message is late and accepted connections that
// have been idle too long.
void ZAV_SocketManager::closeExpired(Clock::time_point now) {
  std::vector<int> late, idle;
  for (const auto& r : records_) {
    if (r->kind != kConnected) continue;
    if (r->partial() && now >= messageDeadline(*r)) {
      late.push_back(r->id);
    } else if (r->accepted && !r->partial() && now - r->lastActivity >= idleLimit_) {
      idle.push_back(r->id);
    }
  }
  for (int id : late) {
    Record* r = find(id);
    logLine("connection %d: message incomplete after waiting (%zu of %zu bytes)", id, r->headerGot + r->payloadGot,
            zavsvc::kFrameHeaderLength + r->expected);
    drop(*r, "message incomplete");
  }
  for (int id : idle) drop(*find(id), "idle");
}

// Until the next time limit or periodic task, at most one wait slice.
int ZAV_SocketManager::pollTimeout(Clock::time_point now) const {
  Clock::time_point next = now + kWaitSlice;
  if (periodic_) next = std::min(next, nextPeriodic_);
  for (const auto& r : records_) {
    if (r->kind != kConnected) continue;
    if (r->partial()) {
      next = std::min(next, messageDeadline(*r));
    } else if (r->accepted) {
      next = std::min(next, r->lastActivity + idleLimit_);
    }
  }
  return millisUntil(next, std::chrono::milliseconds(kWaitSlice)) + 1;
}

int ZAV_SocketManager::wait(int listening) {
  if (listening != 0 && find(listening) == nullptr) return kUnknownConnection;
  for (;;) {
    const auto now = Clock::now();
    runPeriodic(now);
    closeExpired(now);
    std::vector<pollfd> fds{{wakeRead_.get(), POLLIN, 0}};
    std::vector<int> ids{0};
    for (const auto& r : records_) {
      if (listening == 0 || r->listenerId == listening) {
        fds.push_back({r->fd.get(), POLLIN, 0});
        ids.push_back(r->id);
      }
    }
    // A message read together with the one before must not wait for more bytes.
    const bool staged = std::any_of(records_.begin(), records_.end(), [listening](const auto& r) {
      return r->hasStaged() && (listening == 0 || r->listenerId == listening);
    });
    const int rc = sys().poll(fds.data(), fds.size(), staged ? 0 : pollTimeout(now));
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) {
      logLine("poll failed: %s (-9)", std::strerror(errno));
      return kNothingReceived;
    }
    if (fds[0].revents != 0) return kStopped;
    // Connections after the one served last come first: a busy peer cannot
    // keep the others waiting.
    const size_t n = fds.size() - 1;
    size_t first = 0;
    while (first < n && ids[first + 1] <= lastServed_) ++first;
    for (size_t k = 0; k < n; ++k) {
      const size_t i = 1 + (first + k) % n;
      Record* r = find(ids[i]);
      if (r == nullptr || (fds[i].revents == 0 && !r->hasStaged())) continue;
      if (r->kind == kListening) {
        acceptFrom(*r);
        continue;
      }
      const Step step = receiveStep(*r);
      if (step == Step::kMessage) {
        lastServed_ = r->id;
        return r->id;
      }
      if (step == Step::kClosed) close(r->id);
    }
  }
}

// Moves staged bytes into the message on its way: header, then payload.
// kMessage once it is whole (the bytes after it stay staged), kClosed for a
// header that cannot be received, else kWaiting with nothing left staged.
ZAV_SocketManager::Step ZAV_SocketManager::takeStaged(Record& r) {
  constexpr size_t kHeader = zavsvc::kFrameHeaderLength;
  while (r.hasStaged() && r.headerGot < kHeader) {
    if (r.headerGot == 0) r.messageStart = r.lastActivity;  // when its first bytes came
    const size_t n = std::min(kHeader - r.headerGot, r.stagedEnd - r.stagedAt);
    std::memcpy(r.header + r.headerGot, r.staged.data() + r.stagedAt, n);
    r.headerGot += n;
    r.stagedAt += n;
    if (r.headerGot < kHeader) break;
    if (std::memcmp(r.header, zavsvc::kFrameTag, zavsvc::kFrameTagLength) != 0) {
      logLine("connection %d: frame without the tag; connection closed", r.id);
      return Step::kClosed;
    }
    const auto* b = reinterpret_cast<const unsigned char*>(r.header + zavsvc::kFrameTagLength);
    r.expected = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
    if (r.expected > static_cast<uint32_t>(r.bufferSize) - 1) {
      logLine("connection %d: frame of %u bytes does not fit the %d-byte buffer; connection closed", r.id,
              r.expected, r.bufferSize);
      return Step::kClosed;
    }
  }
  if (r.headerGot < kHeader) return Step::kWaiting;
  const size_t n = std::min<size_t>(r.expected - r.payloadGot, r.stagedEnd - r.stagedAt);
  std::memcpy(r.buffer->data() + r.payloadGot, r.staged.data() + r.stagedAt, n);
  r.payloadGot += n;
  r.stagedAt += n;
  if (r.payloadGot < r.expected) return Step::kWaiting;
  r.count = static_cast<int>(r.expected);
  (*r.buffer)[r.expected] = '\0';
  r.resetMessage();
  return Step::kMessage;
}

ZAV_SocketManager::Step ZAV_SocketManager::receiveFramedStep(Record& r) {
  if (r.staged.empty()) r.staged.resize(kStageSize);
  for (;;) {
    const Step taken = takeStaged(r);
    if (taken != Step::kWaiting) return taken;
    const bool direct = r.headerGot == zavsvc::kFrameHeaderLength && r.expected - r.payloadGot >= kStageSize;
    char* into = direct ? r.buffer->data() + r.payloadGot : r.staged.data();
    const size_t want = direct ? r.expected - r.payloadGot : r.staged.size();
    const ssize_t n = sys().recv(r.fd.get(), into, want, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Step::kWaiting;
    if (n <= 0) return Step::kClosed;
    r.lastActivity = Clock::now();
    if (direct) {
      r.payloadGot += static_cast<size_t>(n);
    } else {
      r.stagedAt = 0;
      r.stagedEnd = static_cast<size_t>(n);
    }
  }
}

ZAV_SocketManager::Step ZAV_SocketManager::receiveStep(Record& r) {
  if (r.framing == kFramed) return receiveFramedStep(r);
  for (;;) {
    // Room is left for the terminator.
    const ssize_t n =
        sys().recv(r.fd.get(), r.buffer->data(), static_cast<size_t>(r.bufferSize) - 1, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Step::kWaiting;
    if (n <= 0) return Step::kClosed;
    r.count = static_cast<int>(n);
    (*r.buffer)[static_cast<size_t>(n)] = '\0';
    r.lastActivity = Clock::now();
    return Step::kMessage;
  }
}

int ZAV_SocketManager::sendAll(Record& r, const char* bytes, size_t count) {
  // One time limit for the whole message: a peer that takes a byte now and
  // then cannot hold the thread either.
  const auto deadline = Clock::now() + kSendLimit;
  size_t sent = 0;
  while (sent < count) {
    const ssize_t n =
        sys().sendto(r.fd.get(), bytes + sent, count - sent, MSG_NOSIGNAL | MSG_DONTWAIT, nullptr, 0);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{r.fd.get(), POLLOUT, 0};
      const int ready = sys().poll(&p, 1, millisUntil(deadline, std::chrono::milliseconds(kSendLimit)));
      if (ready > 0 || (ready < 0 && errno == EINTR)) continue;
      drop(r, "the peer does not read");
      return kSendFailed;
    }
    drop(r, n == 0 ? "nothing sent" : std::strerror(errno));
    return kSendFailed;
  }
  r.lastActivity = Clock::now();
  return static_cast<int>(count);
}

int ZAV_SocketManager::send(int connection, const void* bytes, int count) {
  Record* r = find(connection);
  if (r == nullptr) return kUnknownConnection;
  if (r->kind != kConnected) return kNotConnected;
  if (count < 0 || (bytes == nullptr && count > 0)) return kSendFailed;
  const char* data = static_cast<const char*>(bytes);
  if (r->framing == kRaw) return sendAll(*r, data, static_cast<size_t>(count));
  // Header and payload in one write: one segment, no wait for an acknowledgement.
  const std::string frame = zavsvc::frameMessage(std::string_view(data, static_cast<size_t>(count)));
  const int rc = sendAll(*r, frame.data(), frame.size());
  return rc < 0 ? rc : count;
}

int ZAV_SocketManager::sendAndReceive(int connection, const void* bytes, int count, char* reply, int replySize,
                                      int timeoutSeconds) {
  const int sent = send(connection, bytes, count);
  if (sent < 0) return sent;
  Record* r = find(connection);
  const auto deadline = Clock::now() + std::chrono::seconds(std::max(timeoutSeconds, 0));
  for (;;) {
    const int left = millisUntil(deadline, std::chrono::milliseconds(kWaitSlice));
    if (left == 0 && Clock::now() >= deadline) {
      logLine("connection %d: no reply within %d seconds (-12)", connection, timeoutSeconds);
      return kTimedOut;
    }
    if (!r->hasStaged() && !pollReadable(r->fd.get(), left)) continue;
    const Step step = receiveStep(*r);
    if (step == Step::kWaiting) continue;
    if (step == Step::kClosed || replySize < 1 || r->count > replySize - 1) {
      close(connection);
      return kReceiveFailed;
    }
    std::memcpy(reply, r->buffer->data(), static_cast<size_t>(r->count) + 1);
    return r->count;
  }
}

void ZAV_SocketManager::drop(Record& r, const char* why) {
  logLine("connection %d dropped: %s", r.id, why);
  // An abortive close: a peer that stopped reading must not hold close() for the linger time.
  const linger abort{1, 0};
  setOption(r.fd.get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  close(r.id);
}

int ZAV_SocketManager::close(int connection) {
  const auto it = std::find_if(records_.begin(), records_.end(),
                               [connection](const auto& r) { return r->id == connection; });
  if (it == records_.end()) return kUnknownConnection;
  records_.erase(it);
  return 0;
}

const ZAV_SocketManager::Handler* ZAV_SocketManager::handlerOf(const Record& r) const {
  if (r.handler) return &r.handler;
  const Record* listener = find(r.listenerId);
  return listener != nullptr && listener->handler ? &listener->handler : nullptr;
}

int ZAV_SocketManager::run() {
  for (;;) {
    const int id = wait(0);
    if (id < 0) return id;
    Record* r = find(id);
    const Handler* handler = r != nullptr ? handlerOf(*r) : nullptr;
    if (handler == nullptr) continue;
    // Copies: the handler may close the connection (or the listener) it serves.
    Handler call = *handler;
    std::shared_ptr<std::vector<char>> keep = r->buffer;
    call(keep->data(), r->count, id, *this);
  }
}

void ZAV_SocketManager::stop() {
  if (wakeWrite_) {
    const char byte = 1;
    (void)sys().write(wakeWrite_.get(), &byte, 1);
  }
}

char* ZAV_SocketManager::received(int connection) {
  Record* r = find(connection);
  return r != nullptr ? r->buffer->data() : nullptr;
}

int ZAV_SocketManager::receivedCount(int connection) const {
  const Record* r = find(connection);
  return r != nullptr ? r->count : 0;
}

int ZAV_SocketManager::localPort(int connection) const {
  const Record* r = find(connection);
  if (r == nullptr) return kUnknownConnection;
  sockaddr_in addr{};
  socklen_t length = sizeof addr;
  if (sys().getsockname(r->fd.get(), reinterpret_cast<sockaddr*>(&addr), &length) != 0) return kNoSocket;
  return ntohs(addr.sin_port);
}

std::string ZAV_SocketManager::localAddress(int connection) const {
  const Record* r = find(connection);
  sockaddr_in addr{};
  socklen_t length = sizeof addr;
  char text[INET_ADDRSTRLEN] = {};
  if (r == nullptr || sys().getsockname(r->fd.get(), reinterpret_cast<sockaddr*>(&addr), &length) != 0 ||
      inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text) == nullptr) {
    return {};
  }
  return text;
}

bool ZAV_SocketManager::openAndQuiet(int connection) const {
  const Record* r = find(connection);
  if (r == nullptr || r->kind != kConnected || r->partial() || r->hasStaged()) return false;
  pollfd p{r->fd.get(), POLLIN | POLLRDHUP, 0};
  int rc;
  while ((rc = sys().poll(&p, 1, 0)) < 0 && errno == EINTR) {
  }
  return rc == 0;
}

bool ZAV_SocketManager::peerIsLocal(int connection) const {
  const Record* r = find(connection);
  return r != nullptr && r->peerLocal;
}
