// drained_process.h - one of the build's programs run as a child, its standard
// output and error joined and drained on a thread, so a chatty program never
// blocks on a full pipe and a test can read all it printed. Owns the child
// (its process group is killed if it still runs when the object goes) and
// the drain thread.
#pragma once

#include <signal.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/child_process.h"
#include "relay_fixture.h"

namespace zavtest {

class DrainedProcess {
 public:
  // Starts binDir()/`program` with `args`. The shell only joins the two
  // streams and then becomes the program (exec), so pid() and signals are the
  // program's. With `keepAtMost` > 0 only the output's newest part is kept once
  // it grows past that many bytes (for programs left to talk for a long time).
  DrainedProcess(const std::string& program, std::vector<std::string> args, size_t keepAtMost = 0)
      : keepAtMost_(keepAtMost) {
    args.insert(args.begin(), {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", binDir() + "/" + program});
    auto child = zav::platform::ChildProcess::start(args);
    EXPECT_TRUE(child.ok()) << child.status().message();
    if (!child.ok()) return;
    child_.emplace(std::move(*child));
    drain_ = std::thread([this] { drain(); });
  }
  ~DrainedProcess() {
    if (child_ && !child_->reaped()) child_->killGroup();
    if (drain_.joinable()) drain_.join();
  }
  DrainedProcess(const DrainedProcess&) = delete;
  DrainedProcess& operator=(const DrainedProcess&) = delete;

  bool started() const { return child_.has_value(); }
  pid_t pid() const { return child_ ? child_->pid() : -1; }
  void signal(int sig) {
    if (child_ && !child_->reaped()) kill(child_->pid(), sig);
  }

  // The exit code (128 + the signal when one ended it), or -1 when it did not
  // end within `limit`. Once it ended, output() holds all it wrote.
  int wait(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    if (!child_) return -1;
    auto status = child_->wait(limit);
    if (!status.ok()) return -1;
    if (drain_.joinable()) drain_.join();
    return status->exited() ? status->code() : 128 + status->signal();
  }
  // `sig` (SIGTERM unless told), then wait(limit).
  int stop(int sig = SIGTERM, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    signal(sig);
    return wait(limit);
  }

  std::string output() {
    std::lock_guard<std::mutex> g(lock_);
    return output_;
  }
  // Whether the output shows `text` within `limit`: what the program wrote
  // just before it ended may still be on its way through the drain thread.
  bool outputShows(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (output().find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

 private:
  void drain() {
    char buf[65536];
    for (;;) {
      auto n = child_->read(buf, sizeof buf, std::chrono::milliseconds(-1));
      if (!n.ok() || *n == 0) break;
      std::lock_guard<std::mutex> g(lock_);
      output_.append(buf, *n);
      if (keepAtMost_ > 0 && output_.size() > keepAtMost_) output_.erase(0, output_.size() - keepAtMost_ / 2);
    }
  }

  const size_t keepAtMost_;
  std::optional<zav::platform::ChildProcess> child_;
  std::thread drain_;
  std::mutex lock_;
  std::string output_;
};

}  // namespace zavtest
