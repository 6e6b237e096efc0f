// zavh_startup_progress.h - tells the people and the service manager waiting
// for the agent how far its start-up discovery got: a line on standard error
// ("zavhagnt: discovering: 300 of 1000 systems") at most every few seconds,
// and the same text as the service manager's STATUS with a request for more
// start-up time (EXTEND_TIMEOUT_USEC), so a large inventory that keeps
// making progress is not killed by the start-up time limit.
//
// The object borrows the notifier and the stream; both must outlive it.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "platform/service_notify.h"

class ZAV_StartupProgress {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // How often a line is written, and the start-up time each report asks
  // for: several reports' worth, so one slow system does not end the start.
  static constexpr std::chrono::seconds kEvery{3};
  static constexpr std::chrono::seconds kExtension{60};

  ZAV_StartupProgress(const char* program, const zav::platform::ServiceNotify& manager, std::FILE* out,
                      Clock clock = std::chrono::steady_clock::now);

  // One step (see ZAV_KorvalentManager::Progress). Reports the first step,
  // the last one and otherwise at most one every kEvery.
  void operator()(size_t done, size_t total);
  // From here on nothing is reported (the start-up is over; later refreshes
  // of the inventory are not a start-up).
  void finish() { finished_ = true; }

  // "discovering: DONE of TOTAL systems".
  static std::string text(size_t done, size_t total);

 private:
  const char* program_;
  const zav::platform::ServiceNotify& manager_;
  std::FILE* out_;
  Clock clock_;
  std::chrono::steady_clock::time_point last_{};
  bool reported_ = false;
  bool finished_ = false;
};
