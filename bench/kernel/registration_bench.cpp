// The registration index's cost at a program's start: the line a process
// appends to ZAVAPPS.LOG when it registers (what every relay client start
// pays) against its floor, a plain O_APPEND open, write and close of the
// same line to a file in the same log directory. Measured in alternate
// pairs in one run, each side in this thread's CPU time: ratio = index
// append / plain append.
//
// The program carries the kernel statically, as the relay client does, so
// it can repeat the index append that registration makes once a process.
// Runs in a runtime directory of its own (a fresh temporary directory).
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "trace/kernel/zavgras.h"
#include "trace/kernel/zavgrasi.h"

namespace {

std::string runtimeDir;

double threadCpuNs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

// A line of the index's form and length for this process.
std::string indexLine() {
  char line[160];
  const int n = std::snprintf(line, sizeof line, "%ld 2026-12-14 08:00:00.00 %s\n", static_cast<long>(getpid()),
                              program_invocation_short_name);
  return std::string(line, static_cast<size_t>(n));
}

void BM_RegistrationAgainstAppend(benchmark::State& state) {
  const std::string floorPath = runtimeDir + "/log/FLOOR.LOG";
  const std::string line = indexLine();
  unlink(floorPath.c_str());
  double indexNs = 0, floorNs = 0;
  long round = 0;
  for (auto _ : state) {
    // The floor's file is kept about as small as the index, which rotates
    // itself at its size limit.
    if (++round % 4000 == 0) unlink(floorPath.c_str());
    const double t0 = threadCpuNs();
    ZavgRecordRegistration();
    const double t1 = threadCpuNs();
    const int fd = open(floorPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
    if (fd < 0 || write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      state.SkipWithError("plain append failed");
    }
    if (fd >= 0) close(fd);
    const double t2 = threadCpuNs();
    indexNs += t1 - t0;
    floorNs += t2 - t1;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["index_us"] = indexNs / n / 1e3;
  state.counters["append_us"] = floorNs / n / 1e3;
  state.counters["ratio"] = floorNs > 0 ? indexNs / floorNs : 0;
}
BENCHMARK(BM_RegistrationAgainstAppend)->Iterations(20000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  char tmpl[] = "/tmp/zavrbench-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 1;
  runtimeDir = tmpl;
  setenv("ZAV_RUNTIME_DIR", tmpl, 1);
  setenv("ZAV_POPUP", "none", 1);
  unsetenv("ZAV_LOG_DIR");
  ZRAS_VALUES_HANDLE handle = nullptr;
  ZAVGINITTRACE("kazkv_agent_rops", "-TRC_SIZE 4000 -APP kazkv_agent_rops ", &handle);
  if (handle == nullptr || !std::filesystem::exists(runtimeDir + "/log/ZAVAPPS.LOG")) {
    std::fprintf(stderr, "registration_bench: registration failed\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::error_code ec;
  std::filesystem::remove_all(runtimeDir, ec);
  return 0;
}
