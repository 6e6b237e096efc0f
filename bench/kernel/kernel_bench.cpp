// Cost of the kernel's trace path, reported as ratios at the end of one run:
// a trace point with tracing off and on, two processes tracing at once, and
// a flush against one plain write of the same bytes. The ratios of
// BM_TraceRecordAgainstFloor and BM_FlushAgainstPlainWrite are measured
// interleaved (alternate blocks in one loop), so both sides see the same load.
//
// Runs in a runtime directory of its own (a fresh temporary directory).
#include <fcntl.h>
#include <pthread.h>
#include <time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "trace/kernel/zavgras.h"
#include "trace/kernel/zavgrasi.h"

namespace {

ZRAS_VALUES_HANDLE handle = nullptr;
std::string runtimeDir;

std::string logPath() { return runtimeDir + "/log/ZAVTRACE.LOG"; }

void removeLogs() {
  std::error_code ec;
  std::filesystem::remove(logPath(), ec);
  std::filesystem::remove(runtimeDir + "/log/ZAVTRACE.BAK", ec);
}

// A trace point as every method writes it; tracing off for this kind.
void BM_TracePointOff(benchmark::State& state) {
  handle->trace_options = 0;
  handle->trace_level = 0;
  uint32_t value = 42;
  for (auto _ : state) {
    if (zavgShouldTrace(handle, ZRAS_ENTRY_TRACE, 3)) ZAVGTRACE("BENCH", __LINE__, ZRAS_DP_ENTRY, 3, 1, &value, 4u);
    benchmark::ClobberMemory();
  }
}

// The same point switched on: a 53-byte record (5-character module, one
// 4-byte item) into the shared buffer; with argument 1 the full buffer is
// written to the trace log (flushes included), with 0 it is only emptied.
void BM_TracePointOn(benchmark::State& state) {
  ZAVGINITGETCBPTR()->trace_log_flag = state.range(0) != 0;
  handle->trace_options = ZRAS_ENTRY_TRACE;
  handle->trace_level = 3;
  uint32_t value = 42;
  for (auto _ : state) {
    if (zavgShouldTrace(handle, ZRAS_ENTRY_TRACE, 3)) ZAVGTRACE("BENCH", __LINE__, ZRAS_DP_ENTRY, 3, 1, &value, 4u);
  }
  state.SetItemsProcessed(state.iterations());
  handle->trace_options = 0;
  ZAVGINITGETCBPTR()->trace_log_flag = 1;
}

// A file the floors write to, bounded as the trace log is: a log is rotated
// at max_trace_file_size and its backup before it removed, so every byte a
// log receives is freed again once (the page cache of a removed file is
// given back then, at a cost that grows with the bytes). The plain file pays
// the same, the cheapest way: it is emptied when it has reached that size.
struct PlainLog {
  explicit PlainLog(const std::string& path, uint64_t maxSize) : path(path), maxSize(maxSize) {}
  ~PlainLog() {
    if (fd >= 0) close(fd);
    unlink(path.c_str());
  }
  // One write of `size` bytes at the end, on a descriptor kept open.
  bool append(const void* data, size_t size) {
    if (fd < 0) fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
    if (written >= maxSize) {
      if (ftruncate(fd, 0) != 0) return false;
      written = 0;
    }
    written += size;
    return write(fd, data, size) == static_cast<ssize_t>(size);
  }
  // A full file is removed, as the log's old backup is at a rotation.
  bool full() const { return written >= maxSize; }
  void remove() {
    unlink(path.c_str());
    written = 0;
  }
  // One open, write and close, as a log opened for each append.
  bool openAppendClose(const void* data, size_t size) {
    int once = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
    written += size;
    const bool ok = write(once, data, size) == static_cast<ssize_t>(size);
    close(once);
    return ok;
  }
  std::string path;
  uint64_t maxSize;
  uint64_t written = 0;
  int fd = -1;
};

// The floor of a trace record, built from the same parts: a robust,
// process-shared, recursive mutex taken and released around a pointer bump,
// one clock read, a 53-byte copy into a buffer and two atomic operations.
// Given a file (`disk`), the floor of a record with disk logging: the
// filled buffer goes to the file in one write whenever the next record does
// not fit, as the trace buffer goes to the log. Without a file, the buffer
// starts again from its beginning when full and nothing is written.
struct Floor {
  explicit Floor(PlainLog* disk = nullptr, size_t bufferSize = 64 * 1024) : disk(disk), buffer(bufferSize) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&mutex, &attr);
    pthread_mutexattr_destroy(&attr);
  }
  ~Floor() { pthread_mutex_destroy(&mutex); }
  void record() {
    pthread_mutex_lock(&mutex);
    if (at + sizeof bytes > buffer.size()) {
      if (disk != nullptr) disk->append(buffer.data(), at);
      at = 0;
    }
    size_t mine = at;
    at += sizeof bytes;
    __atomic_add_fetch(&slot, 1, __ATOMIC_SEQ_CST);
    pthread_mutex_unlock(&mutex);
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    std::memcpy(bytes + 8, &now, sizeof now);
    std::memcpy(buffer.data() + mine, bytes, sizeof bytes);
    __atomic_sub_fetch(&slot, 1, __ATOMIC_SEQ_CST);
    benchmark::ClobberMemory();
  }
  pthread_mutex_t mutex;
  PlainLog* disk;
  std::vector<uint8_t> buffer;
  uint8_t bytes[53] = {53};
  uint64_t slot = 0;
  size_t at = 0;
};

void BM_TraceFloor(benchmark::State& state) {
  Floor floor;
  for (auto _ : state) floor.record();
}

// Two processes trace at once; counts what reached the log afterwards.
void BM_TwoProcesses(benchmark::State& state) {
  const long perProcess = state.range(0);
  for (auto _ : state) {
    state.PauseTiming();
    ZAVGFLUSHTRACE();
    removeLogs();
    state.ResumeTiming();
    pid_t child = fork();
    uint32_t value = 7;
    for (long i = 0; i < perProcess; ++i) ZAVGTRACE(child == 0 ? "CHILD" : "PARNT", 1, ZRAS_DP_ENTRY, 3, 1, &value, 4u);
    if (child == 0) {
      _exit(0);  // its records are in the shared buffer; the parent flushes
    }
    waitpid(child, nullptr, 0);
    ZAVGFLUSHTRACE();
    state.PauseTiming();
    std::ifstream log(logPath(), std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    long found = 0;
    for (size_t at = 0; at + 4 <= bytes.size();) {
      uint16_t len;
      std::memcpy(&len, &bytes[at], 2);
      if (len < 4) break;
      ++found;
      at += len;
    }
    state.counters["lost"] = static_cast<double>(2 * perProcess - found);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * 2 * perProcess);
}

// Fills the buffer with 53-byte records (not timed), then flushes it.
void BM_Flush(benchmark::State& state) {
  uint32_t value = 42;
  const uint32_t records = zavgUsableBufferSize(ZAVGINITGETCBPTR()) / 53 - 1;
  for (auto _ : state) {
    state.PauseTiming();
    removeLogs();
    for (uint32_t i = 0; i < records; ++i) ZAVGTRACE("BENCH", 1, ZRAS_DP_ENTRY, 3, 1, &value, 4u);
    state.ResumeTiming();
    ZAVGFLUSHTRACE();
  }
  state.SetBytesProcessed(state.iterations() * records * 53);
}

// One plain open, write and close of as many bytes as a full buffer holds.
void BM_PlainWrite(benchmark::State& state) {
  const uint32_t records = zavgUsableBufferSize(ZAVGINITGETCBPTR()) / 53 - 1;
  std::vector<char> bytes(records * 53, 'x');
  const std::string path = runtimeDir + "/plain.out";
  for (auto _ : state) {
    state.PauseTiming();
    unlink(path.c_str());
    state.ResumeTiming();
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
    if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) state.SkipWithError("write");
    close(fd);
  }
  state.SetBytesProcessed(state.iterations() * bytes.size());
}

double threadCpuNs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}


// A trace record with disk logging (the flushes of the full buffer to the
// log included) against its floor, in alternate blocks of one run, each
// timed in this thread's CPU time: ratio = record / floor, the floor with
// its buffer (as large as the trace buffer) written to a file when full, as
// a record with disk logging must be. x_cpu_floor: the same record against
// the floor without any disk write.
void BM_TraceRecordAgainstFloor(benchmark::State& state) {
  ZRAS_TRACE_BUFFER_CB_DEF* cb = ZAVGINITGETCBPTR();
  cb->trace_log_flag = 1;
  constexpr int kBlock = 2000;
  PlainLog file(runtimeDir + "/floor.out", cb->max_trace_file_size);
  Floor floor(&file, zavgUsableBufferSize(cb));
  Floor cpuFloor;
  uint32_t value = 42;
  double traceNs = 0, floorNs = 0, cpuFloorNs = 0;
  for (auto _ : state) {
    const double t0 = threadCpuNs();
    for (int i = 0; i < kBlock; ++i) ZAVGTRACE("BENCH", __LINE__, ZRAS_DP_ENTRY, 3, 1, &value, 4u);
    const double t1 = threadCpuNs();
    for (int i = 0; i < kBlock; ++i) floor.record();
    const double t2 = threadCpuNs();
    for (int i = 0; i < kBlock; ++i) cpuFloor.record();
    const double t3 = threadCpuNs();
    traceNs += t1 - t0;
    floorNs += t2 - t1;
    cpuFloorNs += t3 - t2;
  }
  const double records = static_cast<double>(state.iterations()) * kBlock;
  state.counters["record_ns"] = traceNs / records;
  state.counters["floor_ns"] = floorNs / records;
  state.counters["ratio"] = traceNs / floorNs;
  state.counters["x_cpu_floor"] = traceNs / cpuFloorNs;
}

// A flush of a full buffer to the trace log (kept open, as between the
// flushes of a running program) against one plain open, append and close of
// the same bytes, alternately in one run, each timed in this thread's CPU
// time: ratio = flush / plain write. The log is rotated at its size by the
// flush; the plain file is removed at the same size, also timed (PlainLog).
// x_plain_unbounded: the same flush against the plain write alone, its
// file's removal left out.
void BM_FlushAgainstPlainWrite(benchmark::State& state) {
  ZRAS_TRACE_BUFFER_CB_DEF* cb = ZAVGINITGETCBPTR();
  cb->trace_log_flag = 1;
  uint32_t value = 42;
  const uint32_t records = zavgUsableBufferSize(cb) / 53 - 1;
  std::vector<char> bytes(records * 53, 'x');
  PlainLog plain(runtimeDir + "/plain.out", cb->max_trace_file_size);
  unlink(plain.path.c_str());
  double flushNs = 0, plainNs = 0, removeNs = 0;
  for (auto _ : state) {
    for (uint32_t i = 0; i < records; ++i) ZAVGTRACE("BENCH", 1, ZRAS_DP_ENTRY, 3, 1, &value, 4u);
    const double t0 = threadCpuNs();
    ZAVGFLUSHTRACE();
    const double t1 = threadCpuNs();
    double removed = t1;
    if (plain.full()) {
      plain.remove();
      removed = threadCpuNs();
    }
    if (!plain.openAppendClose(bytes.data(), bytes.size())) state.SkipWithError("write");
    const double t2 = threadCpuNs();
    flushNs += t1 - t0;
    plainNs += t2 - t1;
    removeNs += removed - t1;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["flush_us"] = flushNs / n / 1e3;
  state.counters["plain_us"] = plainNs / n / 1e3;
  state.counters["ratio"] = flushNs / plainNs;
  state.counters["x_plain_unbounded"] = flushNs / (plainNs - removeNs);
}

BENCHMARK(BM_TracePointOff);
BENCHMARK(BM_TraceFloor);
BENCHMARK(BM_TracePointOn)->Arg(1)->Arg(0);
BENCHMARK(BM_TwoProcesses)->Arg(50000)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Flush)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainWrite)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TraceRecordAgainstFloor)->Iterations(300);
BENCHMARK(BM_FlushAgainstPlainWrite)->Iterations(2000)->Unit(benchmark::kMicrosecond);

// Keeps each run's time per iteration (ns) for the ratios.
class Collector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      // CPU time: the machine may be shared, and wall time would then
      // measure the neighbours as much as the kernel.
      double ns = r.GetAdjustedCPUTime() * (r.time_unit == benchmark::kMillisecond   ? 1e6
                                             : r.time_unit == benchmark::kMicrosecond ? 1e3
                                                                                      : 1.0);
      times[r.benchmark_name()] = ns;
      if (r.counters.count("items_per_second")) rates[r.benchmark_name()] = r.counters.at("items_per_second");
      if (r.counters.count("lost")) lost = r.counters.at("lost");
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times, rates;
  double lost = -1;
};

}  // namespace

int main(int argc, char** argv) {
  char tmpl[] = "/tmp/zavkbench-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 1;
  runtimeDir = tmpl;
  setenv("ZAV_RUNTIME_DIR", tmpl, 1);
  setenv("ZAV_POPUP", "none", 1);
  unsetenv("ZAV_LOG_DIR");
  ZAVGINITTRACE("kernel_bench", "-TRC_SIZE 10240", &handle);
  if (handle == nullptr) {
    std::fprintf(stderr, "kernel_bench: registration failed\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  auto t = [&](const char* name) { return collector.times.count(name) ? collector.times[name] : 0.0; };
  std::printf("\nratios:\n");
  std::printf("  trace point on / off            : %.0f  (%.1f ns vs %.2f ns)\n",
              t("BM_TracePointOn/1") / t("BM_TracePointOff"), t("BM_TracePointOn/1"), t("BM_TracePointOff"));
  std::printf("  on with disk / floor            : %.2f  (%.1f ns vs %.1f ns)\n",
              t("BM_TracePointOn/1") / t("BM_TraceFloor"), t("BM_TracePointOn/1"), t("BM_TraceFloor"));
  std::printf("  on without disk / on with disk  : %.2f  (%.1f ns)\n", t("BM_TracePointOn/0") / t("BM_TracePointOn/1"),
              t("BM_TracePointOn/0"));
  std::printf("  two processes, records/s        : %.0f  (lost: %.0f)\n",
              collector.rates["BM_TwoProcesses/50000/iterations:3"], collector.lost);
  std::printf("  flush / plain write, same bytes : %.2f  (%.1f us vs %.1f us)\n",
              t("BM_Flush") / t("BM_PlainWrite"), t("BM_Flush") / 1e3, t("BM_PlainWrite") / 1e3);
  std::error_code ec;
  std::filesystem::remove_all(runtimeDir, ec);
  return 0;
}
