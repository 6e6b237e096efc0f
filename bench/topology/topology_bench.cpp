// A full topology build from an inventory in memory: objects, fields and
// bytes written per second, the CPU time per field against its floor (the
// same fields appended with memcpy), and the storage the domain's queue holds
// afterwards.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "buffer/zavg_hex_digits.h"
#include "buffer/zavgb.h"
#include "buffer/zavgbqm.h"
#include "share/zavgtrc.h"
#include "kvagent/zavhagnt.h"

namespace {

// `count` systems in 20 groups (every fifth system in two), each with one or
// two protocols, five processes and three monitors.
std::unique_ptr<ZAV_KorvalentManager> inventory(int count) {
  auto manager = std::make_unique<ZAV_KorvalentManager>(ZAV_KorvalentManager::Detect::later);
  for (uint32_t g = 0; g < 20; ++g) {
    auto record = std::make_unique<ZAV_KorvalentGroup>();
    record->tag = 0x100 + g;
    std::snprintf(record->name, sizeof record->name, "Group %u", g);
    manager->addGroup(std::move(record));
  }
  for (int i = 0; i < count; ++i) {
    ZAV_KVSystem* system = nullptr;
    for (int p = 0; p < 1 + i % 2; ++p) {
      auto record = std::make_unique<ZAV_KorvalentSystem>();
      std::snprintf(record->systemName, sizeof record->systemName, "WORKSTATION%05d", i);
      std::snprintf(record->protocol, sizeof record->protocol, "%s", p == 0 ? "TCPIP" : "NETBIOS");
      std::snprintf(record->address, sizeof record->address, p == 0 ? "10.%d.%d.%d" : "NB%d%d%d", i >> 16,
                    (i >> 8) & 255, i & 255);
      record->online = p == 0;
      std::snprintf(record->macAddress, sizeof record->macAddress, "0800200C%04X", i & 0xFFFF);
      std::snprintf(record->osName, sizeof record->osName, "%s", i % 3 ? "VRL" : "WINDOWS_NT");
      std::snprintf(record->osVersion, sizeof record->osVersion, "4.0");
      record->identity = std::to_string(i);
      system = manager->addSystem(std::move(record));
    }
    for (uint32_t tag : {0x100u + i % 20, 0x100u + (i + 7) % 20}) {
      if (tag != 0x100u + i % 20 && i % 5 != 0) break;
      ZAV_KVGroup* group = manager->getGroup(tag);
      group->systems.addObjectToEnd(system);
      system->groups.addObjectToEnd(group);
    }
    for (int p = 0; p < 5; ++p) {
      auto* process = new ZAV_KorvalentProcess;
      std::snprintf(process->processName, sizeof process->processName, "process-%d.exe", p);
      system->processes.addObjectToEnd(process);
    }
    for (uint32_t m = 0; m < 3; ++m) {
      auto* monitor = new ZAV_KorvalentMonitor;
      monitor->monitorId = m + 1;
      std::snprintf(monitor->monitorName, sizeof monitor->monitorName, "monitor %u", m);
      system->monitors.addObjectToEnd(monitor);
    }
  }
  return manager;
}

struct Totals {
  long long buffers = 0, objects = 0, fields = 0, bytes = 0, held = 0;
};

// Walks the domain's queue: fields are counted from their length prefixes;
// `fields` (when given) receives each field's bytes.
Totals measure(ZAV_BufferQueueManager* queues, std::vector<std::string_view>* fields = nullptr) {
  Totals t;
  ZAV_SequenceNumber number = 0;
  while (ZAV_Buffer* buffer = queues->getNextBuffer("NETA", number, &number)) {
    int length = 0;
    const char* data = buffer->getBufferData(&length);
    ++t.buffers;
    t.bytes += length;
    t.held += buffer->querySize();
    for (int pos = 0; pos + 4 <= length;) {
      std::uint32_t nameLength = 0, valueLength = 0;
      if (!zavReadHex(data + pos, 4, &nameLength) || pos + nameLength + 6 > static_cast<std::uint32_t>(length) ||
          !zavReadHex(data + pos + nameLength + 2, 4, &valueLength)) {
        break;
      }
      if (nameLength == 6 && std::strncmp(data + pos + 4, "CN", 2) == 0) ++t.objects;
      ++t.fields;
      const int fieldLength = static_cast<int>(nameLength + 2 + valueLength);
      if (fields) fields->emplace_back(data + pos, static_cast<size_t>(fieldLength));
      pos += fieldLength;
    }
  }
  return t;
}

double threadCpuNs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

// The floors of a build, in CPU nanoseconds: the same fields appended one by
// one (a memcpy of each field's bytes) to a text whose memory was touched
// before, and to memory just obtained from malloc, which the first write
// faults in page by page as it does the queue's new buffers.
double appendFloorNs(const std::vector<std::string_view>& fields, std::string& out) {
  out.clear();
  const double start = threadCpuNs();
  for (std::string_view field : fields) out.append(field);
  benchmark::DoNotOptimize(out.data());
  benchmark::ClobberMemory();
  return threadCpuNs() - start;
}

double freshFloorNs(const std::vector<std::string_view>& fields, size_t bytes) {
  const double start = threadCpuNs();
  std::unique_ptr<char[]> out(new char[bytes]);
  char* at = out.get();
  for (std::string_view field : fields) {
    std::memcpy(at, field.data(), field.size());
    at += field.size();
  }
  benchmark::DoNotOptimize(out.get());
  benchmark::ClobberMemory();
  return threadCpuNs() - start;
}

// A full BUILD, and after each its floors (timing paused), so the ratios
// x_floor and x_fresh_floor (build CPU / floor CPU) come from the same minutes.
// Arguments: systems; policy (1: processes and monitors too); 1 when an
// untimed build comes first, as in an agent that has built before (the
// queue's storage is then taken from what malloc got back), 0 for the first
// build of a fresh agent, whose new buffers are faulted in page by page.
void BM_FullBuild(benchmark::State& state) {
  zavSetDiagnostics(false);
  const int systems = static_cast<int>(state.range(0));
  std::string parms = state.range(1) ? "KVS=Y,KVP=A,KVM=A" : "";
  struct : ZAV_ResponseLines {
    int sendLine(const char*) override { return 0; }  // a build sends no reply
  } noLines;
  ZAV_KVAGeNT agent(-1, 26000, noLines, [systems] { return inventory(systems); });
  char domain[] = "NETA";
  if (state.range(2)) {
    std::string p = parms;
    agent.buildTopo(domain, p.data(), ZAV_BUILD);
  }
  std::vector<std::string_view> fields;
  std::string copy;
  double buildNs = 0, floorNs = 0, freshNs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    agent.getBufferQueueManager()->reset(domain);
    std::string p = parms;
    state.ResumeTiming();
    const double start = threadCpuNs();
    agent.buildTopo(domain, p.data(), ZAV_BUILD);
    buildNs += threadCpuNs() - start;
    state.PauseTiming();
    fields.clear();
    const Totals built = measure(agent.getBufferQueueManager(), &fields);
    if (copy.capacity() < static_cast<size_t>(built.bytes)) {
      copy.assign(static_cast<size_t>(built.bytes), '\0');  // the floor copies into memory already touched
    }
    floorNs += appendFloorNs(fields, copy);
    freshNs += freshFloorNs(fields, static_cast<size_t>(built.bytes));
    state.ResumeTiming();
  }
  Totals t = measure(agent.getBufferQueueManager());
  auto rate = benchmark::Counter::kIsIterationInvariantRate;
  state.counters["objects/s"] = benchmark::Counter(static_cast<double>(t.objects), rate);
  state.counters["fields/s"] = benchmark::Counter(static_cast<double>(t.fields), rate);
  state.counters["bytes/s"] = benchmark::Counter(static_cast<double>(t.bytes), rate);
  // CPU time per field written, in nanoseconds (the goal is at most 100).
  state.counters["ns_per_field"] = benchmark::Counter(static_cast<double>(t.fields) * 1e-9,
                                                      benchmark::Counter::kIsIterationInvariantRate |
                                                          benchmark::Counter::kInvert);
  const double iterations = static_cast<double>(state.iterations());
  state.counters["floor_ns_per_field"] = floorNs / iterations / static_cast<double>(t.fields);
  state.counters["x_floor"] = buildNs / floorNs;
  state.counters["fresh_floor_ns_per_field"] = freshNs / iterations / static_cast<double>(t.fields);
  state.counters["x_fresh_floor"] = buildNs / freshNs;
  state.counters["buffers"] = static_cast<double>(t.buffers);
  state.counters["queue_bytes_held"] = static_cast<double>(t.held);
  state.counters["fields"] = static_cast<double>(t.fields);
}
// The first build of a fresh agent process against the build that follows it
// in the same process: each iteration forks a child that reads the inventory,
// starts an agent on it, then times two full builds (thread CPU, page faults
// included) and reports them through a pipe. x_warm is first / second over
// all iterations. The agent's start (the queue's room made ready for the
// inventory) is timed apart: start_ms and start_faults, with the storage it
// maps (reserved_mb, resident from then on); x_warm_with_start counts the
// start with the first build.
struct ChildTimes {
  double startNs, startFaults, reservedBytes;
  double buildNs[2], buildFaults[2];
};

long minorFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

ChildTimes timeFreshAgent(int systems) {
  struct : ZAV_ResponseLines {
    int sendLine(const char*) override { return 0; }
  } noLines;
  ChildTimes t{};
  auto read = inventory(systems);
  long faults = minorFaults();
  double start = threadCpuNs();
  ZAV_KVAGeNT agent(-1, 26000, noLines, [&read] { return std::move(read); });
  t.startNs = threadCpuNs() - start;
  t.startFaults = static_cast<double>(minorFaults() - faults);
  t.reservedBytes = static_cast<double>(agent.getBufferQueueManager()->queryStorage().mappedBytes());
  char domain[] = "NETA";
  for (int build = 0; build < 2; ++build) {
    if (build > 0) agent.getBufferQueueManager()->reset(domain);
    faults = minorFaults();
    start = threadCpuNs();
    std::string parms;
    agent.buildTopo(domain, parms.data(), ZAV_BUILD);
    t.buildNs[build] = threadCpuNs() - start;
    t.buildFaults[build] = static_cast<double>(minorFaults() - faults);
  }
  return t;
}

void BM_FirstBuildAgainstWarm(benchmark::State& state) {
  zavSetDiagnostics(false);
  const int systems = static_cast<int>(state.range(0));
  ChildTimes sum{};
  for (auto _ : state) {
    int fds[2];
    if (pipe(fds) != 0) {
      state.SkipWithError("pipe failed");
      return;
    }
    const pid_t child = fork();
    if (child == 0) {
      close(fds[0]);
      const ChildTimes times = timeFreshAgent(systems);
      const bool sent = write(fds[1], &times, sizeof times) == static_cast<ssize_t>(sizeof times);
      _exit(sent ? 0 : 1);
    }
    close(fds[1]);
    ChildTimes times{};
    const bool got = read(fds[0], &times, sizeof times) == static_cast<ssize_t>(sizeof times);
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("the building child failed");
      return;
    }
    sum.startNs += times.startNs;
    sum.startFaults += times.startFaults;
    sum.reservedBytes += times.reservedBytes;
    for (int build = 0; build < 2; ++build) {
      sum.buildNs[build] += times.buildNs[build];
      sum.buildFaults[build] += times.buildFaults[build];
    }
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["start_ms"] = sum.startNs / iterations / 1e6;
  state.counters["start_faults"] = sum.startFaults / iterations;
  state.counters["reserved_mb"] = sum.reservedBytes / iterations / 1e6;
  state.counters["first_ms"] = sum.buildNs[0] / iterations / 1e6;
  state.counters["warm_ms"] = sum.buildNs[1] / iterations / 1e6;
  state.counters["first_faults"] = sum.buildFaults[0] / iterations;
  state.counters["warm_faults"] = sum.buildFaults[1] / iterations;
  state.counters["x_warm"] = sum.buildNs[0] / sum.buildNs[1];
  state.counters["x_warm_with_start"] = (sum.startNs + sum.buildNs[0]) / sum.buildNs[1];
}
BENCHMARK(BM_FirstBuildAgainstWarm)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK(BM_FullBuild)
    ->Args({1000, 0, 1})
    ->Args({10000, 0, 1})
    ->Args({100000, 0, 1})
    ->Args({10000, 0, 0})
    ->Args({100000, 0, 0})
    ->Args({10000, 1, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
