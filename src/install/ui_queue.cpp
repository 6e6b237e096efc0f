// UiQueue: a deque under a mutex, with a pipe that holds one byte while the
// deque is not empty, so a poll() loop wakes exactly while messages wait and
// a burst of posts costs one wake-up.
#include <fcntl.h>
#include <poll.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "install/installer_ui.h"
#include "platform/syscalls.h"

namespace zav::install {

UiQueue::UiQueue() {
  int fds[2];
  if (platform::sys().pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
    throw std::runtime_error("UiQueue: pipe2 failed");
  read_end_.reset(fds[0]);
  write_end_.reset(fds[1]);
}

bool UiQueue::tryPost(UiMessage m) {
  std::lock_guard lock(mutex_);
  if (messages_.size() >= kCapacity) return false;
  char byte = 1;
  if (messages_.empty() && platform::sys().write(write_end_.get(), &byte, 1) != 1) return false;
  messages_.push_back(std::move(m));
  return true;
}

void UiQueue::post(UiMessage m) {
  while (!tryPost(m)) std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

std::optional<UiMessage> UiQueue::tryPop() {
  std::lock_guard lock(mutex_);
  if (messages_.empty()) return std::nullopt;
  UiMessage m = std::move(messages_.front());
  messages_.pop_front();
  char byte;
  if (messages_.empty()) (void)platform::sys().read(read_end_.get(), &byte, 1);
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
    pollfd p{read_end_.get(), POLLIN, 0};
    platform::sys().poll(&p, 1, wait);
  }
}

}  // namespace zav::install
