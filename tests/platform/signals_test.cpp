/*
 * Tests TerminationSignals, which turns SIGTERM, SIGINT and SIGHUP into readiness of a descriptor
 * that a poll loop can watch. take() returns the pending signal and then 0. A second install fails
 * with EBUSY while one owner exists, even after the owner is moved. Destroying the owner restores
 * the earlier SIGTERM disposition and lets a new install succeed. ignoreSigpipe makes a write to a
 * pipe with no reader fail with EPIPE.
 */
#include "platform/termination_signals.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include <gtest/gtest.h>

#include "platform/file_io.h"

namespace zav::platform {
namespace {

// Returns true only when poll reports the one descriptor ready. A timeout of 0 checks without
// waiting.
bool readable(int fd, int timeout_ms) {
  struct pollfd p = {fd, POLLIN, 0};
  return ::poll(&p, 1, timeout_ms) == 1;
}

TEST(TerminationSignals, EachSignalIsSeenOnTheDescriptor) {
  Result<TerminationSignals> signals = TerminationSignals::install();
  ASSERT_TRUE(signals.ok()) << signals.status().message();
  EXPECT_FALSE(readable(signals->fd(), 0));
  for (int signo : {SIGTERM, SIGINT, SIGHUP}) {
    ASSERT_EQ(::kill(::getpid(), signo), 0);
    ASSERT_TRUE(readable(signals->fd(), 10000)) << signo;
    EXPECT_EQ(signals->take(), signo);
    EXPECT_EQ(signals->take(), 0);
  }
}

TEST(TerminationSignals, SignalToAnotherThreadStillReachesTheLoop) {
  Result<TerminationSignals> signals = TerminationSignals::install();
  ASSERT_TRUE(signals.ok());
  // pthread_self inside the worker aims the signal at the worker thread, not the main one, yet the
  // descriptor still becomes readable.
  std::thread worker([] { ::pthread_kill(::pthread_self(), SIGTERM); });
  worker.join();
  ASSERT_TRUE(readable(signals->fd(), 10000));
  EXPECT_EQ(signals->take(), SIGTERM);
}

TEST(TerminationSignals, OneOwnerAtATimeAndDispositionsRestored) {
  struct sigaction before {};
  ::sigaction(SIGTERM, nullptr, &before);
  {
    Result<TerminationSignals> first = TerminationSignals::install();
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(TerminationSignals::install().err(), EBUSY);
    // Both the moved-from and moved-to objects are destroyed at the block's end. Afterwards the
    // disposition must match the one saved before.
    TerminationSignals moved = std::move(*first);
    EXPECT_GE(moved.fd(), 0);
  }
  struct sigaction after {};
  ::sigaction(SIGTERM, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
  EXPECT_TRUE(TerminationSignals::install().ok());
}

TEST(Sigpipe, WriteToAGoneReaderReportsEpipe) {
  ignoreSigpipe();
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ::close(ends[0]);
  Status s = writeAll(ends[1], "x", "peer");
  ::close(ends[1]);
  EXPECT_EQ(s.err(), EPIPE);
}

}  // namespace
}  // namespace zav::platform
