// ChildProcess: a program started with its standard output captured.
//
// The child gets standard input and standard error on /dev/null (or standard
// error on a second pipe, when asked) and standard output on a pipe whose read end the parent owns; it runs in its own process
// group with default signal dispositions and an empty signal mask, and
// inherits no descriptor but 0, 1 and 2. Arguments go straight to the program
// (looked up in PATH), never through a shell. The caller's own standard
// streams are never touched.
//
// The object owns the pipe's read end and the child until it is reaped: a
// ChildProcess destroyed while its child runs kills the child's process group
// and reaps it, so no child outlives its owner unnoticed.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "platform/status.h"
#include "platform/unique_fd.h"

namespace zav::platform {

// How a child ended, from waitpid's status word.
struct ExitStatus {
  int raw = 0;
  bool exited() const;
  int code() const;  // REQUIRES: exited()
  bool signaled() const;
  int signal() const;  // REQUIRES: signaled()
  bool success() const { return exited() && code() == 0; }
  std::string describe() const;  // "exit 3", "signal 9"
};

class ChildProcess {
 public:
  // Starts argv[0] with arguments argv[1..]. REQUIRES: !argv.empty(). With
  // `captureError` the child's standard error is a second pipe (errorFd())
  // instead of /dev/null; the caller must keep reading it.
  static Result<ChildProcess> start(const std::vector<std::string>& argv, bool captureError = false);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  // The read end of the child's standard output (close-on-exec, blocking).
  int outputFd() const { return output_.get(); }
  // The read end of the child's standard error when captured, else -1.
  int errorFd() const { return error_.get(); }
  // Closes the standard-error pipe (at its end, or when no longer wanted).
  void closeError() { error_.reset(); }
  // A new process descriptor of the child: readable once it has ended, so a
  // poll can wait for its end beside other descriptors. Invalid where the
  // kernel has none (before Linux 5.3) or the child is reaped.
  UniqueFd processFd() const;

  // Timeouts below: a negative one means no limit.

  // Reads what the child has written, waiting at most `timeout` for the first
  // byte: the count read, 0 at end of output, ETIMEDOUT when nothing came.
  Result<size_t> read(char* buf, size_t count, std::chrono::milliseconds timeout);

  // Waits at most `timeout` for the child to end and reaps it; ETIMEDOUT when
  // it still runs. Once reaped, returns the same status again.
  Result<ExitStatus> wait(std::chrono::milliseconds timeout);

  // Sends SIGKILL to the child's whole process group and reaps the child.
  ExitStatus killGroup();

  bool reaped() const { return reaped_; }

 private:
  ChildProcess(pid_t pid, UniqueFd output, UniqueFd error)
      : pid_(pid), output_(std::move(output)), error_(std::move(error)) {}
  pid_t pid_ = -1;
  UniqueFd output_;
  UniqueFd error_;
  bool reaped_ = false;
  ExitStatus status_;
};

// What runCapture saw.
struct CapturedRun {
  ExitStatus status;
  std::string output;
  bool timed_out = false;  // the child was killed because it ran too long
};

// Starts a program, collects all it writes on standard output and reaps it.
// A child still running (or still writing) after `timeout` has its process
// group killed; what it wrote until then is kept. `max_output` bytes are
// kept at most; the rest is read and dropped so the child is never stuck.
Result<CapturedRun> runCapture(const std::vector<std::string>& argv,
                               std::chrono::milliseconds timeout,
                               size_t max_output = 16 * 1024 * 1024);

// Runs a program on this process's own standard streams and in its process
// group (a terminal's Ctrl-C reaches both), and waits for its end: for a
// program that stands in for the one it starts. argv[0] is looked up in PATH.
// A program that cannot be started gives the errno posix_spawnp returned.
Result<ExitStatus> runAttached(const std::vector<std::string>& argv);

}  // namespace zav::platform
