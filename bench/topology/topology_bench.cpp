// A full topology build from an inventory in memory: objects, fields and
// bytes written per second, the time per field, and the storage the domain's
// queue holds afterwards.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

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

// Walks the domain's queue: fields are counted from their length prefixes.
Totals measure(ZAV_BufferQueueManager* queues) {
  Totals t;
  ZAV_SequenceNumber number = 0;
  while (ZAV_Buffer* buffer = queues->getNextBuffer("NETA", number, &number)) {
    int length = 0;
    const char* data = buffer->getBufferData(&length);
    ++t.buffers;
    t.bytes += length;
    t.held += buffer->querySize();
    for (int pos = 0; pos + 4 <= length;) {
      unsigned nameLength = 0, valueLength = 0;
      std::sscanf(data + pos, "%4X", &nameLength);
      std::sscanf(data + pos + nameLength + 2, "%4X", &valueLength);
      if (nameLength == 6 && std::strncmp(data + pos + 4, "CN", 2) == 0) ++t.objects;
      ++t.fields;
      pos += static_cast<int>(nameLength + 2 + valueLength);
    }
  }
  return t;
}

void BM_FullBuild(benchmark::State& state) {
  zavSetDiagnostics(false);
  const int systems = static_cast<int>(state.range(0));
  std::string parms = state.range(1) ? "KVS=Y,KVP=A,KVM=A" : "";
  struct : ZAV_ResponseLines {
    int sendLine(const char*) override { return 0; }  // a build sends no reply
  } noLines;
  ZAV_KVAGeNT agent(-1, 26000, noLines, [systems] { return inventory(systems); });
  char domain[] = "NETA";
  for (auto _ : state) {
    state.PauseTiming();
    agent.getBufferQueueManager()->reset(domain);
    std::string p = parms;
    state.ResumeTiming();
    agent.buildTopo(domain, p.data(), ZAV_BUILD);
  }
  Totals t = measure(agent.getBufferQueueManager());
  auto rate = benchmark::Counter::kIsIterationInvariantRate;
  state.counters["objects/s"] = benchmark::Counter(static_cast<double>(t.objects), rate);
  state.counters["fields/s"] = benchmark::Counter(static_cast<double>(t.fields), rate);
  state.counters["bytes/s"] = benchmark::Counter(static_cast<double>(t.bytes), rate);
  // CPU time per field written, in nanoseconds (the goal is under 1000).
  state.counters["ns_per_field"] = benchmark::Counter(static_cast<double>(t.fields) * 1e-9,
                                                      benchmark::Counter::kIsIterationInvariantRate |
                                                          benchmark::Counter::kInvert);
  state.counters["buffers"] = static_cast<double>(t.buffers);
  state.counters["queue_bytes_held"] = static_cast<double>(t.held);
  state.counters["fields"] = static_cast<double>(t.fields);
}
BENCHMARK(BM_FullBuild)->Args({1000, 0})->Args({10000, 0})->Args({10000, 1})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
