// The formatter on a typical kernel report, and retrieving a kernel message
// with substitution (a message-file lookup per call).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <string>

#include "trace/kernel/zavgras.h"

namespace {

// The three numbered inserts match the three arguments in order; the 5000-byte buffer far exceeds
// this short report.
void BM_FormatReport(benchmark::State& state) {
  char out[5000];
  for (auto _ : state) {
    ZAVGSPRINTF(out, sizeof out, "%1S at detect point %2U received the unexpected result\ncode %3D.", "ZAVGFILE",
                1234u, 10);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_FormatReport);

void BM_FormatLongText(benchmark::State& state) {
  std::string format;
  // Each segment is 23 characters, so argument 128 gives a 2944-character format, still below the
  // 5000-byte output buffer.
  for (int i = 0; i < state.range(0); ++i) format += "some text %1S and %2D; ";
  char out[5000];
  for (auto _ : state) {
    ZAVGSPRINTF(out, sizeof out, format.c_str(), "insert", 42);
    benchmark::DoNotOptimize(out);
  }
  // Bytes counted are the format's length, not the formatted output's.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(format.size()));
}
BENCHMARK(BM_FormatLongText)->Arg(1)->Arg(16)->Arg(128);

void BM_GetKernelMessage(benchmark::State& state) {
  // The environment is set with overwrite before timing, so every lookup sees the same path.
  setenv("ZAV_MSG_PATH", "/nonexistent", 1);
  char out[5000];
  for (auto _ : state) {
    benchmark::DoNotOptimize(ZAVGGETMSG(20, "ZAVG001.MSG", out, sizeof out, 1, "ZAVGFILE", 1234u, 10));
  }
}
BENCHMARK(BM_GetKernelMessage);

}  // namespace

BENCHMARK_MAIN();
