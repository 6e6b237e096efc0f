/*
 * These tests cover a FIFO-backed event and the clock helpers. FifoEvent::open makes a FIFO with
 * mode 0600, and postFifoEvent writes to it. A post fails with ENOENT before the FIFO exists, with
 * ENXIO when nobody has it open, and with EINVAL on a plain file. The clock tests check that
 * ZAV_TIME_SCALE divides waits, falling back to the unscaled wait on values that are missing,
 * zero, negative or unparsable. They also check that pollTimeout rounds partial milliseconds up
 * and caps the result, and that a time point breaks down into local fields down to hundredths.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/fifo_event.h"
#include "temp_runtime.h"

namespace zav::platform {
namespace {

using std::chrono::milliseconds;

TEST(FifoEvent, PostsAreKeptUntilTaken) {
  TempRuntimeDir tmp;
  std::string path = tmp.file("NETIPC.SEM");
  // A post does not create the FIFO; it only reaches one that FifoEvent::open made.
  EXPECT_EQ(postFifoEvent(path).err(), ENOENT);  // nobody made it
  Result<FifoEvent> event = FifoEvent::open(path);
  ASSERT_TRUE(event.ok()) << event.status().message();
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // wait(0) checks without blocking; the dereferenced result tells whether a post is pending.
  EXPECT_FALSE(*event->wait(milliseconds(0)));
  ASSERT_TRUE(postFifoEvent(path).ok());
  ASSERT_TRUE(postFifoEvent(path).ok());
  // Two posts make one successful wait, and after reset() a wait finds nothing: reset drains every
  // pending post, not just one.
  EXPECT_TRUE(*event->wait(milliseconds(10000)));
  event->reset();
  EXPECT_FALSE(*event->wait(milliseconds(10)));
}

TEST(FifoEvent, PostWithoutAWaiterOrOnAPlainFile) {
  TempRuntimeDir tmp;
  std::string fifo = tmp.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The FIFO exists but has no reader, so the post fails with ENXIO rather than blocking.
  EXPECT_EQ(postFifoEvent(fifo).err(), ENXIO);
  std::string plain = tmp.file("plain");
  ASSERT_EQ(::close(::creat(plain.c_str(), 0600)), 0);
  EXPECT_EQ(postFifoEvent(plain).err(), EINVAL);
  EXPECT_EQ(FifoEvent::open(plain).err(), EINVAL);
}

TEST(Clock, TimeScaleDividesWaits) {
  struct Case {
    const char* value;  // nullptr: unset
    long long expect_ms;
  };
  const Case cases[] = {
      {nullptr, 60000}, {"60", 1000}, {"1000", 60}, {"0.5", 120000},
      {"0", 60000},     {"-3", 60000}, {"abc", 60000}, {"7x", 60000},
  };
  for (const Case& c : cases) {
    if (c.value == nullptr) {
      ::unsetenv("ZAV_TIME_SCALE");
    } else {
      ::setenv("ZAV_TIME_SCALE", c.value, 1);
    }
    // The variable changes before each case, so the cases only pass if scaled reads it again on
    // every call.
    EXPECT_EQ(scaled(milliseconds(60000)).count(), c.expect_ms) << (c.value ? c.value : "unset");
  }
  ::unsetenv("ZAV_TIME_SCALE");
}

TEST(Clock, PollTimeoutRoundsUpAndCaps) {
  using namespace std::chrono;
  struct Case {
    steady_clock::duration left;
    milliseconds cap;
    int expected;
    const char* why;
  };
  const Case cases[] = {
      {-seconds(5), kLongestPoll, 0, "deadline passed"},
      {nanoseconds(0), kLongestPoll, 0, "deadline now"},
      {nanoseconds(1), kLongestPoll, 1, "a nanosecond is a millisecond's wait, not a busy 0"},
      {milliseconds(250), kLongestPoll, 250, "whole milliseconds as they are"},
      {milliseconds(250) + microseconds(1), kLongestPoll, 251, "a part rounds up"},
      {seconds(5), milliseconds(1000), 1000, "capped"},
      {milliseconds(999) + microseconds(1), milliseconds(1000), 1000, "rounded up to the cap"},
      {hours(24 * 365 * 100), kLongestPoll, static_cast<int>(kLongestPoll.count()), "a century: the longest poll"},
      {steady_clock::duration::max(), milliseconds(5), 5, "no overflow at the end of the clock"},
      {seconds(1), milliseconds(-1), 0, "a negative cap is none"},
  };
  for (const Case& c : cases) EXPECT_EQ(pollTimeout(c.left, c.cap), c.expected) << c.why;
  // A deadline in the past gives 0; one an hour away with a 20 ms cap gives the cap.
  EXPECT_EQ(millisUntil(steady_clock::now() - seconds(1)), 0);
  EXPECT_EQ(millisUntil(steady_clock::now() + hours(1), milliseconds(20)), 20);
}

TEST(Clock, LocalTimeHasHundredths) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  // TZ is set to UTC and re-read with tzset, so the fields do not depend on the machine's zone and
  // the offset is 0. Hundredths truncate, so 678 ms gives 67.
  auto when = std::chrono::system_clock::time_point(std::chrono::milliseconds(1781346245678));
  LocalDateTime d = toLocalDateTime(when);
  EXPECT_EQ(d.year, 2026);
  EXPECT_EQ(d.month, 6);
  EXPECT_EQ(d.day, 13);
  EXPECT_EQ(d.hour, 10);
  EXPECT_EQ(d.minute, 24);
  EXPECT_EQ(d.second, 5);
  EXPECT_EQ(d.hundredths, 67);
  EXPECT_EQ(d.utc_offset_minutes, 0);
}

}  // namespace
}  // namespace zav::platform
