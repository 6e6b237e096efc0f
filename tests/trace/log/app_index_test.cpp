// The registration index: which program a record's pid was at the record's
// time, with pids used again, lines cut short and lines out of order.
#include <string>

#include <gtest/gtest.h>

#include "trace/log/app_index.h"

namespace {

using zav::logread::AppIndex;
using zav::logread::LogRecord;

LogRecord recordOf(uint32_t pid, int hour, int minute, int hundredths = 0) {
  LogRecord r;
  r.pid = pid;
  r.year = 2026, r.month = 12, r.day = 14, r.hour = hour, r.minute = minute, r.hundredths = hundredths;
  return r;
}

TEST(AppIndex, TheProgramRegisteredLastBeforeTheRecord) {
  AppIndex index;
  index.addText(
      "4242 2026-12-14 10:00:00.50 zavhagnt\n"
      "4242 2026-12-14 11:00:00.00 zavhclnt\n"      // the pid used again
      "77 2026-12-14 09:00:00.00 program with spaces\n"
      "4243 2026-12-14 10:00\n"                     // cut short by a crash
      "x 2026-12-14 10:00:00.00 zavgset\n"
      "4244 2026-12-14 12:00:00.00 late\n4244 2026-12-14 08:00:00.00 early\n");  // out of order
  struct Row {
    LogRecord record;
    std::string program;
    const char* why;
  } rows[] = {
      {recordOf(4242, 10, 30), "zavhagnt", "registered before the record"},
      {recordOf(4242, 10, 0, 50), "zavhagnt", "in the same hundredth as the registration"},
      {recordOf(4242, 10, 0, 49), "", "before any registration of that pid"},
      {recordOf(4242, 11, 30), "zavhclnt", "the later program of a pid used again"},
      {recordOf(77, 9, 30), "program with spaces", "the rest of the line is the name"},
      {recordOf(4243, 10, 30), "", "a line cut short names nothing"},
      {recordOf(4244, 9, 0), "early", "lines out of order are sorted"},
      {recordOf(9, 9, 0), "", "a pid the index does not know"},
  };
  for (const Row& row : rows) EXPECT_EQ(row.program, index.programAt(row.record)) << row.why;
}

}  // namespace
