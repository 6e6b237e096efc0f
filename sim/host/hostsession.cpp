// hostsession.cpp - the host's side of RUNCMDs and alerts.
#include "hostsession.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/child_process.h"
#include "platform/loopback.h"
#include "platform/runtime_dir.h"
#include "buffer/zavg_ptx_reader.h"
#include "ntservice/service_texts.h"

namespace zavhost {

namespace {

// lstat checks that the path exists. A datagram connect succeeds only if a socket is bound there,
// so a stale file reads as nobody listening.
bool someoneListens(const std::string& path, const sockaddr_un& addr) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return false;
  zav::platform::UniqueFd probe(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  return connect(probe.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
}

}  // namespace

// A one-line summary for the log: control buffers of up to 8 fields list every NAME=VALUE, other
// buffers show only their field count and closing function.
std::string describeBuffer(const std::string& text) {
  ZAV_PtxBuffer buffer;
  std::string error;
  if (!ZAV_PtxReader::parse(text, &buffer, &error)) return "unreadable PTX: " + error;
  std::string line = "seq=" + std::to_string(buffer.sequenceNumber);
  // A control buffer has FUNC first and no other FUNC field; a topology
  // buffer may begin with FUNC too, but it closes with one.
  size_t funcs = 0;
  for (const auto& f : buffer.fields) funcs += f.name == "FUNC" ? 1 : 0;
  const bool control = !buffer.fields.empty() && buffer.fields.front().name == "FUNC" && funcs == 1;
  if (control && buffer.fields.size() <= 8) {
    for (const auto& f : buffer.fields) line += " " + f.name + "=" + f.value;
  } else {
    line += " fields=" + std::to_string(buffer.fields.size()) + " closing=" + buffer.closingFunction();
  }
  return line;
}

HostSession::HostSession(std::string servicePoint, std::FILE* out)
    : servicePoint_(std::move(servicePoint)), out_(out) {}

// alertFd_ is set only after a successful bind (listen resets it on failure), so only a socket
// this session bound is unlinked.
HostSession::~HostSession() {
  if (alertFd_) unlink(alertPath_.c_str());
}

bool HostSession::listen(std::string* error) {
  auto root = zav::platform::runtimeDir();
  if (!root.ok()) return *error = root.status().message(), false;
  alertPath_ = *root + "/BRLXSV";
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // sun_path must also hold the terminating NUL, hence >= rather than >.
  if (alertPath_.size() >= sizeof addr.sun_path) return *error = "runtime directory path too long", false;
  std::memcpy(addr.sun_path, alertPath_.c_str(), alertPath_.size() + 1);
  // Checked before the unlink below, so a live host's socket is never removed; a leftover file is
  // removed and rebound.
  if (someoneListens(alertPath_, addr)) return *error = "another host already listens at " + alertPath_, false;
  unlink(alertPath_.c_str());
  alertFd_.reset(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  // With umask 0177 the socket file is created owner-only (0600). The old mask is restored whether
  // or not bind succeeds.
  const mode_t old = umask(0177);
  const int rc = bind(alertFd_.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  umask(old);
  if (rc != 0) {
    *error = "bind(" + alertPath_ + "): " + std::strerror(errno);
    alertFd_.reset();
    return false;
  }
  return true;
}

// Framing errors are counted and written both to the session output and to stderr.
void HostSession::framingError(const std::string& what) {
  ++framingErrors_;
  std::fprintf(out_, "FRAMING ERROR: %s\n", what.c_str());
  std::fprintf(stderr, "zavhost: FRAMING ERROR: %s\n", what.c_str());
}

// The text is parsed again, and only buffers that parse reach the callback; the others become
// framing errors.
void HostSession::deliver(const std::string& text, bool alert, const std::vector<std::string>& domains) {
  ZAV_PtxBuffer parsed;
  std::string error;
  if (!ZAV_PtxReader::parse(text, &parsed, &error)) {
    framingError(std::string(alert ? "alert" : "reply") + " PTX buffer: " + error);
    return;
  }
  if (callback_) callback_(ReceivedBuffer{text, alert, domains});
}

// Without a service port, the service point is run as a program with the command text as its
// argument, and its standard output is read as response lines within 15 minutes.
bool HostSession::runcmd(const std::string& text) {
  std::fprintf(out_, "> %s\n", text.c_str());
  std::fflush(out_);
  if (servicePort_ != 0) return runcmdService(text);
  auto run = zav::platform::runCapture({servicePoint_, text}, std::chrono::minutes(15));
  if (!run.ok()) {
    std::fprintf(stderr, "zavhost: cannot run %s: %s\n", servicePoint_.c_str(), run.status().message().c_str());
    return false;
  }
  ResponseAssembler assembler;
  size_t start = 0;
  const std::string& output = run->output;
  // Each line is fed to the assembler on its own, so a bad line is reported and the later lines
  // are still read. A trailing newline ends the loop without adding an empty line.
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    const std::string line = output.substr(start, end - start);
    if (raw_) std::fprintf(out_, "  %s\n", line.c_str());
    if (!assembler.addLine(line)) framingError(assembler.errors().back());
    start = end + 1;
  }
  if (!assembler.finish()) framingError(assembler.errors().back());
  takeReplies(assembler.buffers());
  if (assembler.buffers().empty() && assembler.errors().empty()) std::fprintf(out_, "< (no reply lines)\n");
  std::fflush(out_);
  // True only if no line or end check failed. Buffers that completed are delivered even when this
  // returns false.
  return assembler.errors().empty();
}

// The last-reply state is reset first, so an empty list clears it. The last parseable buffer sets
// the sequence number and closing function, and any buffer starting with FUNC=FAIL sets the failed
// flag.
void HostSession::takeReplies(const std::vector<std::string>& buffers) {
  lastReplySequence_ = 0;
  lastReplyClosing_.clear();
  lastReplyFailed_ = false;
  for (const std::string& buffer : buffers) {
    std::fprintf(out_, "< REPLY %s\n", describeBuffer(buffer).c_str());
    ZAV_PtxBuffer parsed;
    std::string error;
    if (ZAV_PtxReader::parse(buffer, &parsed, &error)) {
      lastReplySequence_ = parsed.sequenceNumber;
      lastReplyClosing_ = parsed.closingFunction();
      if (!parsed.fields.empty() && parsed.fields.front().name == "FUNC" && parsed.fields.front().value == "FAIL") {
        lastReplyFailed_ = true;
      }
    }
    deliver(buffer, false, {});
  }
}

void HostSession::handleDatagram(const unsigned char* data, size_t size) {
  DecodedAlert alert;
  std::string error;
  if (!decodeAlert(data, size, &alert, &error)) {
    framingError("alert: " + error);
    return;
  }
  handleAlert(alert);
}

void HostSession::handleAlert(const DecodedAlert& alert) {
  std::string domains;
  for (const auto& d : alert.domains) domains += (domains.empty() ? "" : ",") + d;
  std::fprintf(out_, "! ALERT domains=%s sp=%s appl=%s cmd=%s %s\n", domains.c_str(), alert.servicePoint.c_str(),
               alert.appl.c_str(), alert.cmd.c_str(), describeBuffer(alert.tx).c_str());
  std::fflush(out_);
  deliver(alert.tx, true, alert.domains);
}

// With count 0 it reads until the deadline. Each datagram counts, including oversized or
// undecodable ones.
int HostSession::receiveAlerts(int count, std::chrono::milliseconds wait) {
  if (tcpAlertFd_) return receiveTcpAlerts(count, wait);
  if (!alertFd_) return 0;
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + wait;
  int received = 0;
  unsigned char data[65536];
  while (count == 0 || received < count) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
    pollfd pfd{alertFd_.get(), POLLIN, 0};
    if (left.count() < 0 || poll(&pfd, 1, static_cast<int>(left.count())) <= 0) break;
    // MSG_TRUNC makes recv return the datagram's real length, so one larger than the 64 KiB buffer
    // is caught below instead of being decoded cut short.
    const ssize_t n = recv(alertFd_.get(), data, sizeof data, MSG_TRUNC);
    if (n < 0) break;
    if (static_cast<size_t>(n) > sizeof data) {
      framingError("alert datagram of " + std::to_string(n) + " bytes is too large");
    } else {
      handleDatagram(data, static_cast<size_t>(n));
    }
    ++received;
  }
  return received;
}

// ---------------------------------------------------------------------------
// The service build: framed or raw TCP on the loopback address.

namespace {

constexpr auto kServiceReplyLimit = std::chrono::minutes(15);
constexpr auto kIdleEnd = std::chrono::seconds(2);  // a raw answer of unknown length

// Loops because send may take only part of the data. MSG_NOSIGNAL turns a closed peer into a
// failed send instead of SIGPIPE.
bool sendAll(int fd, const std::string& bytes) {
  for (size_t sent = 0; sent < bytes.size();) {
    const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// Reads up to `count` bytes, waiting at most `wait` for each piece; what
// arrived before the peer closed or went quiet is kept.
bool readFor(int fd, std::string* into, size_t count, std::chrono::milliseconds wait) {
  char buf[4096];
  while (into->size() < count) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(wait.count())) <= 0) return false;
    // Never asks for more than `count` minus what is held, so bytes after the expected end stay in
    // the socket.
    const ssize_t n = recv(fd, buf, std::min(sizeof buf, count - into->size()), 0);
    if (n <= 0) return false;
    into->append(buf, static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

std::string framedMessage(std::string_view payload) {
  return zavsvc::frameMessage(payload);
}

// Without the front door, a reply is a tagged header whose last 4 bytes are a little-endian
// payload length (10 01 00 00 is 272), followed by that many bytes.
bool HostSession::readServiceReply(int fd, std::string* payload) {
  payload->clear();
  const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(kServiceReplyLimit);
  if (!frontDoor_) {
    std::string header;
    if (!readFor(fd, &header, zavsvc::kFrameHeaderLength, limit)) return false;
    if (header.compare(0, zavsvc::kFrameTagLength, zavsvc::kFrameTag) != 0) {
      framingError("reply frame without the tag");
      return false;
    }
    const auto* b = reinterpret_cast<const unsigned char*>(header.data() + zavsvc::kFrameTagLength);
    const size_t n = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<size_t>(b[3]) << 24);
    return readFor(fd, payload, n, limit);
  }
  // The front door relays bare bytes: the reply's own length tells its end.
  if (!readFor(fd, payload, 1, limit)) return false;
  // While the length is unknown, one more byte is read at a time with a 2-second idle wait. Once
  // serviceReplyLength knows it, the reply is read up to that length under the 15-minute limit.
  for (;;) {
    const size_t whole = serviceReplyLength(*payload);
    const size_t want = whole != 0 ? whole : payload->size() + 1;
    if (payload->size() >= want && whole != 0) return true;
    if (!readFor(fd, payload, want, whole != 0 ? limit : std::chrono::milliseconds(kIdleEnd))) {
      return whole == 0 && !payload->empty();  // a fixed text of the front door
    }
  }
}

// Each command uses a new connection. Through the front door, the text is sent as a line;
// otherwise it is framed.
bool HostSession::runcmdService(const std::string& text) {
  zav::platform::UniqueFd fd = zav::platform::connectLoopback(servicePort_);
  if (!fd) {
    std::fprintf(stderr, "zavhost: cannot connect to port %d: %s\n", servicePort_, std::strerror(errno));
    return false;
  }
  std::string payload;
  if (!sendAll(fd.get(), frontDoor_ ? text + "\n" : framedMessage(text)) || !readServiceReply(fd.get(), &payload)) {
    std::fprintf(stderr, "zavhost: no reply from port %d\n", servicePort_);
    return false;
  }
  // Checked before the fixed texts. "No reply" succeeds and clears the last-reply state through
  // takeReplies({}).
  if (payload == zavsvc::kNoReplyText) {
    takeReplies({});
    std::fprintf(out_, "< (no reply)\n");
    std::fflush(out_);
    return true;
  }
  if (isServiceFixedText(payload)) {  // not ready, or a port behind the front door unreachable
    std::fprintf(out_, "< %s\n", payload.c_str());
    std::fflush(out_);
    return false;
  }
  std::string ptx, error;
  if (!takeServiceReply(payload, &ptx, &error)) {
    framingError("service reply: " + error);
    return false;
  }
  if (raw_) std::fprintf(out_, "  %s\n", ptx.c_str());
  takeReplies({ptx});
  std::fflush(out_);
  return true;
}

// On failure any earlier alert listener is dropped, so receiveAlerts then falls back to the
// datagram socket if one is bound.
bool HostSession::listenTcp(int alertPort, std::string* error) {
  auto listening = zav::platform::listenLoopback(alertPort);
  if (!listening.ok()) {
    *error = "alert port " + std::to_string(alertPort) + ": " + std::strerror(listening.status().err());
    tcpAlertFd_.reset();
    return false;
  }
  tcpAlertFd_ = std::move(*listening);
  return true;
}

int HostSession::receiveTcpAlerts(int count, std::chrono::milliseconds wait) {
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + wait;
  int received = 0;
  while (count == 0 || received < count) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
    pollfd pfd{tcpAlertFd_.get(), POLLIN, 0};
    if (left.count() < 0 || poll(&pfd, 1, static_cast<int>(left.count())) <= 0) break;
    // A failed accept is not counted, and the loop waits again until the deadline.
    zav::platform::UniqueFd peer(accept4(tcpAlertFd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!peer) continue;
    std::string nmvt;
    // The result is ignored: the peer closing or 5 seconds of quiet ends the alert, and whatever
    // arrived is decoded.
    readFor(peer.get(), &nmvt, 65536, std::chrono::milliseconds(5000));  // one alert per connection
    DecodedAlert alert;
    std::string error;
    if (!decodeNmvt(reinterpret_cast<const unsigned char*>(nmvt.data()), nmvt.size(), &alert, &error)) {
      framingError("alert: " + error);
    } else {
      handleAlert(alert);
    }
    ++received;
  }
  return received;
}

}  // namespace zavhost
