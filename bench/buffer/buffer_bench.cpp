// Costs of building and sending PTX buffers, each beside a physical
// reference measured in the same run:
//  - addField against memcpy of the same bytes (small fields and 1000-char values);
//  - sendBuffer per byte for queues of 50, 500 and 5000 buffers, against memcpy;
//  - sendBuffer after a gap of a million numbers against no gap;
//  - getNewBuffer for steady queues of 50, 500 and 5000 buffers, and for a
//    queue of only unsent buffers that grows past its limit, against malloc/free.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "buffer/zavgb.h"
#include "buffer/zavgbqm.h"
#include "comm/zavgc.h"
#include "share/zavgtrc.h"

namespace {

struct Quiet {
  Quiet() { zavSetDiagnostics(false); }
} quiet;

buffer_domains oneDomain(const char* name) {
  buffer_domains d;
  d.count = 1;
  zavCopyField(d.domainName[0], name);
  d.sequenceNumber[0] = 1;
  return d;
}

domain_list listOf(const char* name) {
  domain_list d;
  d.count = 1;
  zavCopyField(d.domainName[0], name);
  return d;
}

// --- addField against memcpy ------------------------------------------------

void addFieldRun(benchmark::State& state, const std::string& value) {
  buffer_domains d = oneDomain("D");
  ZAV_Buffer b(1 << 20, 4000, 1 << 20, &d);
  const size_t fieldLength = 4 + 7 + 2 + 4 + value.size();
  for (auto _ : state) {
    if (b.addField("OBJNAME", "0A", value.c_str(), 0) != 0) {
      b.reinitBuffer(1 << 20, 4000, &d);  // same size: no reallocation
      b.addField("OBJNAME", "0A", value.c_str(), 0);
    }
    benchmark::DoNotOptimize(b.queryText());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fieldLength));
}

void memcpyRun(benchmark::State& state, size_t length) {
  std::vector<char> source(length, 'v');
  std::vector<char> target(1 << 20);
  size_t at = 0;
  for (auto _ : state) {
    if (at + length > target.size()) at = 0;
    std::memcpy(target.data() + at, source.data(), length);
    benchmark::DoNotOptimize(target.data() + at);
    benchmark::ClobberMemory();
    at += length;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * length));
}

void BM_AddField_Small(benchmark::State& state) { addFieldRun(state, "ABCDEFGHIJKLMNOP"); }
void BM_Memcpy_Small(benchmark::State& state) { memcpyRun(state, 4 + 7 + 2 + 4 + 16); }
void BM_AddField_1000(benchmark::State& state) { addFieldRun(state, std::string(1000, 'v')); }
void BM_Memcpy_1000(benchmark::State& state) { memcpyRun(state, 4 + 7 + 2 + 4 + 1000); }
BENCHMARK(BM_AddField_Small);
BENCHMARK(BM_Memcpy_Small);
BENCHMARK(BM_AddField_1000);
BENCHMARK(BM_Memcpy_1000);

// --- sendBuffer -------------------------------------------------------------

class NullTransport : public ZAV_Communications {
 public:
  using ZAV_Communications::ZAV_Communications;
  int sendNotification(ZAV_Buffer*, domain_list) override { return 0; }
  int buildAlarm(domain_list, int, int, void*, int*, void*&) override { return 0; }
  int sendAlarm(int, void*) override { return 0; }
  int sendOpenResponse(buffstruct* text) override {
    benchmark::DoNotOptimize(text);
    bytes += std::strtol(std::string(zavBuffstructText(text), 8).c_str(), nullptr, 16);
    return 0;
  }
  long long bytes = 0;
};

constexpr int kReplyBuffers = 20;  // buffers of 1000 field characters per reply
constexpr int kFieldLength = 1000;

void fillQueue(ZAV_BufferQueueManager& m, int count) {
  domain_list list = listOf("D1");
  std::string value(kFieldLength - 11, 'v');
  for (int i = 0; i < count; ++i) m.getNewBuffer(&list, 1)->addField("N", "00", value.c_str(), 0);
}

void BM_SendBuffer(benchmark::State& state) {
  ZAV_BufferQueueManager m(-1, 26000);
  fillQueue(m, static_cast<int>(state.range(0)));
  NullTransport comm(&m, 26000, nullptr);
  sequence_numbers n;
  m.getSequenceNumbers("D1", &n);
  for (auto _ : state) comm.sendBuffer("D1", n.current - kReplyBuffers);
  state.SetBytesProcessed(comm.bytes);
}
BENCHMARK(BM_SendBuffer)->Arg(50)->Arg(500)->Arg(5000);

void BM_SendBuffer_MemcpyReference(benchmark::State& state) {
  memcpyRun(state, kReplyBuffers * kFieldLength + 42);
}
BENCHMARK(BM_SendBuffer_MemcpyReference);

// The same reply of kReplyBuffers buffers, once numbered 1.. and once after a
// million numbers that were handed out and given up (resets).
void BM_SendBuffer_Gap(benchmark::State& state) {
  ZAV_BufferQueueManager m(-1, 26000);
  domain_list list = listOf("D1");
  for (int i = 0; i < state.range(0); ++i) {
    m.getNewBuffer(&list, 1);
    m.reset("D1");
  }
  fillQueue(m, kReplyBuffers);
  NullTransport comm(&m, 26000, nullptr);
  for (auto _ : state) comm.sendBuffer("D1", 0);
  state.SetBytesProcessed(comm.bytes);
}
BENCHMARK(BM_SendBuffer_Gap)->Arg(0)->Arg(1000000);

// --- getNewBuffer -----------------------------------------------------------

// A steady queue: its limit holds `length` buffers, each new buffer is sent,
// so every request recycles the oldest.
void BM_GetNewBuffer_Steady(benchmark::State& state) {
  const int length = static_cast<int>(state.range(0));
  ZAV_BufferQueueManager m(length * 4000, 26000);
  domain_list list = listOf("D1");
  for (int i = 0; i < length; ++i) m.getNewBuffer(&list, 1)->finishBuffer(2, "D1");
  for (auto _ : state) {
    ZAV_Buffer* b = m.getNewBuffer(&list, 1);
    b->finishBuffer(2, "D1");
  }
  state.counters["queue"] = static_cast<double>(m.queryDomainQueue(0).bufferQueue.size());
}
BENCHMARK(BM_GetNewBuffer_Steady)->Arg(50)->Arg(500)->Arg(5000);

// Only unsent buffers, far over the limit: nothing may be discarded, and a
// request must not walk the queue to find that out.
void BM_GetNewBuffer_AllUnsent(benchmark::State& state) {
  ZAV_BufferQueueManager m(100, 100);
  domain_list list = listOf("D1");
  for (int i = 0; i < state.range(0); ++i) m.getNewBuffer(&list, 1);
  for (auto _ : state) benchmark::DoNotOptimize(m.getNewBuffer(&list, 1));
}
BENCHMARK(BM_GetNewBuffer_AllUnsent)->Arg(50)->Arg(5000)->Iterations(20000);

void BM_MallocFree4000_Reference(benchmark::State& state) {
  for (auto _ : state) {
    void* p = std::malloc(4000);
    benchmark::DoNotOptimize(p);
    std::free(p);
  }
}
BENCHMARK(BM_MallocFree4000_Reference);

}  // namespace

BENCHMARK_MAIN();
