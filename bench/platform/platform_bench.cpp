// Costs of the platform seam: starting a program with captured output (the
// agent does this for every product query), a lock/unlock cycle (every RAS
// record), and a small write through the system-call table next to a direct one.
#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "platform/child_process.h"
#include "platform/file_io.h"
#include "platform/lock_file.h"

namespace zp = zav::platform;

// Each iteration starts `true`, captures its output and waits for it under a ten-second limit, so
// the time covers a whole start. A failed start or an unsuccessful exit marks the run as an error.
static void BM_RunCaptureTrue(benchmark::State& state) {
  for (auto _ : state) {
    auto r = zp::runCapture({"true"}, std::chrono::milliseconds(10000));
    if (!r.ok() || !r->status.success()) state.SkipWithError("true failed");
  }
}
BENCHMARK(BM_RunCaptureTrue)->Unit(benchmark::kMicrosecond);

static void BM_RunCaptureOutput(benchmark::State& state) {
  // range(0) is how many bytes head copies from /dev/zero, so every child writes exactly that
  // many: 4096, or 1 << 20 = 1,048,576.
  const std::string bytes = std::to_string(state.range(0));
  for (auto _ : state) {
    auto r = zp::runCapture({"head", "-c", bytes, "/dev/zero"}, std::chrono::milliseconds(10000));
    // Anything other than exactly range(0) bytes of captured output counts as an error.
    if (!r.ok() || r->output.size() != static_cast<size_t>(state.range(0))) {
      state.SkipWithError("short output");
    }
  }
  // Iterations times bytes per run: for example, 100 iterations at 4096 give 409,600 bytes.
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RunCaptureOutput)->Arg(4096)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

static void BM_LockUnlock(benchmark::State& state) {
  // The process id in the name keeps runs started at the same time from sharing one lock file.
  std::string path = "/tmp/zav-platform-bench-lock-" + std::to_string(::getpid());
  auto lock = zp::LockFile::create(path);
  if (!lock.ok()) {
    state.SkipWithError("cannot create lock file");
    return;
  }
  // The lock file is created before the loop, so only the lock/unlock pair is timed.
  for (auto _ : state) {
    benchmark::DoNotOptimize(lock->lock().ok());
    benchmark::DoNotOptimize(lock->unlock().ok());
  }
  ::unlink(path.c_str());
}
BENCHMARK(BM_LockUnlock);

static void BM_WriteThroughTable(benchmark::State& state) {
  // Both write benchmarks send 16 bytes to /dev/null, so the difference between them is the cost
  // of the call path alone.
  int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  for (auto _ : state) benchmark::DoNotOptimize(zp::writeAll(fd, "0123456789abcdef", "null").ok());
  ::close(fd);
}
BENCHMARK(BM_WriteThroughTable);

static void BM_WriteDirect(benchmark::State& state) {
  int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  // The direct system call that BM_WriteThroughTable is measured against.
  for (auto _ : state) benchmark::DoNotOptimize(::write(fd, "0123456789abcdef", 16));
  ::close(fd);
}
BENCHMARK(BM_WriteDirect);

BENCHMARK_MAIN();
