// The installer's whole-or-nothing copy (temporary file, copy_file_range in
// chunks, size check, fsync, rename) against its floor, a plain
// copy_file_range loop into the final name. Both run alternately in every
// iteration, so the ratio compares them under the same machine load:
// ratio = floor time / installer time (1.0 = as fast as the floor; the goal
// is at least 0.9). floor_sync adds an fsync to the floor, to show how much
// of the difference is the durability the installer pays for.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "install/file_ops.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

fs::path benchDir() {
  fs::path d = fs::temp_directory_path() / ("zav-install-bench-" + std::to_string(getpid()));
  fs::create_directories(d);
  return d;
}

void makeFile(const fs::path& p, size_t size) {
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  std::vector<char> block(1 << 20);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131);
  for (size_t done = 0; done < size; done += block.size()) {
    if (::write(fd, block.data(), block.size()) < 0) break;
  }
  ::close(fd);
}

double floorCopy(const fs::path& from, const fs::path& to, bool sync) {
  auto t0 = Clock::now();
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  while (::copy_file_range(in, nullptr, out, nullptr, 16u << 20, 0) > 0) {
  }
  if (sync) ::fsync(out);
  ::close(in);
  ::close(out);
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

double installerCopy(const fs::path& from, const fs::path& to) {
  auto t0 = Clock::now();
  auto s = zav::install::copyFileAtomic(from.string(), to.string(), {});
  benchmark::DoNotOptimize(s.ok());
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

void BM_CopyLargeFile(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0)) << 20;
  fs::path dir = benchDir();
  makeFile(dir / "source", size);
  double floor = 0, floor_sync = 0, ours = 0;
  for (auto _ : state) {
    floor += floorCopy(dir / "source", dir / "floor", false);
    ours += installerCopy(dir / "source", dir / "ours");
    floor_sync += floorCopy(dir / "source", dir / "floor_sync", true);
    fs::remove(dir / "floor");
    fs::remove(dir / "ours");
    fs::remove(dir / "floor_sync");
  }
  const double mib = static_cast<double>(size) / (1 << 20) * static_cast<double>(state.iterations());
  state.counters["floor_MiBps"] = mib / floor;
  state.counters["ours_MiBps"] = mib / ours;
  state.counters["ratio"] = floor / ours;
  state.counters["ratio_to_floor_sync"] = floor_sync / ours;
  fs::remove_all(dir);
}
BENCHMARK(BM_CopyLargeFile)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
