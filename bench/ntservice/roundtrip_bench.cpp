// Round trips of a HEARTBEAT to the service build zavhsvc (a console run with
// a small inventory), each against its floor measured interleaved in the
// same benchmark (one request of each side per iteration, the side that goes
// first alternating), so a loaded machine slows both alike. Each reports the
// p50 and p99 of its requests in microseconds, the floor's p50 and the
// ratio (the median of request / floor over the side-by-side pairs):
//   AgentPortKeptConnection: a heartbeat of a domain whose topology was sent
//     (the steady state: RECEIVED, nothing logged), over one kept connection,
//     against a framed echo of the same request over a kept loopback
//     connection to a thread that only echoes it;
//   AgentPortKeptConnectionNoQueue: the same for a domain in session that
//     never asked for its topology: the queue manager writes an error record
//     ("No buffer queue exists for this domain") for every heartbeat;
//   AgentPortBesideSlowSenders: the kept connection while three peers trickle
//     frames that never finish;
//   AgentPortConnectionPerRequest: a connection per request, against the
//     echo with a connection per request;
//   FrontDoor: through the front door (which connects to the agent port per
//     request), against the agent port with a connection per request.
// A mode near 40 ms would mean Nagle's delay or a delayed acknowledgement.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "ntservice/service_texts.h"
#include "platform/child_process.h"
#include "platform/loopback.h"
#include "platform/unique_fd.h"

namespace {

using zav::platform::UniqueFd;
using zav::platform::connectLoopback;
using Clock = std::chrono::steady_clock;

UniqueFd listenOnFreePort(int* port) {
  auto fd = zav::platform::listenLoopback(0, port);
  return fd.ok() ? std::move(*fd) : UniqueFd();
}

std::string binDir() {
  char exe[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  std::string path(exe, n > 0 ? static_cast<size_t>(n) : 0);
  return path.substr(0, path.rfind('/')) + "/../bin";
}

std::string frame(const std::string& payload) {
  return zavsvc::frameMessage(payload);
}

bool readExactly(int fd, char* into, size_t count) {
  for (size_t got = 0; got < count;) {
    const ssize_t n = recv(fd, into + got, count - got, 0);
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

bool sendAll(int fd, const std::string& bytes) {
  return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// One framed request and the payload of its framed answer (nullopt on failure).
std::optional<std::string> framedRoundTrip(int fd, const std::string& request) {
  if (!sendAll(fd, request)) return std::nullopt;
  char header[12];
  if (!readExactly(fd, header, sizeof header)) return std::nullopt;
  const auto* b = reinterpret_cast<const unsigned char*>(header + 8);
  std::string body(b[0] | (b[1] << 8) | (b[2] << 16), '\0');
  if (!readExactly(fd, body.data(), body.size())) return std::nullopt;
  return body;
}

const std::string kInitial1 = "CM=RUNCMD,SQ=1,TX=(INITIAL HXDOMAIN=DOM1 STATUS=ACT SP=SP01)";
const std::string kInitial2 = "CM=RUNCMD,SQ=1,TX=(INITIAL HXDOMAIN=DOM2 STATUS=ACT SP=SP01)";
const std::string kTopology2 = "CM=RUNCMD,SQ=2,TX=(SEND TOPOLOGY 0 HXDOMAIN=DOM2 LEVEL=ALL)";
// DOM2 has received topology buffer 1.
const std::string kHeartbeat = "CM=RUNCMD,SQ=3,TX=(HEARTBEAT 1 HXDOMAIN=DOM2)";
const std::string kHeartbeatNoQueue = "CM=RUNCMD,SQ=2,TX=(HEARTBEAT 0 HXDOMAIN=DOM1)";

// The service, started once for all benchmarks.
class Service {
 public:
  Service() {
    char tmpl[] = "/tmp/zav-svc-bench.XXXXXX";
    dir_ = mkdtemp(tmpl);
    setenv("ZAV_RUNTIME_DIR", (dir_ + "/rt").c_str(), 1);
    setenv("ZAV_TIME_SCALE", "1000", 1);
    setenv("ZAV_KV_INVENTORY", (dir_ + "/inventory.db").c_str(), 1);
    setenv("PATH", (binDir() + ":" + std::getenv("PATH")).c_str(), 1);
    zav::platform::runCapture({binDir() + "/kvinvgen", "--systems", "3", "--out", dir_ + "/inventory.db"},
                              std::chrono::seconds(60));
    std::ofstream services(dir_ + "/services");
    const char* names[] = {"zavhfront", "zavhagent", "zavhreply", "zavhquery"};
    for (int i = 0; i < 4; ++i) {
      UniqueFd probe = listenOnFreePort(&ports_[i]);
      services << names[i] << " " << ports_[i] << "/tcp\n";
    }
    services.close();
    setenv("ZAV_SERVICES", (dir_ + "/services").c_str(), 1);
    std::ofstream(dir_ + "/zavhsvc.ini") << "[zavhsvc]\n";
    setenv("ZAV_SVC_SETTINGS", (dir_ + "/zavhsvc.ini").c_str(), 1);
    std::filesystem::current_path(dir_);
    auto child = zav::platform::ChildProcess::start({binDir() + "/zavhsvc", "-console"});
    if (child.ok()) child_ = std::make_unique<zav::platform::ChildProcess>(std::move(*child));
    drain_ = std::thread([this] {
      char buf[65536];
      while (child_) {
        auto n = child_->read(buf, sizeof buf, std::chrono::milliseconds(-1));
        if (!n.ok() || *n == 0) break;
      }
    });
    // Ready once a session is open. DOM1 stays without a topology; DOM2
    // gets its topology, so its heartbeat naming the current number is
    // answered RECEIVED.
    for (int i = 0; i < 500 && !ask(kInitial1); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ask(kInitial2);
    ask(kTopology2);
    heartbeatReply_ = ask(kHeartbeat).value_or("");
    noQueueReply_ = ask(kHeartbeatNoQueue).value_or("");
  }
  ~Service() {
    if (child_) {
      kill(child_->pid(), SIGTERM);
      child_->wait(std::chrono::seconds(20));
    }
    if (drain_.joinable()) drain_.join();
    std::filesystem::remove_all(dir_);
  }
  int frontDoor() const { return ports_[0]; }
  int agentPort() const { return ports_[1]; }
  // The answers to kHeartbeat and kHeartbeatNoQueue at start.
  const std::string& heartbeatReply() const { return heartbeatReply_; }
  const std::string& noQueueReply() const { return noQueueReply_; }

 private:
  // One request over a connection of its own.
  std::optional<std::string> ask(const std::string& payload) const {
    UniqueFd fd = connectLoopback(ports_[1]);
    return fd ? framedRoundTrip(fd.get(), frame(payload)) : std::nullopt;
  }

  std::string dir_;
  int ports_[4] = {};
  std::unique_ptr<zav::platform::ChildProcess> child_;
  std::thread drain_;
  std::string heartbeatReply_;
  std::string noQueueReply_;
};

Service& service() {
  static Service s;
  return s;
}

constexpr int kWarmUp = 200;

// Both sides of a figure: the request under test and its floor.
using RoundTrip = std::function<bool()>;

double percentile(std::vector<double>& us, int pct) {
  std::sort(us.begin(), us.end());
  return us[std::min(us.size() - 1, us.size() * static_cast<size_t>(pct) / 100)];
}

// One request of each side per iteration, the first side alternating; each
// timed on its own, after a warm-up of both (the service's start-up work and
// the first connections' costs stay out). Reports p50_us and p99_us of the
// requests under test, floor_p50_us, and ratio: the median over the
// iterations of request / floor, each pair measured side by side, so a load
// that comes and goes during the run weighs on both sides of every pair.
void interleaved(benchmark::State& state, const RoundTrip& test, const RoundTrip& floor) {
  for (int i = 0; i < kWarmUp; ++i) {
    if (!test() || !floor()) {
      state.SkipWithError("warm-up round trip failed");
      return;
    }
  }
  std::vector<double> testUs, floorUs, ratios;
  bool floorFirst = false;
  for (auto _ : state) {
    floorFirst = !floorFirst;
    for (const bool isFloor : {floorFirst, !floorFirst}) {
      const auto start = Clock::now();
      if (!(isFloor ? floor() : test())) {
        state.SkipWithError(isFloor ? "floor round trip failed" : "round trip failed");
        return;
      }
      (isFloor ? floorUs : testUs).push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    ratios.push_back(testUs.back() / floorUs.back());
  }
  if (testUs.empty()) return;
  state.counters["p50_us"] = percentile(testUs, 50);
  state.counters["p99_us"] = percentile(testUs, 99);
  state.counters["floor_p50_us"] = percentile(floorUs, 50);
  state.counters["ratio"] = percentile(ratios, 50);
}

// The floor: a thread that only sends back what it receives, over loopback
// TCP with no-delay as the service's ports have it. Connections are served
// one after the other, so a kept one and one per request need a floor each.
class EchoFloor {
 public:
  EchoFloor() : listener_(listenOnFreePort(&port_)), thread_([this] { serve(); }) {}
  ~EchoFloor() {
    shutdown(listener_.get(), SHUT_RDWR);  // ends the accept
    thread_.join();
  }
  int port() const { return port_; }

 private:
  void serve() {
    for (;;) {
      UniqueFd peer(accept(listener_.get(), nullptr, nullptr));
      if (!peer) return;
      const int on = 1;
      setsockopt(peer.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      char buf[4096];
      for (ssize_t n; (n = recv(peer.get(), buf, sizeof buf, 0)) > 0;) {
        if (send(peer.get(), buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n) break;
      }
    }
  }
  int port_ = 0;
  UniqueFd listener_;
  std::thread thread_;
};

// A framed request over a kept connection, its whole answer checked.
RoundTrip keptRoundTrip(int fd, const std::string& payload, const std::string& expected) {
  return [fd, request = frame(payload), &expected] { return framedRoundTrip(fd, request) == expected; };
}

// A framed request over a new connection each time.
RoundTrip perRequestRoundTrip(int port, const std::string& payload, const std::string& expected) {
  return [port, request = frame(payload), &expected] {
    UniqueFd fd = connectLoopback(port);
    return fd && framedRoundTrip(fd.get(), request) == expected;
  };
}

// The answer to the first heartbeat of the run, checked before timing: a
// RECEIVED control buffer (HAVEDATA would set the domain's timer).
bool haveReply(benchmark::State& state, const std::string& reply) {
  if (reply.rfind(zavsvc::kReplyPrefix, 0) == 0 && reply.find("RECEIVED") != std::string::npos) return true;
  state.SkipWithError(("no heartbeat reply at start: " + reply).c_str());
  return false;
}

void keptAgainstEcho(benchmark::State& state, const std::string& heartbeat, const std::string& reply) {
  if (!haveReply(state, reply)) return;
  EchoFloor echo;
  UniqueFd echoFd = connectLoopback(echo.port());
  UniqueFd fd = connectLoopback(service().agentPort());
  const std::string echoed = heartbeat;
  interleaved(state, keptRoundTrip(fd.get(), heartbeat, reply), keptRoundTrip(echoFd.get(), heartbeat, echoed));
}

void BM_Heartbeat_AgentPortKeptConnection(benchmark::State& state) {
  keptAgainstEcho(state, kHeartbeat, service().heartbeatReply());
}

void BM_Heartbeat_AgentPortKeptConnectionNoQueue(benchmark::State& state) {
  keptAgainstEcho(state, kHeartbeatNoQueue, service().noQueueReply());
}

// Three peers each with a frame on its way, trickled one byte per request
// and never finished: a host command beside them must keep its pace (the
// thread reads each connection without blocking; it used to wait on them).
void BM_Heartbeat_AgentPortBesideSlowSenders(benchmark::State& state) {
  const std::string& reply = service().heartbeatReply();
  if (!haveReply(state, reply)) return;
  const std::string pending = frame(kHeartbeat);
  std::vector<UniqueFd> slow;
  std::vector<size_t> sent;
  for (int i = 0; i < 3; ++i) {
    slow.push_back(connectLoopback(service().agentPort()));
    sent.push_back(5);
    send(slow.back().get(), pending.data(), 5, MSG_NOSIGNAL);
  }
  EchoFloor echo;
  UniqueFd echoFd = connectLoopback(echo.port());
  UniqueFd fd = connectLoopback(service().agentPort());
  const RoundTrip heartbeat = keptRoundTrip(fd.get(), kHeartbeat, reply);
  size_t turn = 0;
  const RoundTrip test = [&] {
    if (sent[turn] + 1 < pending.size()) send(slow[turn].get(), pending.data() + sent[turn]++, 1, MSG_NOSIGNAL);
    turn = (turn + 1) % slow.size();
    return heartbeat();
  };
  const std::string echoed = kHeartbeat;
  interleaved(state, test, keptRoundTrip(echoFd.get(), kHeartbeat, echoed));
}

void BM_Heartbeat_AgentPortConnectionPerRequest(benchmark::State& state) {
  const std::string& reply = service().heartbeatReply();
  if (!haveReply(state, reply)) return;
  EchoFloor echo;
  const std::string echoed = kHeartbeat;
  interleaved(state, perRequestRoundTrip(service().agentPort(), kHeartbeat, reply),
              perRequestRoundTrip(echo.port(), kHeartbeat, echoed));
}

// The front door relays the agent port's answer as raw bytes: the same
// bytes as the framed payload.
void BM_Heartbeat_FrontDoor(benchmark::State& state) {
  const std::string& reply = service().heartbeatReply();
  if (!haveReply(state, reply)) return;
  UniqueFd fd = connectLoopback(service().frontDoor());
  const std::string request = kHeartbeat + "\n";
  const RoundTrip frontDoor = [&] {
    if (!sendAll(fd.get(), request)) return false;
    std::string back(reply.size(), '\0');
    return readExactly(fd.get(), back.data(), back.size()) && back == reply;
  };
  interleaved(state, frontDoor, perRequestRoundTrip(service().agentPort(), kHeartbeat, reply));
}

}  // namespace

BENCHMARK(BM_Heartbeat_AgentPortKeptConnection)->Iterations(2000);
BENCHMARK(BM_Heartbeat_AgentPortKeptConnectionNoQueue)->Iterations(2000);
BENCHMARK(BM_Heartbeat_AgentPortBesideSlowSenders)->Iterations(2000);
BENCHMARK(BM_Heartbeat_AgentPortConnectionPerRequest)->Iterations(1000);
BENCHMARK(BM_Heartbeat_FrontDoor)->Iterations(1000);

BENCHMARK_MAIN();
