/*
 * Each step() redraws if a redraw is due, then polls terminal input, the resize pipe, the wake
 * pipe and the watched descriptors. It sleeps until one of them is ready or a redraw or watch
 * deadline arrives, then dispatches. Other threads reach the loop only through post(), which
 * queues work under the mutex and writes a byte to the self-pipe so poll wakes. runModal nests: a
 * handler may call it again, and the inner call steps the same loop until its own dialog ends.
 */
#include "install/tui/loop.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include "platform/syscalls.h"

namespace zav::tui {

TuiLoop::TuiLoop(TuiTerminal& term) : term_(term) {
  // Both ends are non-blocking, so post() never blocks on a full pipe and runPosted() can drain
  // the pipe until it is empty.
  int fds[2];
  if (platform::sys().pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
    throw std::runtime_error("terminal windows: cannot create the wake-up pipe");
  wake_read_.reset(fds[0]);
  wake_write_.reset(fds[1]);
}

int TuiLoop::runModal(TuiDialog& dialog) {
  open(dialog);
  while (!dialog.ended()) step();
  close(dialog);
  return dialog.result();
}

void TuiLoop::open(TuiDialog& dialog) {
  dialog.fixFocus();
  stack_.push_back(&dialog);
  dirty_ = true;
}

void TuiLoop::close(TuiDialog& dialog) {
  // Removes the dialog wherever it sits on the stack, not only from the top.
  stack_.erase(std::remove(stack_.begin(), stack_.end(), &dialog), stack_.end());
  dirty_ = true;
}

void TuiLoop::post(std::function<void()> work) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    posted_.push_back(std::move(work));
  }
  const char byte = 'p';
  // A full pipe already holds a wake-up; nothing is lost.
  [[maybe_unused]] ssize_t n = platform::sys().write(wake_write_.get(), &byte, 1);
}

void TuiLoop::watch(int fd, std::function<void()> ready, std::function<int()> sleep_limit) {
  unwatch(fd);
  watches_.push_back({fd, std::move(ready), std::move(sleep_limit)});
}

void TuiLoop::unwatch(int fd) {
  watches_.erase(std::remove_if(watches_.begin(), watches_.end(),
                                [fd](const Watch& w) { return w.fd == fd; }),
                 watches_.end());
}

void TuiLoop::step() {
  redrawIfDue();
  // With nothing changed, poll may sleep without limit. With changes pending, it wakes when 50 ms
  // since the last draw have passed, e.g. 30 ms after a draw the timeout is 20.
  int timeout = -1;
  if (dirty_) {
    const auto due = last_draw_ + kRedrawInterval - std::chrono::steady_clock::now();
    timeout = static_cast<int>(
        std::max<long>(0, std::chrono::ceil<std::chrono::milliseconds>(due).count()));
  }
  std::vector<pollfd> fds{{term_.inputFd(), POLLIN, 0},
                          {term_.resizeFd(), POLLIN, 0},
                          {wake_read_.get(), POLLIN, 0}};
  const std::vector<Watch> watches = watches_;  // a handler may change the list
  for (const auto& w : watches) {
    fds.push_back({w.fd, POLLIN, 0});
    const int limit = w.sleep_limit ? w.sleep_limit() : -1;
    // The shortest non-negative sleep limit among the watches caps the timeout.
    if (limit >= 0 && (timeout < 0 || limit < timeout)) timeout = limit;
  }
  const int ready = platform::sys().poll(fds.data(), fds.size(), timeout);
  if (ready < 0 && errno != EINTR) throw std::runtime_error("terminal windows: poll failed");
  // On a timeout or EINTR, only the watches whose limit has reached 0 run.
  if (ready <= 0) {
    for (const auto& w : watches) {
      if (w.sleep_limit && w.sleep_limit() == 0) {
        w.ready();
        dirty_ = true;
      }
    }
    return;
  }
  if (fds[1].revents) {
    term_.takeResize();
    dirty_ = true;
  }
  // Posted work runs before input, and a hung-up terminal is fatal only after the resize and the
  // posted work have been handled.
  if (fds[2].revents) runPosted();
  if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL))
    throw std::runtime_error("terminal windows: the terminal has gone");
  if (fds[0].revents) handleInput();
  for (size_t i = 0; i < watches.size(); ++i) {
    // The poll entries after the first three match the copied watches index by index.
    if (fds[3 + i].revents) {
      watches[i].ready();
      dirty_ = true;
    }
  }
}

void TuiLoop::handleInput() {
  for (TuiKey key = term_.readKey(); key.code != -1; key = term_.readKey()) {
    if (!stack_.empty()) stack_.back()->key(key);
    dirty_ = true;  // after the key: a nested window may have drawn meanwhile
    // A key may have opened a nested window that already ran and closed, or
    // ended the dialog this loop serves: leave the rest for the next round.
    if (stack_.empty() || stack_.back()->ended()) break;
  }
}

void TuiLoop::runPosted() {
  char buf[256];
  // Drains every wake-up byte, since several posts may each have written one; a single swap then
  // takes all the queued work.
  while (platform::sys().read(wake_read_.get(), buf, sizeof buf) > 0) {
  }
  std::deque<std::function<void()>> work;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The work runs after the lock is released, so an item may call post() itself; that work waits
    // for the wake-up its own byte causes.
    work.swap(posted_);
  }
  for (auto& item : work) item();
  dirty_ = true;
}

void TuiLoop::redrawIfDue() {
  if (dirty_ && std::chrono::steady_clock::now() - last_draw_ >= kRedrawInterval) drawNow();
}

void TuiLoop::drawNow() {
  const auto now = std::chrono::steady_clock::now();
  term_.clear();
  term_.hideCursor();
  // Dialogs are drawn bottom to top so the top one overlays the rest; only the last dialog's
  // focused entry field can leave the cursor placed.
  for (TuiDialog* dialog : stack_) {
    term_.hideCursor();  // only the top window's entry field shows the cursor
    dialog->draw(term_);
  }
  term_.present();
  last_draw_ = now;
  dirty_ = false;
  ++draws_;
}

}  // namespace zav::tui
