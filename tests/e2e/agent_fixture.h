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
#include "drained_process.h"
#include "relay_fixture.h"

namespace zavtest {

// The agent program, its standard output and standard error drained on a
// thread; a long run keeps the newest half megabyte or more of what it said.
class AgentProcess : public DrainedProcess {
 public:
  explicit AgentProcess(std::vector<std::string> args = {})
      : DrainedProcess("zavhagnt", std::move(args), 1u << 20) {}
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
