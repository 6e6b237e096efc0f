// UiQueue: a deque under a mutex, and a pipe that gets a byte whenever the
// deque stops being empty, so a poll() loop wakes when messages wait and a
// burst of posts costs one wake-up. The reader drains the pipe when it finds
// the deque empty. A text that finds the deque empty within the quiet time
// after a wake-up writes no byte: the reader, told by sleepLimitMs() when
// the quiet time ends, looks again by then.
#include "install/ui_queue.h"

#include <fcntl.h>
#include <poll.h>

#include <chrono>
#include <stdexcept>

#include "platform/syscalls.h"

namespace zav::install {

UiQueue::UiQueue(std::chrono::milliseconds text_wake_interval) : text_wake_interval_(text_wake_interval) {
  int fds[2];
  if (platform::sys().pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
    throw std::runtime_error("UiQueue: pipe2 failed");
  read_end_.reset(fds[0]);
  write_end_.reset(fds[1]);
}

bool UiQueue::tryPost(UiMessage m) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    if (messages_.size() >= kCapacity) return false;
    if (messages_.empty()) {
      const bool text = m.kind == UiMessageKind::kStatusText || m.kind == UiMessageKind::kPercentText;
      const auto now = std::chrono::steady_clock::now();
      wake = !text || now >= quiet_until_;
      if (wake) quiet_until_ = now + text_wake_interval_;
    }
    messages_.push_back(std::move(m));
    // A fast writer must not fill the queue within one quiet time.
    if (messages_.size() == kCapacity / 2) wake = true;
  }
  // Outside the lock, so the woken reader does not wait for it. The pipe
  // holds far more bytes than can be pending, so this never blocks.
  char byte = 1;
  if (wake) (void)platform::sys().write(write_end_.get(), &byte, 1);
  return true;
}

int UiQueue::sleepLimitMs() const {
  std::lock_guard lock(mutex_);
  if (!messages_.empty()) return 0;
  const auto left = quiet_until_ - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero()) return -1;
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

void UiQueue::post(UiMessage m) {
  while (!tryPost(m)) platform::sys().sleep(std::chrono::milliseconds(50));
}

std::optional<UiMessage> UiQueue::tryPop() {
  std::lock_guard lock(mutex_);
  if (messages_.empty()) {
    // Every byte in the pipe now stands for messages already taken (a post
    // pushes under the lock before it writes): drain them, so the reader
    // sleeps until the next post.
    char bytes[64];
    while (platform::sys().read(read_end_.get(), bytes, sizeof bytes) == sizeof bytes) {
    }
    return std::nullopt;
  }
  UiMessage m = std::move(messages_.front());
  messages_.pop_front();
  // The reader is awake, and looks again within the interval (sleepLimitMs):
  // texts posted meanwhile need no wake-up of their own.
  const auto now = std::chrono::steady_clock::now();
  if (now >= quiet_until_) quiet_until_ = now + text_wake_interval_;
  return m;
}

bool UiQueue::empty() const {
  std::lock_guard lock(mutex_);
  return messages_.empty();
}

std::optional<UiMessage> UiQueue::pop(int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (true) {
    if (auto m = tryPop()) return m;
    int wait = -1;
    if (timeout_ms >= 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      wait = static_cast<int>(left.count());
    }
    if (const int limit = sleepLimitMs(); limit >= 0 && (wait < 0 || limit < wait)) wait = limit;
    pollfd p{read_end_.get(), POLLIN, 0};
    platform::sys().poll(&p, 1, wait);
  }
}

}  // namespace zav::install
