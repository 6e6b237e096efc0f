// Reader throughput over in-memory output, and discovery of generated
// inventories through the product stand-ins.
//
// Discovery is compared with what its program starts cost anyway: in the same
// run the benchmark times starts of a stand-in that does nothing (KVRSYSCL
// --help, read to the end and waited for, exactly as a real run is) and
// reports ratio = wall time / (starts x that start time); the goal is at most
// 1.3. agent_cpu_ms is the agent's own CPU time per discovery (children not
// counted).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "platform/child_process.h"
#include "share/zavgtrc.h"
#include "kvagent/zavhtmgr.h"

namespace {

std::string binDir() {
  if (const char* env = std::getenv("ZAV_BIN_DIR")) return env;
  return (std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() / "bin").string();
}

std::string sampleOutput(int systems) {
  std::string out;
  for (int i = 0; i < systems; ++i) {
    out += "SYSTEM={\n UNIQUE_ID=U:5A" + std::to_string(100000 + i) + "\n SYSTAG=" + std::to_string(1000 + i) +
           "\n SYSNAME=\"WS" + std::to_string(i) + "\"\n PROTO=TCPIP\n ADDR=\"10.0." + std::to_string(i % 250) +
           "." + std::to_string(i % 7) +
           "\"\n ONLINE=TRUE\n ONLN=DISABLED\n OFFLN=60\n PING=30\n MAC=0x00a0c9000001\n OS=WINDOWS_NT\n"
           " OS_VER=\"4.0\"\n SERVER\n WAKEONLAN\n GRPLIST={\n  100\n  107\n }\n}\n";
  }
  return out;
}

void BM_ReadSystems(benchmark::State& state) {
  const std::string text = sampleOutput(1000);
  int64_t records = 0;
  for (auto _ : state) {
    ZAV_KVCLIstream s(std::make_unique<ZAV_StringSource>(text));
    std::vector<uint32_t> tags;
    while (auto r = s.readSystem(&tags)) {
      benchmark::DoNotOptimize(r.get());
      ++records;
    }
  }
  state.SetItemsProcessed(records);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ReadSystems);

long minorFaults() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt;
}

// CPU nanoseconds a page fault costs here: fresh anonymous pages, each
// written once.
double faultNs() {
  constexpr std::size_t kPages = 2048;
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  void* area = mmap(nullptr, kPages * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (area == MAP_FAILED) return 0;
  timespec t0{}, t1{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t0);
  for (std::size_t i = 0; i < kPages; ++i) static_cast<volatile char*>(area)[i * page] = 1;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t1);
  munmap(area, kPages * page);
  return (static_cast<double>(t1.tv_sec - t0.tv_sec) * 1e9 + static_cast<double>(t1.tv_nsec - t0.tv_nsec)) / kPages;
}

double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A listing handed out from the benchmark's own text, in the pieces a pipe
// read would give, without copying the whole text first.
class ListingSource : public ZAV_ByteSource {
 public:
  explicit ListingSource(std::string_view text) : text_(text) {}
  long readSome(char* buffer, std::size_t size) override {
    const std::size_t n = std::min(size, text_.size() - pos_);
    std::memcpy(buffer, text_.data() + pos_, n);
    pos_ += n;
    return static_cast<long>(n);
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// The inventory's own work on a product of N systems, without program
// starts: group records, then every system record of a listing read from
// memory, merged by identity and linked to its groups as discovery does.
// cpu_ns_per_system stays flat from 1,000 to 100,000 systems when every
// look-up is indexed and memory comes as cheaply at every size. What memory
// costs is shown beside it: the page faults per system of the merge, and
// fault_ns, the CPU time of one fault measured in the same run (fresh pages
// written once), so fault_share = faults x fault_ns / CPU time.
std::string systemsOutput(int systems) {
  std::string out;
  out.reserve(static_cast<size_t>(systems) * 260);
  const int groups = std::max(1, systems / 10);
  for (int i = 0; i < systems; ++i) {
    out += "SYSTEM={\n UNIQUE_ID=U:" + std::to_string(1000000 + i) + "\n SYSTAG=" + std::to_string(i + 1) +
           "\n SYSNAME=\"WS" + std::to_string(i) + "\"\n PROTO=TCPIP\n ADDR=\"10." + std::to_string(i / 65536) + "." +
           std::to_string(i / 256 % 256) + "." + std::to_string(i % 256) +
           "\"\n ONLINE=TRUE\n ONLN=DISABLED\n OFFLN=60\n PING=30\n OS=WINDOWS_NT\n OS_VER=\"4.0\"\n GRPLIST={\n  " +
           std::to_string(100 + i % groups) + "\n  " + std::to_string(100 + (i * 7 + 3) % groups) + "\n }\n}\n";
  }
  return out;
}

void BM_InventoryMerge(benchmark::State& state) {
  zavSetDiagnostics(false);
  const int systems = static_cast<int>(state.range(0));
  const int groups = std::max(1, systems / 10);
  const std::string text = systemsOutput(systems);
  double cpu = 0, faults = 0, oneFault = 0;
  for (auto _ : state) {
    state.PauseTiming();
    oneFault += faultNs();
    state.ResumeTiming();
    const long f0 = minorFaults();
    const double c0 = cpuSeconds();
    ZAV_KorvalentManager m(ZAV_KorvalentManager::Detect::later);
    for (int g = 0; g < groups; ++g) {
      auto record = std::make_unique<ZAV_KorvalentGroup>();
      record->tag = static_cast<uint32_t>(100 + g);
      std::snprintf(record->name, sizeof record->name, "G%d", g);
      if (m.getGroup(record->tag) == nullptr) m.addGroup(std::move(record));
    }
    ZAV_KVCLIstream s(std::make_unique<ListingSource>(text));
    std::vector<uint32_t> tags;
    while (auto record = s.readSystem(&tags)) {
      ZAV_KVSystem* system = m.addSystem(std::move(record));
      for (uint32_t tag : tags) {
        ZAV_KVGroup* group = m.getGroup(tag);
        if (group != nullptr && !ZAV_KorvalentManager::contained(system, group)) {
          group->systems.addObjectToEnd(system);
          system->groups.addObjectToEnd(group);
        }
      }
    }
    benchmark::DoNotOptimize(m.getSystem("U:1000000"));
    cpu += cpuSeconds() - c0;
    faults += static_cast<double>(minorFaults() - f0);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["cpu_ns_per_system"] = cpu / n / systems * 1e9;
  state.counters["faults_per_system"] = faults / n / systems;
  state.counters["fault_ns"] = oneFault / n;
  state.counters["fault_share"] = faults * (oneFault / n) / (cpu * 1e9);
  // The same CPU time with the faults' estimated part taken out.
  state.counters["cpu_ns_less_faults"] = (cpu * 1e9 - faults * (oneFault / n)) / n / systems;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * systems);
}
BENCHMARK(BM_InventoryMerge)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Seconds per start of a stand-in that does nothing but print its usage.
double nullStartSeconds(int starts) {
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < starts; ++i) {
    ZAV_KVCLIstream s(std::string("KVRSYSCL"), std::vector<std::string>{"--help"});
    while (s.readKwdVal() != nullptr) {
    }
    s.wait();
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / starts;
}

int countStarts(const std::string& log) {
  std::ifstream in(log);
  int n = 0;
  for (std::string line; std::getline(in, line);) n += line.rfind("S\t", 0) == 0 ? 1 : 0;
  return n;
}

void BM_Discovery(benchmark::State& state) {
  zavSetDiagnostics(false);
  const int systems = static_cast<int>(state.range(0));
  std::string dir = "/tmp/zav-product-bench-" + std::to_string(::getpid());
  std::filesystem::create_directories(dir);
  std::string inv = dir + "/inventory.db";
  std::string bin = binDir();
  std::string gen = bin + "/kvinvgen --systems " + std::to_string(systems) + " --out " + inv;
  if (std::system(gen.c_str()) != 0) {
    state.SkipWithError("kvinvgen failed");
    return;
  }
  std::string path = bin + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "");
  setenv("PATH", path.c_str(), 1);
  setenv("ZAV_KV_INVENTORY", inv.c_str(), 1);
  // One counted run (with the start log) tells how many programs a discovery starts.
  setenv("ZAV_KV_STARTLOG", (dir + "/starts.log").c_str(), 1);
  { ZAV_KorvalentManager warm; }
  unsetenv("ZAV_KV_STARTLOG");
  const int starts = countStarts(dir + "/starts.log");

  double wall = 0, cpu = 0, baseline = 0;
  for (auto _ : state) {
    state.PauseTiming();
    baseline += nullStartSeconds(std::min(starts, 200));
    double c0 = cpuSeconds();
    state.ResumeTiming();
    auto t0 = std::chrono::steady_clock::now();
    ZAV_KorvalentManager m;
    benchmark::DoNotOptimize(m.systems.getObjectCount());
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    cpu += cpuSeconds() - c0;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["starts"] = starts;
  state.counters["null_start_ms"] = baseline / n * 1e3;
  state.counters["ratio"] = (wall / n) / (starts * baseline / n);
  state.counters["agent_cpu_ms"] = cpu / n * 1e3;
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_Discovery)->Arg(10)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Discovery)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// One stand-in start as discovery makes it (the process list of one system
// of a 1,000-system inventory, read to the end and waited for) against
// /bin/true started the same way, alternately in one loop so both see the
// same load. ratio = stand-in time / /bin/true time; the goal is at most 1.5.
void BM_StandInAgainstTrue(benchmark::State& state) {
  const std::string dir = "/tmp/zav-product-bench-" + std::to_string(::getpid());
  std::filesystem::create_directories(dir);
  const std::string inv = dir + "/inventory.db";
  const std::string bin = binDir();
  if (std::system((bin + "/kvinvgen --systems 1000 --out " + inv + " >/dev/null").c_str()) != 0) {
    state.SkipWithError("kvinvgen failed");
    return;
  }
  setenv("ZAV_KV_INVENTORY", inv.c_str(), 1);
  unsetenv("ZAV_KV_STARTLOG");
  const std::vector<std::string> standIn{bin + "/KVPROCCL", "/LISTMON", "/ALL", "/N:TCPIP::\"10.0.1.244\""};
  const std::vector<std::string> floor{"/bin/true"};
  double standInSeconds = 0, floorSeconds = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto plain = zav::platform::runCapture(floor, std::chrono::seconds(30));
    const auto t1 = std::chrono::steady_clock::now();
    auto run = zav::platform::runCapture(standIn, std::chrono::seconds(30));
    const auto t2 = std::chrono::steady_clock::now();
    if (!plain.ok() || !run.ok() || run->output.rfind("PROCESS={\n", 0) != 0) state.SkipWithError("no answer");
    floorSeconds += std::chrono::duration<double>(t1 - t0).count();
    standInSeconds += std::chrono::duration<double>(t2 - t1).count();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["true_ms"] = floorSeconds / n * 1e3;
  state.counters["standin_ms"] = standInSeconds / n * 1e3;
  state.counters["ratio"] = floorSeconds > 0 ? standInSeconds / floorSeconds : 0;
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_StandInAgainstTrue)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(300);

}  // namespace

BENCHMARK_MAIN();
