/*
 * Spawns a program with posix_spawnp so that its standard output (and standard error, when asked)
 * arrives on close-on-exec pipes, then lets the owner read with a deadline, wait for the child's
 * end, or kill its process group. start() makes the pipes, moves their ends above descriptor 2,
 * fills a SpawnSetup through prepare(), spawns, and then drops the parent's write ends.
 * ChildProcess keeps pid_, reaped_ and status_ together: once the child is reaped, wait() and
 * killGroup() return the stored status, and the destructor or a move-assignment kills any unreaped
 * child. runCapture() chains start, reads until end of output or the deadline, waits, and calls
 * killGroup on timeout.
 */
#include "platform/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>

#include "platform/clock.h"
#include "platform/file_io.h"
#include "platform/syscalls.h"

// The process's own environment, passed unchanged to every spawned child.
extern char** environ;

namespace zav::platform {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// These decode the waitpid status word with the standard macros; code() means something only when
// exited() holds, and signal() only when signaled() holds.
bool ExitStatus::exited() const { return WIFEXITED(raw); }
int ExitStatus::code() const { return WEXITSTATUS(raw); }
bool ExitStatus::signaled() const { return WIFSIGNALED(raw); }
int ExitStatus::signal() const { return WTERMSIG(raw); }

// Any other status word falls through to its raw number; raw 0 decodes as exited with code 0, so
// it reads "exit 0".
std::string ExitStatus::describe() const {
  if (exited()) return "exit " + std::to_string(code());
  if (signaled()) return "signal " + std::to_string(signal());
  return "status " + std::to_string(raw);
}

namespace {

// File actions and attributes, destroyed on every path out of start().
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// A descriptor numbered 0..2 (possible when the caller closed a standard
// stream) would be clobbered by the child's own redirections; move it up.
Status keepAboveStdio(UniqueFd& fd) {
  if (fd.get() > 2) return {};
  // F_DUPFD_CLOEXEC returns the lowest free descriptor of at least 3, still close-on-exec, and
  // reset() closes the low original. A pipe end that landed on 1 therefore cannot be overwritten
  // by the child's dup2 onto 1.
  int moved = sys().fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
  if (moved < 0) return Status::sysError("fcntl", "F_DUPFD_CLOEXEC", errno);
  fd.reset(moved);
  return {};
}

// File actions run in the child in the order they were added. Standard input is opened on
// /dev/null, then the pipe's write end is duplicated onto 1; error_write_end is -1 when standard
// error is not captured, and 2 then goes to /dev/null.
Status prepare(SpawnSetup& s, int output_write_end, int error_write_end) {
  int rc = posix_spawn_file_actions_addopen(&s.actions, 0, "/dev/null", O_RDONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&s.actions, output_write_end, 1);
  if (rc == 0 && error_write_end >= 0) rc = posix_spawn_file_actions_adddup2(&s.actions, error_write_end, 2);
  if (rc == 0 && error_write_end < 0) rc = posix_spawn_file_actions_addopen(&s.actions, 2, "/dev/null", O_WRONLY, 0);
#if defined(__GLIBC__) && __GLIBC_PREREQ(2, 34)
  // Our own descriptors are all close-on-exec; this also covers any a library
  // opened without it.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&s.actions, 3);
#endif
  if (rc != 0) return Status::sysError("posix_spawn_file_actions", "stdio", rc);

  // The child gets a new process group whose id is its own pid (setpgroup 0), every signal reset
  // to its default disposition, and an empty mask. killGroup() relies on that group id.
  sigset_t all;
  sigset_t none;
  sigfillset(&all);
  sigemptyset(&none);
  short flags = POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  rc = posix_spawnattr_setflags(&s.attr, flags);
  if (rc == 0) rc = posix_spawnattr_setpgroup(&s.attr, 0);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&s.attr, &all);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&s.attr, &none);
  if (rc != 0) return Status::sysError("posix_spawnattr", "flags", rc);
  return {};
}

// A negative timeout means no limit: a deadline a century away.
Clock::time_point deadlineAfter(milliseconds timeout) {
  // Adding the century still stays within steady_clock's range, and millisUntil caps each poll at
  // kLongestPoll.
  if (timeout.count() < 0) return Clock::now() + std::chrono::hours(24 * 365 * 100);
  return Clock::now() + timeout;
}

}  // namespace

Result<ChildProcess> ChildProcess::start(const std::vector<std::string>& argv, bool captureError) {
  assert(!argv.empty());
  int ends[2];
  // Both ends are close-on-exec; only the dup2 copy on descriptor 1 survives into the child,
  // because dup2 clears the flag on the copy. Early returns close the ends already wrapped.
  if (sys().pipe2(ends, O_CLOEXEC) != 0) return Status::sysError("pipe2", argv[0], errno);
  UniqueFd read_end(ends[0]);
  UniqueFd write_end(ends[1]);
  if (Status s = keepAboveStdio(read_end); !s.ok()) return s;
  if (Status s = keepAboveStdio(write_end); !s.ok()) return s;
  UniqueFd error_read;
  UniqueFd error_write;
  if (captureError) {
    if (sys().pipe2(ends, O_CLOEXEC) != 0) return Status::sysError("pipe2", argv[0], errno);
    error_read.reset(ends[0]);
    error_write.reset(ends[1]);
    if (Status s = keepAboveStdio(error_read); !s.ok()) return s;
    if (Status s = keepAboveStdio(error_write); !s.ok()) return s;
  }

  // Declared after the pipes, so on every return below it is destroyed first and its actions and
  // attributes are released.
  SpawnSetup setup;
  if (Status s = prepare(setup, write_end.get(), error_write.get()); !s.ok()) return s;
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid = -1;
  int rc = sys().posix_spawnp(&pid, args[0], &setup.actions, &setup.attr, args.data(), environ);
  // posix_spawnp returns an errno value instead of setting errno, so rc is what gets reported.
  if (rc != 0) return Status::sysError("posix_spawnp", argv[0], rc);
  // Our copy of the write end must go, or we would never see end of output.
  write_end.reset();
  error_write.reset();
  return ChildProcess(pid, std::move(read_end), std::move(error_read));
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_),
      output_(std::move(other.output_)),
      error_(std::move(other.error_)),
      reaped_(other.reaped_),
      status_(other.status_) {
  // The moved-from object gets pid -1, so its destructor no longer kills the child that this
  // object now owns.
  other.pid_ = -1;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // The child held here is killed and reaped before it is overwritten, so it is never dropped
    // while unreaped.
    if (pid_ > 0 && !reaped_) killGroup();
    pid_ = other.pid_;
    output_ = std::move(other.output_);
    error_ = std::move(other.error_);
    reaped_ = other.reaped_;
    status_ = other.status_;
    other.pid_ = -1;
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !reaped_) killGroup();
}

// poll restarts on EINTR with the time left recomputed from a fixed deadline, so signals never
// lengthen the total wait. A closed write end also counts as readable and leads to a read of 0.
Result<size_t> ChildProcess::read(char* buf, size_t count, milliseconds timeout) {
  const auto deadline = deadlineAfter(timeout);
  for (;;) {
    struct pollfd p = {output_.get(), POLLIN, 0};
    int n = sys().poll(&p, 1, millisUntil(deadline));
    if (n > 0) break;
    if (n == 0) return Status::error(ETIMEDOUT, "no output from pid " + std::to_string(pid_));
    if (errno != EINTR) return Status::sysError("poll", "child output", errno);
  }
  return readSome(output_.get(), buf, count, "child output");
}

UniqueFd ChildProcess::processFd() const {
  // pidfd_open needs a live, unreaped pid; when it fails the result is -1, an invalid descriptor.
  return UniqueFd(reaped_ || pid_ <= 0 ? -1 : sys().pidfd_open(pid_, 0));
}

Result<ExitStatus> ChildProcess::wait(milliseconds timeout) {
  if (reaped_) return status_;
  const auto deadline = deadlineAfter(timeout);
  // A process descriptor wakes us the moment the child ends; where the
  // kernel has none, poll the child with a short backing-off sleep.
  UniqueFd pidfd = processFd();
  // Fallback sleeps grow 1, 2, 4, 8, 16 ms and then stay at 20, each cut to the time left plus 1.
  // With 3 ms left and step 8, the sleep is 4 ms.
  auto step = milliseconds(1);
  for (;;) {
    int raw = 0;
    // waitpid runs before the deadline test, so a child that ended just as the deadline passed is
    // still reaped instead of being reported as timed out.
    pid_t r = sys().waitpid(pid_, &raw, WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      status_.raw = raw;
      return status_;
    }
    if (r < 0 && errno != EINTR) return Status::sysError("waitpid", std::to_string(pid_), errno);
    if (r == 0 && Clock::now() >= deadline) {
      return Status::error(ETIMEDOUT, "pid " + std::to_string(pid_) + " still runs");
    }
    if (pidfd.valid()) {
      struct pollfd p = {pidfd.get(), POLLIN, 0};
      // The poll's outcome is ignored: whether it woke, timed out or was interrupted, the next
      // waitpid decides.
      sys().poll(&p, 1, millisUntil(deadline));
    } else {
      sys().sleep(std::min<milliseconds>(step, milliseconds(millisUntil(deadline) + 1)));
      step = std::min(step * 2, milliseconds(20));
    }
  }
}

ExitStatus ChildProcess::killGroup() {
  if (reaped_ || pid_ <= 0) return status_;
  // The child is not reaped, so neither its pid nor its group id can have
  // been reused yet.
  sys().kill(-pid_, SIGKILL);
  sys().kill(pid_, SIGKILL);  // in case it left its group
  int raw = 0;
  // SIGKILL cannot be caught, so this blocking wait returns once the child dies; EINTR is retried.
  while (sys().waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
  status_.raw = raw;
  return status_;
}

Result<CapturedRun> runCapture(const std::vector<std::string>& argv, milliseconds timeout,
                               size_t max_output) {
  Result<ChildProcess> child = ChildProcess::start(argv);
  if (!child.ok()) return child.status();
  // One deadline covers both reading and waiting, so the whole run is bounded by timeout and not
  // by twice it.
  const auto deadline = deadlineAfter(timeout);
  CapturedRun run;
  std::string buf(64 * 1024, '\0');  // a whole pipe's worth per read
  for (;;) {
    Result<size_t> n = child->read(buf.data(), buf.size(), milliseconds(millisUntil(deadline)));
    if (!n.ok()) {
      if (n.err() != ETIMEDOUT) return n.status();
      run.timed_out = true;
      break;
    }
    if (*n == 0) break;
    // Bytes beyond max_output are read and dropped, so the child never blocks on a full pipe. With
    // max_output 10 and 8 bytes kept, a read of 5 keeps min(5, 10 - 8) = 2; the inner min keeps
    // the subtraction from wrapping.
    size_t keep = std::min(*n, max_output - std::min(max_output, run.output.size()));
    run.output.append(buf.data(), keep);
  }
  if (!run.timed_out) {
    // Output has ended, but the child may still be running; it gets whatever is left of the same
    // deadline.
    Result<ExitStatus> status = child->wait(milliseconds(millisUntil(deadline)));
    if (status.ok()) {
      run.status = *status;
      return run;
    }
    if (status.err() != ETIMEDOUT) return status.status();
    run.timed_out = true;
  }
  // Reached on either timeout; this kills the rest of the group and reaps the child, giving the
  // SIGKILL status or an earlier exit.
  run.status = child->killGroup();
  return run;
}

Result<ExitStatus> runAttached(const std::vector<std::string>& argv) {
  assert(!argv.empty());
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  // With no file actions or attributes, the child shares this process's descriptors, process group
  // and signal setup.
  const int rc = sys().posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ);
  if (rc != 0) return Status::sysError("posix_spawnp", argv[0], rc);
  ExitStatus status;
  while (sys().waitpid(pid, &status.raw, 0) < 0) {
    if (errno != EINTR) return Status::sysError("waitpid", argv[0], errno);
  }
  return status;
}

}  // namespace zav::platform
