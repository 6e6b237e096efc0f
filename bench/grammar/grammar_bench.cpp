// Cost of parsing one RUNCMD of each kind the host sends (diagnostic lines off).
#include <benchmark/benchmark.h>

#include "agent/zavgrcmd.h"
#include "share/zavgtrc.h"

namespace {

// One parser serves every iteration while the command is built anew inside the loop, so each timed
// step includes a command's construction and destruction beside the parse itself.
void parseOne(benchmark::State& state, const char* text) {
  zavSetDiagnostics(false);
  ZAV_RunCommandParser parser;
  for (auto _ : state) {
    ZAV_RunCommand command;
    // Passing both the parse result and the filled command to DoNotOptimize keeps the compiler
    // from dropping the parse as unused.
    benchmark::DoNotOptimize(parser.parseRUNCMD(text, &command));
    benchmark::DoNotOptimize(command);
  }
  // Items are commands, so the rate reads as RUNCMD texts parsed per second.
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK_CAPTURE(parseOne, Initial, "CM=ZAV,SQ=12,DM=DM1,TX=(INITIAL HXDOMAIN=DOMAIN01 STATUS=ACT SP=NETSP01)");
BENCHMARK_CAPTURE(parseOne, SendTopology,
                  "CM=ZAV,SQ=13,DM=DM1,TX=(SEND TOPOLOGY 0 HXDOMAIN=DOMAIN01 LEVEL=V2R3 "
                  "AGENTPARM=POLICY=1,GROUP=SALES,SYSTEM=WS01)");
BENCHMARK_CAPTURE(parseOne, SendTopologyUpdates,
                  "CM=ZAV,SQ=14,DM=DM1,TX=(SEND TOPOLOGY UPDATES 42 HXDOMAIN=DOMAIN01 LEVEL=V2R3)");
BENCHMARK_CAPTURE(parseOne, Heartbeat, "CM=ZAV,SQ=15,DM=DM1,TX=(HEARTBEAT 42 HXDOMAIN=DOMAIN01)");

BENCHMARK_MAIN();
