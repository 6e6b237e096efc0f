// Termination signals (SIGTERM, SIGINT, SIGHUP, and SIGQUIT for a program
// that asks for it) taken on the main loop: the
// handler only writes the signal's number into a non-blocking pipe, and the
// loop polls the read end and calls take(). No program logic ever runs inside
// the handler, and it works whichever thread the kernel picks to deliver.
//
// One TerminationSignals may exist at a time (the handler is process-wide);
// destroying it restores the previous dispositions and closes the pipe.
#pragma once

#include <signal.h>

#include <array>
#include <chrono>

#include "platform/status.h"
#include "platform/unique_fd.h"

namespace zav::platform {

// Ignores SIGPIPE for the whole process, so a write to a peer that has gone
// fails with EPIPE instead of ending the program. Children started by
// ChildProcess get the default disposition back.
void ignoreSigpipe();

class TerminationSignals {
 public:
  // Whether SIGQUIT (Ctrl+\ in a terminal: its break key) stops the program
  // too, instead of ending it with a core dump.
  enum Quit { kWithoutQuit, kWithQuit };
  // Installs the handlers. EBUSY when another TerminationSignals exists.
  static Result<TerminationSignals> install(Quit quit = kWithoutQuit);

  TerminationSignals(TerminationSignals&& other) noexcept;
  TerminationSignals& operator=(TerminationSignals&&) = delete;
  ~TerminationSignals();

  // Readable (POLLIN) once a termination signal has arrived.
  int fd() const { return read_end_.get(); }

  // The number of a signal that arrived, 0 when none is pending. Never blocks.
  int take();

 private:
  TerminationSignals(UniqueFd read_end, std::array<struct sigaction, 4> previous, size_t count)
      : read_end_(std::move(read_end)), previous_(previous), count_(count) {}
  UniqueFd read_end_;
  std::array<struct sigaction, 4> previous_{};
  size_t count_ = 0;  // how many of the signals were taken
  bool owner_ = true;
};

// Waits that a termination signal must be able to cut short (the start-up of
// a program, before its main loop watches the signal itself) watch one
// process-wide descriptor: once it is readable they stop early. The
// descriptor is only looked at, never read, so the main loop still takes the
// signal afterwards. -1 (the default) watches nothing.
void setInterruptFd(int fd);
int interruptFd();
// True when the watched descriptor is readable now.
bool interruptRequested();
// Sleeps scaled(duration) (ZAV_TIME_SCALE applies), or until the watched
// descriptor becomes readable: false then.
bool interruptibleScaledSleep(std::chrono::milliseconds duration);

}  // namespace zav::platform
