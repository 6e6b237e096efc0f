// Round trips of a HEARTBEAT to the service build zavhsvc (a console run with
// a small inventory): direct to the agent port over a kept connection, over
// a connection per request, beside three slow senders, and through the front
// door. The floor, measured
// in the same run: a framed echo of the same request over a kept loopback
// connection to a thread that only echoes it. Each benchmark reports its
// p50 and p99 in microseconds; the ratios to the floor go in the issue note.
// Goals: p50 under 0.5 ms (kept), 1 ms (per request), 2 ms (front door); a
// mode near 40 ms would mean Nagle's delay.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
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

// One framed request and its framed answer; false on failure.
bool framedRoundTrip(int fd, const std::string& request) {
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return false;
  char header[12];
  if (!readExactly(fd, header, sizeof header)) return false;
  const auto* b = reinterpret_cast<const unsigned char*>(header + 8);
  std::string body(b[0] | (b[1] << 8) | (b[2] << 16), '\0');
  return readExactly(fd, body.data(), body.size());
}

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
    // Ready once a session is open through the front door.
    for (int i = 0; i < 500; ++i) {
      if (UniqueFd fd = connectLoopback(ports_[1])) {
        if (framedRoundTrip(fd.get(), frame("CM=RUNCMD,SQ=1,TX=(INITIAL HXDOMAIN=DOM1 STATUS=ACT SP=SP01)"))) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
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

 private:
  std::string dir_;
  int ports_[4] = {};
  std::unique_ptr<zav::platform::ChildProcess> child_;
  std::thread drain_;
};

Service& service() {
  static Service s;
  return s;
}

const std::string kHeartbeat = "CM=RUNCMD,SQ=2,TX=(HEARTBEAT 0 HXDOMAIN=DOM1)";

// Times each iteration; reports p50 and p99 in microseconds.
template <class Fn>
void timed(benchmark::State& state, Fn roundTrip) {
  std::vector<double> us;
  for (auto _ : state) {
    const auto start = Clock::now();
    if (!roundTrip()) {
      state.SkipWithError("round trip failed");
      return;
    }
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  std::sort(us.begin(), us.end());
  state.counters["p50_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[us.size() * 99 / 100];
}

void BM_Floor_FramedEchoKeptConnection(benchmark::State& state) {
  int port = 0;
  UniqueFd listener = listenOnFreePort(&port);
  std::thread echo([&] {
    UniqueFd peer(accept(listener.get(), nullptr, nullptr));
    const int on = 1;
    setsockopt(peer.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    char buf[4096];
    for (ssize_t n; (n = recv(peer.get(), buf, sizeof buf, 0)) > 0;) send(peer.get(), buf, static_cast<size_t>(n), 0);
  });
  {
    UniqueFd fd = connectLoopback(port);
    const std::string request = frame(kHeartbeat);
    timed(state, [&] {
      if (send(fd.get(), request.data(), request.size(), 0) != static_cast<ssize_t>(request.size())) return false;
      std::string back(request.size(), '\0');
      return readExactly(fd.get(), back.data(), back.size());
    });
  }
  echo.join();
}

void BM_Heartbeat_AgentPortKeptConnection(benchmark::State& state) {
  UniqueFd fd = connectLoopback(service().agentPort());
  const std::string request = frame(kHeartbeat);
  timed(state, [&] { return framedRoundTrip(fd.get(), request); });
}

void BM_Heartbeat_AgentPortConnectionPerRequest(benchmark::State& state) {
  const std::string request = frame(kHeartbeat);
  timed(state, [&] {
    UniqueFd fd = connectLoopback(service().agentPort());
    return fd && framedRoundTrip(fd.get(), request);
  });
}

void BM_Heartbeat_FrontDoor(benchmark::State& state) {
  UniqueFd fd = connectLoopback(service().frontDoor());
  const std::string request = kHeartbeat + "\n";
  timed(state, [&] {
    if (send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
      return false;
    }
    // "RP=NE,SQ=1,TX=(" + a 42-character RECEIVED reply + ")"
    std::string reply(15 + 42 + 1, '\0');
    return readExactly(fd.get(), reply.data(), reply.size());
  });
}

// Three peers each with a frame on its way, trickled one byte per request
// and never finished: a host command beside them must keep its pace (the
// thread reads each connection without blocking; it used to wait on them).
void BM_Heartbeat_AgentPortBesideSlowSenders(benchmark::State& state) {
  const std::string pending = frame(kHeartbeat);
  std::vector<UniqueFd> slow;
  std::vector<size_t> sent;
  for (int i = 0; i < 3; ++i) {
    slow.push_back(connectLoopback(service().agentPort()));
    sent.push_back(5);
    send(slow.back().get(), pending.data(), 5, MSG_NOSIGNAL);
  }
  UniqueFd fd = connectLoopback(service().agentPort());
  const std::string request = frame(kHeartbeat);
  size_t turn = 0;
  timed(state, [&] {
    if (sent[turn] + 1 < pending.size()) send(slow[turn].get(), pending.data() + sent[turn]++, 1, MSG_NOSIGNAL);
    turn = (turn + 1) % slow.size();
    return framedRoundTrip(fd.get(), request);
  });
}

}  // namespace

// Interleaved: the floor before and after the service's figures.
BENCHMARK(BM_Floor_FramedEchoKeptConnection)->Iterations(2000);
BENCHMARK(BM_Heartbeat_AgentPortKeptConnection)->Iterations(2000);
BENCHMARK(BM_Heartbeat_AgentPortBesideSlowSenders)->Iterations(2000);
BENCHMARK(BM_Heartbeat_AgentPortConnectionPerRequest)->Iterations(1000);
BENCHMARK(BM_Heartbeat_FrontDoor)->Iterations(1000);
BENCHMARK(BM_Floor_FramedEchoKeptConnection)->Iterations(2000);

BENCHMARK_MAIN();
