// The start-up progress: which steps of the discovery are told on standard
// error, with a clock the test moves.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kvagent/zavh_startup_progress.h"

namespace {

using namespace std::chrono_literals;

// One progress call: the clock time and the done and total counts passed to it.
struct Step {
  std::chrono::milliseconds at;  // since the start
  size_t done;
  size_t total;
};

// The lines written for `steps`; `finishAfter` steps run before finish().
std::string linesFor(const std::vector<Step>& steps, size_t finishAfter = SIZE_MAX) {
  // The clock lambda returns now, which the loop moves before each step.
  const auto start = std::chrono::steady_clock::time_point{} + 1h;
  auto now = start;
  auto manager = zav::platform::ServiceNotify::toSocket("");  // inactive
  char* text = nullptr;
  size_t size = 0;
  // The lines collect in memory; text and size hold them once the stream is closed.
  std::FILE* out = open_memstream(&text, &size);
  {
    // The inner scope destroys the progress object before fclose, so nothing it writes can reach a
    // closed stream.
    ZAV_StartupProgress progress("zavhagnt", *manager, out, [&now] { return now; });
    for (size_t i = 0; i < steps.size(); ++i) {
      // finish() runs just before the step at index finishAfter; the default SIZE_MAX never
      // reaches it.
      if (i == finishAfter) progress.finish();
      now = start + steps[i].at;
      progress(steps[i].done, steps[i].total);
    }
  }
  std::fclose(out);
  std::string lines(text, size);
  std::free(text);
  return lines;
}

// In the long case 0 is printed, 2999 ms is within three seconds of it, and 3000 ms is printed.
// 5000 ms is only two seconds after that, and the final 1000 of 1000 is always printed. In the
// last case finish() comes before the 9 s step, so neither later step is printed.
TEST(StartupProgress, FirstAndLastAlwaysAndAtMostOneLineEveryFewSeconds) {
  EXPECT_EQ("zavhagnt: discovering: 0 of 2 systems\nzavhagnt: discovering: 2 of 2 systems\n",
            linesFor({{0ms, 0, 2}, {10ms, 1, 2}, {20ms, 2, 2}}))
      << "a short discovery: its first and last step";
  EXPECT_EQ("zavhagnt: discovering: 0 of 1000 systems\n"
            "zavhagnt: discovering: 300 of 1000 systems\n"
            "zavhagnt: discovering: 1000 of 1000 systems\n",
            linesFor({{0ms, 0, 1000}, {2999ms, 299, 1000}, {3000ms, 300, 1000}, {5000ms, 301, 1000},
                      {5500ms, 1000, 1000}}))
      << "a long one: the step at the interval, not those within it";
  EXPECT_EQ("zavhagnt: discovering: 0 of 5 systems\nzavhagnt: discovering: 5 of 5 systems\n"
            "zavhagnt: discovering: 0 of 5 systems\n",
            linesFor({{0ms, 0, 5}, {100ms, 5, 5}, {200ms, 0, 5}}))
      << "an attempt after a retry starts anew";
  EXPECT_EQ("zavhagnt: discovering: 0 of 5 systems\n", linesFor({{0ms, 0, 5}, {9s, 5, 5}, {10s, 0, 5}}, 1))
      << "after the start-up, refreshes are not told";
}

}  // namespace
