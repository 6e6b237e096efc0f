// zavhpstr.cpp - ipstream: program start, bounded reading, bounded wait.
#include "kvagent/zavhpstr.h"

#include <poll.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "platform/clock.h"
#include "platform/env_setting.h"
#include "platform/syscalls.h"
#include "platform/termination_signals.h"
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

// At most about seventeen minutes a poll: deadlines are looked at again then.
int millisUntil(Clock::time_point deadline) {
  return zav::platform::millisUntil(deadline, std::chrono::milliseconds(1000000));
}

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
  limits.runSeconds = positiveSeconds("ZAV_KV_RUN_LIMIT", limits.runSeconds);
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
  if (zav::platform::interruptRequested()) {  // the program is stopping: start nothing more
    interrupted_ = true;
    gaveUp_ = "not started: the program is stopping";
    return;
  }
  auto child = zav::platform::ChildProcess::start(argv, true);
  if (!child.ok()) return;  // no pipe or no program: stays failed
  child_.emplace(std::move(*child));
  runEndBy_ = after(limits_.runSeconds);
  pid = child_->pid();
  readEnd = child_->outputFd();
  pidFd_ = child_->processFd();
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

// One poll of the program's descriptors: its output (fds[0]), its standard
// error, its end and the watched termination signal. The error text is kept
// and the end noted here; the result is poll's, or -1 after a termination
// signal (the run is then over).
int ipstream::pollProgram(pollfd* fds, Clock::time_point deadline) {
  fds[1] = {child_->errorFd(), POLLIN, 0};
  fds[2] = {exited_ ? -1 : pidFd_.get(), POLLIN, 0};
  fds[3] = {zav::platform::interruptFd(), POLLIN, 0};
  int n = zav::platform::sys().poll(fds, 4, millisUntil(deadline));
  if (n <= 0) return n;
  if ((fds[3].revents & POLLIN) != 0) {
    interrupt();
    return -1;
  }
  if (fds[1].revents != 0) keepError();
  if (fds[2].revents != 0) {
    exited_ = true;
    outputEndBy_ = after(limits_.exitWaitSeconds);
  }
  return n;
}

// Keeps the first kMaxErrorText bytes of the program's standard error and
// drops the rest, so the program never blocks on it.
void ipstream::keepError() {
  char chunk[4096];
  ssize_t got = zav::platform::sys().read(child_->errorFd(), chunk, sizeof chunk);
  if (got > 0) {
    const std::size_t room = kMaxErrorText - std::min(kMaxErrorText, errorText_.size());
    errorText_.append(chunk, std::min(room, static_cast<std::size_t>(got)));
  } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
    child_->closeError();
  }
}

// Waits for output no longer than the idle limit; once the program has ended,
// what is left must arrive within the exit wait (a descendant that keeps the
// pipe open must not hold the agent). The whole run and the amount read are
// bounded as well.
bool ipstream::refillFromProgram() {
  const Clock::time_point idleEnd = after(limits_.idleSeconds);
  for (;;) {
    Clock::time_point deadline = std::min(idleEnd, runEndBy_);
    if (exited_) deadline = std::min(deadline, outputEndBy_);
    if (Clock::now() >= deadline) {
      giveUp(Clock::now() >= runEndBy_ ? "ran too long" : "no output");
      return false;
    }
    pollfd fds[4] = {{readEnd, POLLIN, 0}};
    int n = pollProgram(fds, deadline);
    if (n < 0) {
      if (interrupted_) return false;
      if (errno == EINTR) continue;
      state_ = State::failed;
      return false;
    }
    if (fds[0].revents == 0) continue;
    ssize_t got = zav::platform::sys().read(readEnd, buffer_.data(), buffer_.size());
    if (got > 0) {
      outputRead_ += static_cast<std::size_t>(got);
      if (outputRead_ > kMaxOutput) {
        giveUp("too much output");
        return false;
      }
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
  if (timedOut_ || interrupted_ || !waitForExit()) return exitCode_;
  reapNow();
  return exitCode_;
}

// True when the program ended within the exit wait; otherwise it is killed.
bool ipstream::waitForExit() {
  Clock::time_point deadline = std::min(after(limits_.exitWaitSeconds), runEndBy_);
  if (!pidFd_) {
    // No process descriptor: the child object looks at the child now and then.
    child_->closeError();
    if (child_->wait(std::chrono::milliseconds(millisUntil(deadline))).ok()) return true;
  } else {
    while (!exited_ && Clock::now() < deadline) {
      pollfd fds[4] = {{-1, 0, 0}};
      if (pollProgram(fds, deadline) < 0 && (interrupted_ || errno != EINTR)) break;
    }
    if (interrupted_) return false;
    if (exited_) {
      // What it wrote last on its standard error is there by now, unless a
      // descendant still holds the pipe: take what is there, never wait.
      for (pollfd p{child_->errorFd(), POLLIN, 0}; p.fd >= 0 && zav::platform::sys().poll(&p, 1, 0) > 0; p.fd = child_->errorFd()) {
        keepError();
      }
      child_->closeError();
      return true;
    }
  }
  giveUp("no exit");
  return false;
}

// REQUIRES: the child has ended. A program killed by a signal gives -1.
void ipstream::reapNow() {
  auto status = child_->wait(std::chrono::milliseconds(0));
  if (status.ok() && status->exited()) exitCode_ = status->code();
  pidFd_.reset();
}

void ipstream::interrupt() {
  interrupted_ = true;
  state_ = State::failed;
  gaveUp_ = "ended by a termination signal";
  killAndReap();
}

std::string ipstream::failureText() const {
  std::string text = !gaveUp_.empty() ? gaveUp_
                     : exitCode_ >= 0 ? "exit " + std::to_string(exitCode_)
                     : fail() && pid < 0 ? "could not be started"
                                        : "ended by a signal";
  std::string first = errorText_.substr(0, errorText_.find('\n'));
  if (!first.empty()) text += ": " + first;
  return text;
}

void ipstream::giveUp(const char* what) {
  timedOut_ = true;
  state_ = State::failed;
  gaveUp_ = std::string("timed out (") + what + ")";
  killAndReap();
  std::string line = commandLine();
  zavLogError("ipstream::wait()", 1, 1, __LINE__, 2, {line.c_str(), "timed out", what});
}

void ipstream::killAndReap() {
  if (child_ && !child_->reaped()) child_->killGroup();
  pidFd_.reset();
}
