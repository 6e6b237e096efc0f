/*
 * Routes termination signals into a self-pipe and provides sleeps that a watched descriptor can
 * cut short. install creates a non-blocking pipe, claims the process-wide write end through
 * g_write_end, then points the handlers at onTerminationSignal. The handler writes the signal
 * number as one byte, and take() reads those bytes back on the main loop. The destructor restores
 * the saved dispositions before releasing the write end. g_interrupt_fd is separate state:
 * interruptRequested and interruptibleScaledSleep only poll it and never read from it.
 */
#include "platform/termination_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "platform/clock.h"
#include "platform/syscalls.h"

namespace zav::platform {

namespace {

// SIGQUIT last: taken only when the program asks for it.
constexpr std::array<int, 4> kSignals = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};

// The write end the handler uses; -1 while no TerminationSignals exists.
std::atomic<int> g_write_end{-1};

extern "C" void onTerminationSignal(int signo) {
  // errno is saved and restored so an interrupted thread that checks errno after a failed call
  // still sees its own error.
  int saved = errno;
  int fd = g_write_end.load(std::memory_order_relaxed);
  if (fd >= 0) {
    // Signal numbers fit in one byte; take() reads it back as unsigned char, so SIGTERM (15)
    // returns 15.
    char byte = static_cast<char>(signo);
    // Async-signal-safe; a full pipe already says "terminate".
    [[maybe_unused]] ssize_t ignored = ::write(fd, &byte, 1);
  }
  errno = saved;
}

}  // namespace

void ignoreSigpipe() {
  struct sigaction sa {};
  sa.sa_handler = SIG_IGN;
  sigemptyset(&sa.sa_mask);
  sys().sigaction(SIGPIPE, &sa, nullptr);
}

Result<TerminationSignals> TerminationSignals::install(Quit quit) {
  int ends[2];
  // O_NONBLOCK keeps both the handler's write and take() from blocking. O_CLOEXEC keeps children
  // from inheriting the pipe.
  if (sys().pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
    return Status::sysError("pipe2", "termination signals", errno);
  }
  UniqueFd read_end(ends[0]);
  int expected = -1;
  // Claiming from -1 makes a second install fail with EBUSY without touching the first owner's
  // pipe. The read end is then closed by its UniqueFd on return.
  if (!g_write_end.compare_exchange_strong(expected, ends[1])) {
    sys().close(ends[1]);
    return Status::error(EBUSY, "termination signals are already taken by another owner");
  }
  std::array<struct sigaction, 4> previous{};
  struct sigaction sa {};
  sa.sa_handler = onTerminationSignal;
  sigemptyset(&sa.sa_mask);
  // Restart interrupted calls in other threads: they need not know.
  sa.sa_flags = SA_RESTART;
  // With kWithQuit all four signals are taken; otherwise the last one, SIGQUIT, is left alone, so
  // count is 3.
  const size_t count = quit == kWithQuit ? kSignals.size() : kSignals.size() - 1;
  for (size_t i = 0; i < count; ++i) sys().sigaction(kSignals[i], &sa, &previous[i]);
  return TerminationSignals(std::move(read_end), previous, count);
}

TerminationSignals::TerminationSignals(TerminationSignals&& other) noexcept
    : read_end_(std::move(other.read_end_)), previous_(other.previous_), count_(other.count_), owner_(other.owner_) {
  // The moved-from object must neither restore dispositions nor close the write end when it is
  // destroyed.
  other.owner_ = false;
}

TerminationSignals::~TerminationSignals() {
  if (!owner_) return;
  // The handlers are restored before the write end is released.
  for (size_t i = 0; i < count_; ++i) sys().sigaction(kSignals[i], &previous_[i], nullptr);
  int fd = g_write_end.exchange(-1);
  if (fd >= 0) sys().close(fd);
}

int TerminationSignals::take() {
  char byte = 0;
  for (;;) {
    ssize_t n = sys().read(read_end_.get(), &byte, 1);
    if (n == 1) return static_cast<unsigned char>(byte);
    if (n < 0 && errno == EINTR) continue;
    // An empty pipe (EAGAIN) and end-of-file both give 0.
    return 0;
  }
}

namespace {
std::atomic<int> g_interrupt_fd{-1};
}  // namespace

void setInterruptFd(int fd) { g_interrupt_fd.store(fd); }
int interruptFd() { return g_interrupt_fd.load(); }

bool interruptRequested() {
  const int fd = interruptFd();
  if (fd < 0) return false;
  struct pollfd p = {fd, POLLIN, 0};
  // A timeout of 0 only checks and consumes nothing, so the main loop still takes the signal byte
  // afterwards.
  return sys().poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
}

bool interruptibleScaledSleep(std::chrono::milliseconds duration) {
  using Clock = std::chrono::steady_clock;
  auto left = scaled(duration);
  const int fd = interruptFd();
  // With no watched descriptor this is a plain sleep that always returns true.
  if (fd < 0) {
    if (left.count() > 0) sys().sleep(left);
    return true;
  }
  // Counted down in slices, never as one deadline: a wait of a century must
  // not overflow the clock.
  while (left.count() > 0) {
    // A slice of at most one hour is 3,600,000 ms, which fits poll's int timeout.
    const auto slice = std::min<std::chrono::milliseconds>(left, std::chrono::hours(1));
    const auto start = Clock::now();
    struct pollfd p = {fd, POLLIN, 0};
    const int n = sys().poll(&p, 1, static_cast<int>(slice.count()));
    if (n > 0 && (p.revents & POLLIN) != 0) return false;
    // An error other than EINTR stops the wait; a final check decides the result. On EINTR the
    // loop goes on with the time that remains.
    if (n < 0 && errno != EINTR) return !interruptRequested();
    // Elapsed time is subtracted, so an EINTR after 200 ms of a 500 ms wait leaves 300 ms.
    left -= std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  }
  return !interruptRequested();
}

}  // namespace zav::platform
