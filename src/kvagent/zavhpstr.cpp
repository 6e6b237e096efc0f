// zavhpstr.cpp - ipstream: program start, bounded reading, bounded wait.
#include "kvagent/zavhpstr.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "platform/env_setting.h"
#include "share/zavgtrc.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadChunk = 16 * 1024;

// Beyond eleven days is "for ever"; the cap keeps deadlines in range.
double positiveSeconds(const char* name, double fallback) {
  return zav::platform::secondsFromEnvironment(name, 1e6, zav::platform::AboveMax::kClamp).value_or(fallback);
}

Clock::time_point after(double seconds) {
  return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

int millisUntil(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return left > 1000000 ? 1000000 : static_cast<int>(left) + 1;
}

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// The child's end made pollable (Linux 5.3 and later); -1 where unsupported.
int openPidFd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

}  // namespace

// ---- sources ---------------------------------------------------------------

ZAV_StringSource::ZAV_StringSource(std::string data, std::size_t chunk) : data_(std::move(data)), chunk_(chunk) {}

long ZAV_StringSource::readSome(char* buffer, std::size_t size) {
  std::size_t n = std::min(size, data_.size() - pos_);
  if (chunk_ != 0) n = std::min(n, chunk_);
  std::memcpy(buffer, data_.data() + pos_, n);
  pos_ += n;
  return static_cast<long>(n);
}

ZAV_ProgramLimits ZAV_ProgramLimits::fromEnvironment() {
  ZAV_ProgramLimits limits;
  limits.idleSeconds = positiveSeconds("ZAV_KV_IDLE_LIMIT", limits.idleSeconds);
  limits.exitWaitSeconds = positiveSeconds("ZAV_KV_EXIT_WAIT", limits.exitWaitSeconds);
  return limits;
}

// ---- construction ----------------------------------------------------------

const char* const ipstream::noargs[] = {nullptr};

ipstream::ipstream(const char* prog, const char* const argv[]) : program(prog != nullptr ? prog : "") {
  std::vector<std::string> full{program};
  // argv[0] repeats the program name; the arguments proper follow it.
  if (argv != nullptr && argv[0] != nullptr) {
    for (const char* const* a = argv + 1; *a != nullptr; ++a) full.emplace_back(*a);
  }
  args_.assign(full.begin() + 1, full.end());
  start(full);
}

ipstream::ipstream(const std::string& prog, const std::vector<std::string>& args) : program(prog), args_(args) {
  std::vector<std::string> full{program};
  full.insert(full.end(), args.begin(), args.end());
  start(full);
}

ipstream::ipstream(std::unique_ptr<ZAV_ByteSource> source, int exitCode)
    : source_(std::move(source)), exitCode_(exitCode) {
  buffer_.resize(kReadChunk);
  state_ = source_ ? State::good : State::failed;
}

ipstream::~ipstream() {
  killAndReap();  // a program nobody waited for does not outlive its stream
}

void ipstream::start(const std::vector<std::string>& argv) {
  limits_ = ZAV_ProgramLimits::fromEnvironment();
  buffer_.resize(kReadChunk);
  if (program.empty()) return;  // stays failed
  auto child = zav::platform::ChildProcess::start(argv);
  if (!child.ok()) return;  // no pipe or no program: stays failed
  child_.emplace(std::move(*child));
  pid = child_->pid();
  readEnd = child_->outputFd();
  pidFd_ = openPidFd(pid);
  state_ = State::good;
}

std::string ipstream::commandLine() const {
  std::string line = program;
  for (const auto& a : args_) line += ' ' + a;
  return line;
}

// ---- reading ---------------------------------------------------------------

int ipstream::nextByte() {
  if (bufPos_ == bufLen_ && !refill()) return -1;
  return static_cast<unsigned char>(buffer_[bufPos_++]);
}

bool ipstream::refill() {
  if (state_ != State::good) return false;
  bufPos_ = bufLen_ = 0;
  if (!source_) return refillFromProgram();
  long n = source_->readSome(buffer_.data(), buffer_.size());
  if (n > 0) {
    bufLen_ = static_cast<std::size_t>(n);
    return true;
  }
  state_ = n == 0 ? State::ended : State::failed;
  return false;
}

// Waits for output no longer than the idle limit; once the program has ended,
// what is left must arrive within the exit wait (a descendant that keeps the
// pipe open must not hold the agent).
bool ipstream::refillFromProgram() {
  Clock::time_point deadline = after(limits_.idleSeconds);
  if (exited_) deadline = std::min(deadline, outputEndBy_);
  for (;;) {
    if (Clock::now() >= deadline) {
      giveUp("no output");
      return false;
    }
    pollfd fds[2] = {{readEnd, POLLIN, 0}, {pidFd_, POLLIN, 0}};
    nfds_t count = (pidFd_ >= 0 && !exited_) ? 2 : 1;
    int n = ::poll(fds, count, millisUntil(deadline));
    if (n < 0) {
      if (errno == EINTR) continue;
      state_ = State::failed;
      return false;
    }
    if (fds[0].revents != 0) {
      ssize_t got = ::read(readEnd, buffer_.data(), buffer_.size());
      if (got > 0) {
        bufLen_ = static_cast<std::size_t>(got);
        return true;
      }
      if (got == 0) {
        state_ = State::ended;
        return false;
      }
      if (errno == EINTR || errno == EAGAIN) continue;
      state_ = State::failed;
      return false;
    }
    if (count == 2 && fds[1].revents != 0) {
      exited_ = true;
      outputEndBy_ = after(limits_.exitWaitSeconds);
      deadline = std::min(deadline, outputEndBy_);
    }
  }
}

bool ipstream::readWord(std::string& word) {
  word.clear();
  int c = nextByte();
  while (c >= 0 && std::isspace(c)) c = nextByte();
  if (c < 0) return false;
  while (c >= 0 && !std::isspace(c)) {
    if (word.size() < kMaxToken) word.push_back(static_cast<char>(c));
    c = nextByte();
  }
  return true;
}

// ---- the end of the program -------------------------------------------------

int ipstream::wait() {
  if (waited_) return exitCode_;
  waited_ = true;
  if (source_) return exitCode_;  // a plain byte source: the code given
  exitCode_ = -1;
  if (!child_) return exitCode_;
  // Read what is left first: a program blocked on a full pipe never ends.
  while (state_ == State::good) {
    bufPos_ = bufLen_;
    refill();
  }
  if (timedOut_ || !waitForExit()) return exitCode_;
  reapNow();
  return exitCode_;
}

// True when the program ended within the exit wait; otherwise it is killed.
bool ipstream::waitForExit() {
  Clock::time_point deadline = after(limits_.exitWaitSeconds);
  if (pidFd_ < 0) {
    // No process descriptor: the child object looks at the child now and then.
    if (child_->wait(std::chrono::milliseconds(millisUntil(deadline))).ok()) return true;
  } else {
    while (!exited_) {
      pollfd p{pidFd_, POLLIN, 0};
      int n = ::poll(&p, 1, millisUntil(deadline));
      if (n > 0) exited_ = true;
      else if (n == 0 || errno != EINTR) break;
    }
    if (exited_) return true;
  }
  giveUp("no exit");
  return false;
}

// REQUIRES: the child has ended. A program killed by a signal gives -1.
void ipstream::reapNow() {
  auto status = child_->wait(std::chrono::milliseconds(0));
  if (status.ok() && status->exited()) exitCode_ = status->code();
  closeFd(pidFd_);
}

void ipstream::giveUp(const char* what) {
  timedOut_ = true;
  state_ = State::failed;
  killAndReap();
  std::string line = commandLine();
  zavLogError("ipstream::wait()", 1, 1, __LINE__, 2, {line.c_str(), "timed out", what});
}

void ipstream::killAndReap() {
  if (child_ && !child_->reaped()) child_->killGroup();
  closeFd(pidFd_);
}
