// The command relay's costs: building one alert NMVT, pipe exchanges per
// second (the server alone, and the real agent answering HEARTBEATs), and a
// HEARTBEAT through the relay client compared with starting a trivial program.
// Goals: relay client <= 1.5x a trivial program; >= 10,000 exchanges/s.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "platform/child_process.h"
#include "platform/unique_fd.h"
#include "comm/zavganmv.h"
#include "share/zavgtrc.h"
#include "kvagent/zavhpipe.h"

namespace {

using zav::platform::UniqueFd;

// The path comes from /proc/self/exe, and readlink's byte count bounds it because readlink writes
// no terminator. If readlink fails, the path is empty, rfind gives npos and the result is
// "/../bin".
std::string binDir() {
  char exe[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  std::string path(exe, n > 0 ? static_cast<size_t>(n) : 0);
  return path.substr(0, path.rfind('/')) + "/../bin";
}

// mkdtemp fills in the XXXXXX in place, so each call makes a new directory with a unique name.
std::string makeTempDir() {
  char tmpl[] = "/tmp/zav-relay-bench.XXXXXX";
  return mkdtemp(tmpl);
}

UniqueFd connectTo(const std::string& path) {
  // SOCK_SEQPACKET keeps message boundaries, so each recv below returns at most one whole message.
  UniqueFd fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Copying at most size - 1 bytes leaves the last byte zero from the value-initialized addr. A
  // long path is cut short but stays terminated.
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  // On a failed connect the descriptor is reset, and callers test for an empty UniqueFd.
  if (connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) fd.reset();
  return fd;
}

// One exchange as a raw client: ready, command, lines, end. False on failure.
bool pipeExchange(const std::string& path, const ZAV_PipeBytes& command) {
  UniqueFd fd = connectTo(path);
  if (!fd) return false;
  unsigned char raw[kPipeMessageSize];
  // The server speaks first with its ready message. Every message in both directions must be
  // exactly 258 bytes, or the exchange fails.
  if (recv(fd.get(), raw, sizeof raw, 0) != 258) return false;
  // With MSG_NOSIGNAL, a peer that has closed gives an error return instead of a SIGPIPE that
  // would end the benchmark.
  if (send(fd.get(), command.data(), command.size(), MSG_NOSIGNAL) != 258) return false;
  // Reply lines are read and thrown away until a message whose first byte is kPipeEnd arrives.
  for (;;) {
    if (recv(fd.get(), raw, sizeof raw, 0) != 258) return false;
    if (raw[0] == kPipeEnd) return true;
  }
}

void BM_BuildAlertNmvt(benchmark::State& state) {
  const std::string text =
      "HXDOMAIN=ALL,RP=SC,SP=SP01,APPL=BLYTHMOR,CMD=ZAVHKORV,TX=(000000290002000000010008FUNC00000BAGENTUP)";
  static const unsigned char id[4] = {0x6D, 0x7D, 0x41, 0x6D};
  static const char cause[2] = {0x10, 0x50};
  for (auto _ : state) {
    // A fresh 512-byte vector each iteration puts construction in the timing as well as the loads.
    ZAV_NMVT nmvt(512);
    nmvt.loadHeader(0);
    nmvt.load31SV(text.c_str());
    nmvt.load05SV(7, 8, 0x05, 0x10, 0x80);
    nmvt.load10SF("KAZOPEN", 0x3C);
    nmvt.load10SF("BLYTHMOR", 0x40);
    nmvt.load11SF("KAZOPEN", 0x43);
    nmvt.loadDateTime();
    nmvt.load92SV(0x0A, 0xB0, 0x12, id);
    nmvt.loadProbableCauses(0x93, cause, 1);
    nmvt.load96SV(0x96);
    nmvt.loadCausesSF(0x01, cause, 1);
    nmvt.loadCausesSF(0x81, cause, 1);
    nmvt.loadPSID();
    benchmark::DoNotOptimize(nmvt.finishnmvt(0));
  }
}
BENCHMARK(BM_BuildAlertNmvt);

// The pipe server alone, with a command that answers one line.
void BM_PipeExchangesInProcess(benchmark::State& state) {
  zavSetDiagnostics(false);
  const std::string dir = makeTempDir();
  ZAV_PipeReplyLines replies;
  ZAV_PipeHooks hooks;
  // Every command, whatever its text, is answered with the same single line.
  hooks.runCommand = [&replies](const char*, int) { return replies.sendLine("RP=NE,SQ=1,TX=(...)\n"); };
  auto server = ZAV_PipeServer::create(dir + "/KAZPIPE", ZAV_PipeSettings{}, hooks, replies);
  int stop[2];
  if (!server || pipe(stop) != 0) {
    state.SkipWithError("no server");
    return;
  }
  // The server runs on its own thread. Its callback reads the stop pipe and returns 15 once a byte
  // has been read, and 0 otherwise.
  std::thread serving([&] { server->serve(stop[0], [&] { char c; return read(stop[0], &c, 1) == 1 ? 15 : 0; }); });
  const ZAV_PipeBytes command = encodePipeMessage(kPipeCommand, "CM=RUNCMD,SQ=1,TX=(HEARTBEAT 0 HXDOMAIN=D1)");
  for (auto _ : state) {
    if (!pipeExchange(server->path(), command)) state.SkipWithError("exchange failed");
  }
  state.SetItemsProcessed(state.iterations());
  // The byte written here wakes the server so it can stop. Joining before reset keeps the server
  // from being destroyed while serve still runs.
  write(stop[1], "x", 1);
  serving.join();
  server.reset();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_PipeExchangesInProcess)->UseRealTime();

// A running agent in a private runtime directory, output discarded.
class Agent {
 public:
  Agent() : dir_(makeTempDir()) {
    const std::string rt = dir_ + "/rt";
    std::filesystem::create_directory(rt);
    // Replacing the permissions with owner_all leaves the runtime directory at mode 0700.
    std::filesystem::permissions(rt, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    setenv("ZAV_RUNTIME_DIR", rt.c_str(), 1);
    setenv("ZAV_TIME_SCALE", "1000", 1);
    setenv("ZAV_KV_INVENTORY", (dir_ + "/inventory.db").c_str(), 1);
    // These variables are set before any child starts, so kvinvgen and the agent inherit them.
    // Putting the bin directory first makes programs started by name resolve there.
    setenv("PATH", (binDir() + ":" + std::getenv("PATH")).c_str(), 1);
    zav::platform::runCapture({binDir() + "/kvinvgen", "--systems", "3", "--out", dir_ + "/inventory.db"},
                              std::chrono::seconds(60));
    pipe_ = rt + "/pipe/KAZPIPE";
    auto child = zav::platform::ChildProcess::start(
        {"/bin/sh", "-c", "cd '" + dir_ + "' && exec '" + binDir() + "/zavhagnt' >/dev/null 2>&1"});
    if (child.ok()) child_ = std::make_unique<zav::platform::ChildProcess>(std::move(*child));
    // The constructor waits up to 400 × 25 ms = 10 s for the socket to appear and goes on even if
    // it never does. Later exchanges then fail and skip the benchmark.
    for (int i = 0; i < 400 && access(pipe_.c_str(), F_OK) != 0; ++i) usleep(25000);
    // The results of both setup exchanges are ignored, so a failure shows only in the timed loop.
    pipeExchange(pipe_, encodePipeMessage(kPipeCommand, "CM=RUNCMD,SQ=1,TX=(INITIAL HXDOMAIN=D1 STATUS=ACT SP=SP01)"));
    // The domain gets its topology queue, as in a running session.
    pipeExchange(pipe_, encodePipeMessage(kPipeCommand, "CM=RUNCMD,SQ=2,TX=(SEND TOPOLOGY 0 HXDOMAIN=D1)"));
  }
  ~Agent() {
    // The agent's process group is killed before its directory is removed.
    if (child_) child_->killGroup();
    std::filesystem::remove_all(dir_);
  }
  const std::string& pipe() const { return pipe_; }

 private:
  std::string dir_;
  std::string pipe_;
  std::unique_ptr<zav::platform::ChildProcess> child_;
};

void BM_AgentHeartbeatsRawClient(benchmark::State& state) {
  // The agent starts before the loop, so its startup is never timed.
  Agent agent;
  const ZAV_PipeBytes command = encodePipeMessage(kPipeCommand, "CM=RUNCMD,SQ=1,TX=(HEARTBEAT 0 HXDOMAIN=D1)");
  for (auto _ : state) {
    // Each iteration opens a new connection, so the exchanges per second include connecting.
    if (!pipeExchange(agent.pipe(), command)) state.SkipWithError("exchange failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AgentHeartbeatsRawClient)->UseRealTime();

void BM_HeartbeatThroughRelayClient(benchmark::State& state) {
  Agent agent;
  // The command reaches zavhclnt as three separate arguments.
  const std::vector<std::string> argv{binDir() + "/zavhclnt", "CM=RUNCMD,SQ=1,TX=(HEARTBEAT", "0", "HXDOMAIN=D1)"};
  for (auto _ : state) {
    auto run = zav::platform::runCapture(argv, std::chrono::seconds(30));
    // find(...) != 0 requires the reply to begin with the prefix, not just contain it.
    if (!run.ok() || run->output.find("RP=NE,SQ=1,TX=(") != 0) state.SkipWithError("no reply");
  }
}
BENCHMARK(BM_HeartbeatThroughRelayClient)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_TrivialProgram(benchmark::State& state) {
  for (auto _ : state) {
    auto run = zav::platform::runCapture({"/bin/true"}, std::chrono::seconds(30));
    if (!run.ok()) state.SkipWithError("cannot start /bin/true");
  }
}
BENCHMARK(BM_TrivialProgram)->UseRealTime()->Unit(benchmark::kMillisecond);

// The relay client against its floor, started alternately in one loop so both
// see the same load: each iteration starts /bin/true, then a HEARTBEAT through
// zavhclnt, each timed on its own. ratio = relay time / /bin/true time; the
// goal is at most 1.3.
void BM_HeartbeatAgainstTrue(benchmark::State& state) {
  Agent agent;
  const std::vector<std::string> relay{binDir() + "/zavhclnt", "CM=RUNCMD,SQ=1,TX=(HEARTBEAT", "0", "HXDOMAIN=D1)"};
  const std::vector<std::string> floor{"/bin/true"};
  double relaySeconds = 0, floorSeconds = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    auto plain = zav::platform::runCapture(floor, std::chrono::seconds(30));
    auto t1 = std::chrono::steady_clock::now();
    auto run = zav::platform::runCapture(relay, std::chrono::seconds(30));
    auto t2 = std::chrono::steady_clock::now();
    // Both times are still added after a failed check, so the counters include iterations that
    // were marked as errors.
    if (!plain.ok() || !run.ok() || run->output.find("RP=NE,SQ=1,TX=(") != 0) state.SkipWithError("no reply");
    floorSeconds += std::chrono::duration<double>(t1 - t0).count();
    relaySeconds += std::chrono::duration<double>(t2 - t1).count();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["true_ms"] = floorSeconds / n * 1e3;
  state.counters["relay_ms"] = relaySeconds / n * 1e3;
  // With no time measured for /bin/true the ratio is 0. Otherwise, for example, 1.2 ms for the
  // relay against 0.9 ms for /bin/true gives 1.33.
  state.counters["ratio"] = floorSeconds > 0 ? relaySeconds / floorSeconds : 0;
}
// The iteration count is fixed at 300 so both programs are averaged over the same number of
// alternating starts.
BENCHMARK(BM_HeartbeatAgainstTrue)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(300);

}  // namespace

BENCHMARK_MAIN();
