// UiQueue: how the install engine's worker threads reach the front end. They
// post UiMessages (status and percent texts, the diskette prompt, the end of
// the work); the front end's modal loop polls wakeFd() beside its own input
// and takes them on its own thread. The queue is owned by whoever runs the
// work (the engine), the front end only borrows it for one window.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "platform/unique_fd.h"

namespace zav::install {

// The numbers are the installer's private window messages; status and
// percent updates are the posted window-text updates.
enum class UiMessageKind {
  kClose = 4097,     // UM_CLOSE: the work is over; close with the current result
  kNeedDisk = 4098,  // UM_NEED_DISK: open the diskette prompt (fields below)
  kDiskFull = 4099,  // UM_DISK_FULL: show 937 titled 936 (OK, error), result 4616, close
  kStatusText = 1,   // set the progress window's status line [301] to `text`
  kPercentText = 2,  // set the progress window's percent line [302] to `text`
};

struct UiMessage {
  UiMessageKind kind = UiMessageKind::kClose;
  // kStatusText, kPercentText: the whole line, already formatted
  // ("Copying A:\PROG.EXE to C:\KORVAL", "40% Done").
  // kNeedDisk: the prompt text, already formatted from string 910 with the
  // diskette's label (or its index when it has none).
  std::string text;
  // kNeedDisk only:
  int disk_index = 0;          // 1..16
  std::string source_path;     // the full source path that was not found
  std::string current_source;  // the source directory now ("" -> show "A:\")

  static UiMessage close() { return make(UiMessageKind::kClose, ""); }
  static UiMessage diskFull() { return make(UiMessageKind::kDiskFull, ""); }
  static UiMessage status(std::string text) { return make(UiMessageKind::kStatusText, std::move(text)); }
  static UiMessage percent(std::string text) { return make(UiMessageKind::kPercentText, std::move(text)); }
  static UiMessage needDisk(std::string prompt, int disk, std::string source_path, std::string current) {
    UiMessage m = make(UiMessageKind::kNeedDisk, std::move(prompt));
    m.disk_index = disk;
    m.source_path = std::move(source_path);
    m.current_source = std::move(current);
    return m;
  }

 private:
  static UiMessage make(UiMessageKind kind, std::string text) {
    UiMessage m;
    m.kind = kind;
    m.text = std::move(text);
    return m;
  }
};

// A bounded, thread-safe queue of UiMessages. Any thread may post; one
// front-end loop takes. A post wakes the loop through wakeFd(), which stays
// readable while the queue is not empty (and until tryPop has found it
// empty), so poll() on it together with the terminal's input, no longer
// than sleepLimitMs(), and take messages until tryPop() gives none.
//
// Status and percent texts wake the loop at most once in kTextWakeInterval:
// a copy of thousands of small files posts a text for each, and waking the
// front end for every one would cost more than the copy. A text posted
// sooner waits for the loop's next look, which sleepLimitMs() keeps within
// the interval. Every other message wakes the loop at once.
class UiQueue {
 public:
  static constexpr size_t kCapacity = 256;
  static constexpr std::chrono::milliseconds kTextWakeInterval{5};
  // `text_wake_interval`: other than kTextWakeInterval for tests only.
  explicit UiQueue(std::chrono::milliseconds text_wake_interval = kTextWakeInterval);
  UiQueue(const UiQueue&) = delete;
  UiQueue& operator=(const UiQueue&) = delete;

  // Adds `m`; false when the queue is full (the window's queue did not
  // accept the post).
  bool tryPost(UiMessage m);
  // Posts, retrying every 50 ms until accepted.
  void post(UiMessage m);
  // The oldest message, or nothing when the queue is empty. Never blocks.
  std::optional<UiMessage> tryPop();
  bool empty() const;
  // Waits at most `timeout_ms` (negative: for ever) for a message and takes it.
  std::optional<UiMessage> pop(int timeout_ms);
  // Readable (POLLIN) while at least one message waits, except for texts
  // posted within kTextWakeInterval of the last wake-up.
  int wakeFd() const { return read_end_.get(); }
  // How long (ms) a reader may sleep on wakeFd() before it looks again:
  // 0 while messages wait, the time until a text posted without a wake-up
  // is due, or -1 (as long as it likes).
  int sleepLimitMs() const;

 private:
  mutable std::mutex mutex_;
  std::deque<UiMessage> messages_;
  const std::chrono::milliseconds text_wake_interval_;
  // Texts posted before then do not wake the reader (it looks by then).
  std::chrono::steady_clock::time_point quiet_until_{};
  platform::UniqueFd read_end_;  // a pipe holding one byte per queued message
  platform::UniqueFd write_end_;
};

}  // namespace zav::install
