// agent_fixture.h - a running agent (zavhagnt) in a private runtime directory
// with a small product inventory, the host's alert socket bound before it
// starts, and helpers to run host commands through the relay client.
#pragma once

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "hostproto.h"
#include "hostsession.h"
#include "relay_fixture.h"

namespace zavtest {

// The agent program, its standard output and standard error (together)
// drained on a thread. The shell only joins the two streams and then becomes
// the agent (exec), so pid() and signals are the agent's.
class AgentProcess {
 public:
  explicit AgentProcess(std::vector<std::string> args = {}) {
    args.insert(args.begin(), {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", binDir() + "/zavhagnt"});
    auto child = zav::platform::ChildProcess::start(args);
    EXPECT_TRUE(child.ok()) << child.status().message();
    if (!child.ok()) return;
    child_.emplace(std::move(*child));
    drain_ = std::thread([this] {
      char buf[65536];
      for (;;) {
        auto n = child_->read(buf, sizeof buf, std::chrono::milliseconds(-1));
        if (!n.ok() || *n == 0) break;
        std::lock_guard<std::mutex> g(lock_);
        output_.append(buf, *n);
        if (output_.size() > (1u << 20)) output_.erase(0, output_.size() - (1u << 19));
      }
    });
  }
  ~AgentProcess() {
    if (child_ && !child_->reaped()) child_->killGroup();
    if (drain_.joinable()) drain_.join();
  }
  pid_t pid() const { return child_ ? child_->pid() : -1; }
  void signal(int sig) { kill(pid(), sig); }
  // The exit code, or -1 when it did not end in time.
  int wait(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto status = child_->wait(limit);
    if (!status.ok()) return -1;
    if (drain_.joinable()) drain_.join();  // all it wrote is in output() now
    return status->exited() ? status->code() : 128 + status->signal();
  }
  std::string output() {
    std::lock_guard<std::mutex> g(lock_);
    return output_;
  }

 private:
  std::optional<zav::platform::ChildProcess> child_;
  std::thread drain_;
  std::mutex lock_;
  std::string output_;
};

// True once the agent accepts connections at <rt>/pipe/KAZPIPE.
inline bool waitForPipe(const std::string& rt, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const std::string path = rt + "/pipe/KAZPIPE";
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (access(path.c_str(), F_OK) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// What one host command brought back through the relay client.
struct Reply {
  std::string output;                // as printed
  std::vector<std::string> buffers;  // describeBuffer of each reply buffer
  int exitCode = -1;
  bool framingOk = false;
};

inline Reply relay(const std::string& runcmd) {
  std::vector<std::string> argv{binDir() + "/zavhclnt"};
  std::istringstream in(runcmd);
  for (std::string w; in >> w;) argv.push_back(w);
  Reply reply;
  auto out = run(argv);
  reply.output = out.output;
  reply.exitCode = out.status.exited() ? out.status.code() : -1;
  zavhost::ResponseAssembler assembler;
  bool ok = true;
  for (size_t start = 0; start < out.output.size();) {
    size_t end = out.output.find('\n', start);
    if (end == std::string::npos) end = out.output.size();
    ok = assembler.addLine(out.output.substr(start, end - start)) && ok;
    start = end + 1;
  }
  reply.framingOk = assembler.finish() && ok;
  for (const std::string& b : assembler.buffers()) reply.buffers.push_back(zavhost::describeBuffer(b));
  return reply;
}

// A decoded alert: "domains|FUNC=..." for compact comparisons.
inline std::string nextAlert(AlertListener& host, std::chrono::milliseconds wait = std::chrono::seconds(5)) {
  const auto data = host.next(wait);
  if (data.empty()) return "(none)";
  zavhost::DecodedAlert alert;
  std::string error;
  if (!zavhost::decodeAlert(data.data(), data.size(), &alert, &error)) return "FRAMING ERROR: " + error;
  std::string domains;
  for (const auto& d : alert.domains) domains += (domains.empty() ? "" : ",") + d;
  return domains + " sp=" + alert.servicePoint + " " + zavhost::describeBuffer(alert.tx);
}

// Environment for an agent with a small product inventory.
class AgentEnvironment {
 public:
  explicit AgentEnvironment(const TempRuntime& runtime) {
    const std::string inventory = runtime.work() + "/inventory.db";
    auto gen = run({binDir() + "/kvinvgen", "--systems", "3", "--out", inventory});
    EXPECT_TRUE(gen.status.success()) << gen.output;
    setenv("ZAV_KV_INVENTORY", inventory.c_str(), 1);
    const std::string path = binDir() + ":" + envOr("PATH", "/usr/bin:/bin");
    setenv("PATH", path.c_str(), 1);
    setenv("ZAV_TIME_SCALE", "1000", 1);
    EXPECT_EQ(0, chdir(runtime.work().c_str()));
  }
};

}  // namespace zavtest
