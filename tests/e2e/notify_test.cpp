// The agent under a service manager: with NOTIFY_SOCKET naming a datagram
// socket of the test's own, the discovery's progress comes while it starts
// (each report asking for more start-up time), READY once the pipe accepts
// clients (and not before), and STOPPING at the termination signal. The order itself is
// checked where it is decided: the pipe server's listening hook (which the
// agent turns into READY) records whether a client could connect at the
// moment it runs.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent_fixture.h"
#include "kvagent/zavhpipe.h"
#include "platform/unique_fd.h"

namespace {

using namespace zavtest;
using namespace std::chrono_literals;

// Binds a datagram socket at `path` (the service manager's end).
zav::platform::UniqueFd bindNotifySocket(const std::string& path) {
  zav::platform::UniqueFd fd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  EXPECT_EQ(0, bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr)) << path;
  return fd;
}

// The next datagram, or "" when none came within `limit`.
std::string nextNotification(int fd, std::chrono::milliseconds limit) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(limit.count())) != 1) return {};
  char buf[512];
  const ssize_t n = recv(fd, buf, sizeof buf, 0);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

bool pipeAcceptsNow(const std::string& rt) {
  zav::platform::UniqueFd fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s/pipe/KAZPIPE", rt.c_str());
  return connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

TEST(ServiceManager, TheListeningHookRunsOnlyOnceThePipeAcceptsClients) {
  TempRuntime runtime;
  int signalPipe[2];
  ASSERT_EQ(0, pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK));
  zav::platform::UniqueFd signalRead(signalPipe[0]), signalWrite(signalPipe[1]);
  std::vector<std::string> events;  // written by the server's thread until it ends
  ZAV_PipeHooks hooks;
  hooks.listening = [&] {
    events.push_back(pipeAcceptsNow(runtime.rt()) ? "listening, a client connects" : "listening, no client yet");
    const char sig = SIGTERM;  // the test's stop, queued behind the hook
    EXPECT_EQ(1, write(signalWrite.get(), &sig, 1));
  };
  hooks.runCommand = [](const char*, int) { return 0; };
  hooks.timeoutCheck = [] {};
  hooks.terminate = [&](int sig) { events.push_back("terminate " + std::to_string(sig)); };
  ZAV_PipeReplyLines replies;
  ZAV_PipeSignals signals{signalRead.get(), [&] {
                            char c = 0;
                            return read(signalRead.get(), &c, 1) == 1 ? static_cast<int>(c) : 0;
                          }};
  auto served = std::async(std::launch::async, [&] { return StartPipeServer(hooks, replies, signals); });
  ASSERT_EQ(std::future_status::ready, served.wait_for(30s));
  EXPECT_EQ(0, served.get());
  EXPECT_EQ((std::vector<std::string>{"listening, a client connects", "terminate 15"}), events);
}

TEST(ServiceManager, ReadyOnceThePipeListensAndStoppingAtTheSignal) {
  TempRuntime runtime;
  AgentEnvironment environment(runtime);
  AlertListener host(runtime.rt());
  const std::string socketPath = runtime.work() + "/notify";
  zav::platform::UniqueFd manager = bindNotifySocket(socketPath);
  setenv("NOTIFY_SOCKET", socketPath.c_str(), 1);
  AgentProcess agent;
  unsetenv("NOTIFY_SOCKET");

  // The inventory of three systems: the first and the last step are always
  // told (one between only when a system took more than the report interval).
  std::vector<std::string> progress;
  std::string ready;
  while (ready.empty()) {
    std::string report = nextNotification(manager.get(), 20s);
    ASSERT_FALSE(report.empty()) << "no READY; progress so far: " << progress.size() << "\n" << agent.output();
    (report.rfind("READY=1", 0) == 0 ? ready : progress.emplace_back()) = report;
  }
  ASSERT_LE(2u, progress.size()) << agent.output();
  EXPECT_EQ("EXTEND_TIMEOUT_USEC=60000000\nSTATUS=discovering: 0 of 3 systems", progress.front());
  EXPECT_EQ("EXTEND_TIMEOUT_USEC=60000000\nSTATUS=discovering: 3 of 3 systems", progress.back());
  EXPECT_EQ("READY=1\nSTATUS=serving host commands", ready) << agent.output();
  EXPECT_TRUE(pipeAcceptsNow(runtime.rt())) << "READY came before the pipe listened";
  EXPECT_EQ("ALL sp= seq=1 FUNC=AGENTUP", nextAlert(host, 5s));
  EXPECT_EQ("", nextNotification(manager.get(), 300ms)) << "readiness is sent once";

  agent.signal(SIGTERM);
  const std::string stopping = nextNotification(manager.get(), 10s);
  EXPECT_EQ(0u, stopping.find("STOPPING=1")) << stopping;
  EXPECT_EQ(0, agent.wait());
}

}  // namespace
