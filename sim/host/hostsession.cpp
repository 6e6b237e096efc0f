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
#include "platform/runtime_dir.h"
#include "buffer/zavg_ptx_reader.h"

namespace zavhost {

namespace {

bool someoneListens(const std::string& path, const sockaddr_un& addr) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return false;
  zav::platform::UniqueFd probe(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  return connect(probe.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
}

}  // namespace

std::string describeBuffer(const std::string& text) {
  ZAV_PtxBuffer buffer;
  std::string error;
  if (!ZAV_PtxReader::parse(text, &buffer, &error)) return "unreadable PTX: " + error;
  std::string line = "seq=" + std::to_string(buffer.sequenceNumber);
  const bool control = !buffer.fields.empty() && buffer.fields.front().name == "FUNC";
  if (control && buffer.fields.size() <= 8) {
    for (const auto& f : buffer.fields) line += " " + f.name + "=" + f.value;
  } else {
    line += " fields=" + std::to_string(buffer.fields.size()) + " closing=" + buffer.closingFunction();
  }
  return line;
}

HostSession::HostSession(std::string servicePoint, std::FILE* out)
    : servicePoint_(std::move(servicePoint)), out_(out) {}

HostSession::~HostSession() {
  if (alertFd_) unlink(alertPath_.c_str());
}

bool HostSession::listen(std::string* error) {
  auto root = zav::platform::runtimeDir();
  if (!root.ok()) return *error = root.status().message(), false;
  alertPath_ = *root + "/BRLXSV";
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (alertPath_.size() >= sizeof addr.sun_path) return *error = "runtime directory path too long", false;
  std::memcpy(addr.sun_path, alertPath_.c_str(), alertPath_.size() + 1);
  if (someoneListens(alertPath_, addr)) return *error = "another host already listens at " + alertPath_, false;
  unlink(alertPath_.c_str());
  alertFd_.reset(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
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

void HostSession::framingError(const std::string& what) {
  ++framingErrors_;
  std::fprintf(out_, "FRAMING ERROR: %s\n", what.c_str());
  std::fprintf(stderr, "zavhost: FRAMING ERROR: %s\n", what.c_str());
}

void HostSession::deliver(const std::string& text, bool alert, const std::vector<std::string>& domains) {
  ZAV_PtxBuffer parsed;
  std::string error;
  if (!ZAV_PtxReader::parse(text, &parsed, &error)) {
    framingError(std::string(alert ? "alert" : "reply") + " PTX buffer: " + error);
    return;
  }
  if (callback_) callback_(ReceivedBuffer{text, alert, domains});
}

bool HostSession::runcmd(const std::string& text) {
  std::fprintf(out_, "> %s\n", text.c_str());
  std::fflush(out_);
  auto run = zav::platform::runCapture({servicePoint_, text}, std::chrono::minutes(15));
  if (!run.ok()) {
    std::fprintf(stderr, "zavhost: cannot run %s: %s\n", servicePoint_.c_str(), run.status().message().c_str());
    return false;
  }
  ResponseAssembler assembler;
  size_t start = 0;
  const std::string& output = run->output;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    const std::string line = output.substr(start, end - start);
    if (raw_) std::fprintf(out_, "  %s\n", line.c_str());
    if (!assembler.addLine(line)) framingError(assembler.errors().back());
    start = end + 1;
  }
  if (!assembler.finish()) framingError(assembler.errors().back());
  lastReplySequence_ = 0;
  lastReplyClosing_.clear();
  lastReplyFailed_ = false;
  for (const std::string& buffer : assembler.buffers()) {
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
  if (assembler.buffers().empty() && assembler.errors().empty()) std::fprintf(out_, "< (no reply lines)\n");
  std::fflush(out_);
  return assembler.errors().empty();
}

void HostSession::handleDatagram(const unsigned char* data, size_t size) {
  DecodedAlert alert;
  std::string error;
  if (!decodeAlert(data, size, &alert, &error)) {
    framingError("alert: " + error);
    return;
  }
  std::string domains;
  for (const auto& d : alert.domains) domains += (domains.empty() ? "" : ",") + d;
  std::fprintf(out_, "! ALERT domains=%s sp=%s appl=%s cmd=%s %s\n", domains.c_str(), alert.servicePoint.c_str(),
               alert.appl.c_str(), alert.cmd.c_str(), describeBuffer(alert.tx).c_str());
  std::fflush(out_);
  deliver(alert.tx, true, alert.domains);
}

int HostSession::receiveAlerts(int count, std::chrono::milliseconds wait) {
  if (!alertFd_) return 0;
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + wait;
  int received = 0;
  unsigned char data[65536];
  while (count == 0 || received < count) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
    pollfd pfd{alertFd_.get(), POLLIN, 0};
    if (left.count() < 0 || poll(&pfd, 1, static_cast<int>(left.count())) <= 0) break;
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

}  // namespace zavhost
