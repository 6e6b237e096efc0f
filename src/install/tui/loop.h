// TuiLoop: the window loop on the main thread. It keeps the
// stack of open dialogs (the top one gets the keys), waits in poll() on the
// terminal, the resize notice, the queue of posted work and any descriptor
// a caller watches, and redraws at most once every 50 ms however much
// changed, so a fast copy posting texts never floods the terminal.
//
// post() is the only member other threads may call. Dialogs given to
// runModal() and open() are borrowed: they must outlive their time on the
// stack.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "install/tui/dialog.h"
#include "install/tui/terminal.h"
#include "platform/unique_fd.h"

namespace zav::tui {

class TuiLoop {
 public:
  static constexpr std::chrono::milliseconds kRedrawInterval{50};

  explicit TuiLoop(TuiTerminal& term);

  // Shows `dialog` on top and runs the loop until it has ended; returns its
  // result. May be called from inside a handler (nested windows).
  int runModal(TuiDialog& dialog);
  // Shows `dialog` on top without waiting (a modeless window); close() takes
  // it away again.
  void open(TuiDialog& dialog);
  void close(TuiDialog& dialog);

  // Runs `work` on the loop's thread soon. Thread-safe.
  void post(std::function<void()> work);
  // Calls `ready` on the loop's thread whenever `fd` is readable. With
  // `sleep_limit` (ms the loop may sleep before `ready` must run anyway: 0
  // now, -1 no limit; UiQueue::sleepLimitMs) it is also called when that
  // time has come.
  void watch(int fd, std::function<void()> ready, std::function<int()> sleep_limit = {});
  void unwatch(int fd);

  // Draws the screen now, whatever the interval (a window that must be
  // seen before the caller goes on).
  void drawNow();
  // Something changed: redraw within the redraw interval.
  void invalidate() { dirty_ = true; }
  TuiTerminal& terminal() { return term_; }
  // How many times the screen was drawn (tests of the coalescing).
  long draws() const { return draws_; }

 private:
  void step();
  void handleInput();
  void runPosted();
  void redrawIfDue();
  TuiTerminal& term_;
  std::vector<TuiDialog*> stack_;
  platform::UniqueFd wake_read_, wake_write_;
  std::mutex mutex_;
  std::deque<std::function<void()>> posted_;
  struct Watch {
    int fd;
    std::function<void()> ready;
    std::function<int()> sleep_limit;
  };
  std::vector<Watch> watches_;
  bool dirty_ = true;
  std::chrono::steady_clock::time_point last_draw_{};
  long draws_ = 0;
};

}  // namespace zav::tui
