// zavhpstr.h - ipstream: reads what a started program writes on its standard
// output, and collects its exit code.
//
// The bytes come from a ZAV_ByteSource. For a real program that source is the
// read end of a pipe whose write end is the child's standard output; tests and
// fuzzers hand in a ZAV_StringSource instead, so every reader built on
// ipstream can be driven from plain strings.
//
// A program that hangs must never stop the single-threaded agent for good:
// reading gives up after an idle limit (no output for ZAV_KV_IDLE_LIMIT
// seconds, default 60), `wait` gives up an exit wait (ZAV_KV_EXIT_WAIT
// seconds after the end of output, default 10), and the whole run is bounded
// too (ZAV_KV_RUN_LIMIT seconds, default 600, and kMaxOutput bytes), so a
// program that never stops writing cannot hold the agent either. On expiry the
// program's whole process group is killed and reaped, the run counts as failed
// (`wait` gives -1) and one error record names the program, its arguments and
// "timed out".
//
// The first lines of the program's standard error are kept (errorText(),
// bounded; the rest is read and dropped) so a failure can say what the program
// said. While a termination signal is watched (platform::setInterruptFd), a
// signal ends the run at once the same way, without an error record.
//
// Ownership: the stream owns the read end of the pipe and the child until it
// is reaped. `wait` reads and drops what is left of the output before waiting,
// so a program that was asked for one record never blocks on a full pipe.
// Destroying a stream whose program was not waited for kills and reaps it.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/child_process.h"
#include "platform/unique_fd.h"

// Where a reader's bytes come from.
class ZAV_ByteSource {
 public:
  virtual ~ZAV_ByteSource() = default;
  // Reads at most `size` bytes into `buffer`. Result: the number read (> 0),
  // 0 at the end of the output, -1 when reading failed or gave up.
  virtual long readSome(char* buffer, std::size_t size) = 0;
};

// Bytes of a string, handed out at most `chunk` at a time (0: all at once).
class ZAV_StringSource : public ZAV_ByteSource {
 public:
  explicit ZAV_StringSource(std::string data, std::size_t chunk = 0);
  long readSome(char* buffer, std::size_t size) override;

 private:
  std::string data_;
  std::size_t pos_ = 0;
  std::size_t chunk_;
};

// The two time limits for a product program, in seconds.
struct ZAV_ProgramLimits {
  double idleSeconds = 60.0;     // longest stretch without output
  double exitWaitSeconds = 10.0; // longest wait for the exit after the output ended
  double runSeconds = 600.0;     // longest whole run

  // The defaults, overridden by ZAV_KV_IDLE_LIMIT, ZAV_KV_EXIT_WAIT and
  // ZAV_KV_RUN_LIMIT (seconds, fractions allowed, at most 1e6; a value that
  // is not a positive number is ignored).
  static ZAV_ProgramLimits fromEnvironment();
};

class ipstream {
 public:
  // The empty argument vector: the program alone, no arguments.
  static const char* const noargs[];

  // Starts `program`, searched along PATH, with `argv` (argv[0] is the program
  // name again, the vector ends with a null pointer; each element reaches the
  // program as one argument, never through a shell). The child's standard
  // output is the stream, its standard error /dev/null, it runs in a process
  // group of its own. A failed start leaves the stream failed: every read fails
  // at once and `wait` gives -1.
  ipstream(const char* program, const char* const argv[] = noargs);
  // The same with the arguments after the program name as strings.
  ipstream(const std::string& program, const std::vector<std::string>& args);
  // A stream over any byte source; `wait` gives `exitCode`.
  explicit ipstream(std::unique_ptr<ZAV_ByteSource> source, int exitCode = 0);
  virtual ~ipstream();

  ipstream(const ipstream&) = delete;
  ipstream& operator=(const ipstream&) = delete;

  // Reads and drops the rest of the output, then waits for the program's end.
  // Result: its exit code; -1 when it never started, was killed by a signal,
  // or timed out (it is then killed with its process group and reaped).
  // A second call gives the same result.
  int wait();

  bool good() const { return state_ == State::good; }
  // True when the program could not be started (or the source failed).
  bool fail() const { return state_ == State::failed; }
  // True when a time limit expired and the program was killed.
  bool timedOut() const { return timedOut_; }
  // True when a watched termination signal ended the run.
  bool interrupted() const { return interrupted_; }
  // The first lines the program wrote on its standard error, at most
  // kMaxErrorText bytes, line ends as written.
  const std::string& errorText() const { return errorText_; }
  // What went wrong with the run, for messages: "exit 98", "timed out (no
  // output)", ..., followed by ": " and the first line of errorText() when
  // there is one. REQUIRES: wait() was called.
  std::string failureText() const;
  // The program and its arguments as one line, for messages.
  std::string commandLine() const;

  std::string program;  // program name given to the constructor
  pid_t pid = -1;       // process id of the started program, -1 when not started
  int readEnd = -1;     // read end of the pipe (owned by the child object), -1 for other sources
  int writeEnd = -1;    // write end: closed in the parent once the child runs

 protected:
  // Reads the next whitespace-delimited token into `word`, skipping leading
  // white space. A token longer than kMaxToken keeps its first kMaxToken bytes;
  // the rest is read and dropped. Result: false when no token is left (end of
  // output or failure); the stream is then no longer good.
  bool readWord(std::string& word);

  static constexpr std::size_t kMaxToken = 64 * 1024;
  static constexpr std::size_t kMaxOutput = 256u * 1024 * 1024;
  static constexpr std::size_t kMaxErrorText = 512;

 private:
  enum class State { good, ended, failed };

  void start(const std::vector<std::string>& argv);
  int nextByte();
  bool refill();
  bool refillFromProgram();
  bool waitForExit();
  int pollProgram(pollfd* fds, std::chrono::steady_clock::time_point deadline);
  void keepError();
  void interrupt();
  void giveUp(const char* what);
  void killAndReap();
  void reapNow();

  std::vector<std::string> args_;  // arguments after the program name
  std::unique_ptr<ZAV_ByteSource> source_;
  std::vector<char> buffer_;
  std::size_t bufPos_ = 0;
  std::size_t bufLen_ = 0;
  State state_ = State::failed;
  std::optional<zav::platform::ChildProcess> child_;
  zav::platform::UniqueFd pidFd_;  // process descriptor of the child: its end is pollable
  bool exited_ = false;   // the child has ended (pidfd readable)
  std::chrono::steady_clock::time_point outputEndBy_;  // once it has ended: the output must end by then
  std::chrono::steady_clock::time_point runEndBy_;  // the whole run must end by then
  std::size_t outputRead_ = 0;
  std::string errorText_;
  std::string gaveUp_;    // why the run was given up, empty when it was not
  bool timedOut_ = false;
  bool interrupted_ = false;
  int exitCode_ = -1;
  bool waited_ = false;
  ZAV_ProgramLimits limits_;

};
