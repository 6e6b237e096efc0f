// zavhsvc end to end on loopback: the program in a console run (or as a
// notify service) with a small product inventory, its ports moved to free
// ones through $ZAV_SERVICES, and the host's alert port in the settings.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "hostproto.h"
#include "hostsession.h"
#include "ntservice/service_texts.h"
#include "platform/child_process.h"
#include "platform/loopback.h"
#include "platform/unique_fd.h"
#include "relay_fixture.h"

namespace {

using zav::platform::UniqueFd;
using zav::platform::connectLoopback;
using namespace std::chrono_literals;

// A free port, taken by listening on it (the caller may give it up for the
// service to use).
UniqueFd listenOnFreePort(int* port) {
  auto fd = zav::platform::listenLoopback(0, port);
  EXPECT_TRUE(fd.ok()) << fd.status().message();
  return fd.ok() ? std::move(*fd) : UniqueFd();
}

// Bytes until the peer closes or is quiet for `idle`.
std::string readAll(int fd, std::chrono::milliseconds idle) {
  std::string out;
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(idle.count())) <= 0) return out;
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return out;
    out.append(buf, static_cast<size_t>(n));
  }
}

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string inventory = runtime_.work() + "/inventory.db";
    auto gen = zavtest::run({zavtest::binDir() + "/kvinvgen", "--systems", "3", "--out", inventory});
    ASSERT_TRUE(gen.status.success()) << gen.output;
    setenv("ZAV_KV_INVENTORY", inventory.c_str(), 1);
    setenv("PATH", (zavtest::binDir() + ":" + zavtest::envOr("PATH", "/usr/bin:/bin")).c_str(), 1);
    setenv("ZAV_TIME_SCALE", "60", 1);
    setenv("ZAV_DIAGNOSTICS", "1", 1);  // the settings checks read the queue manager's diagnostic line
    ASSERT_EQ(chdir(runtime_.work().c_str()), 0);
    std::ofstream(runtime_.work() + "/HXSRVPNT.NAM") << "SP01";
    // Free ports: taken by binding port 0, then given up for the service.
    std::ofstream services(runtime_.work() + "/services");
    const char* names[] = {"zavhfront", "zavhagent", "zavhreply", "zavhquery"};
    for (int i = 0; i < 4; ++i) {
      UniqueFd probe = listenOnFreePort(&ports_[i]);
      services << names[i] << " " << ports_[i] << "/tcp\n";
    }
    setenv("ZAV_SERVICES", (runtime_.work() + "/services").c_str(), 1);
    alerts_ = listenOnFreePort(&alertPort_);
    writeSettings("");
  }
  void TearDown() override {
    if (child_ && !child_->reaped()) child_->killGroup();
    if (drain_.joinable()) drain_.join();
    unsetenv("ZAV_SERVICES");
    unsetenv("ZAV_SVC_SETTINGS");
    unsetenv("NOTIFY_SOCKET");
    unsetenv("ZAV_DIAGNOSTICS");
  }

  void writeSettings(const std::string& extra) {
    std::ofstream(runtime_.work() + "/zavhsvc.ini")
        << "[zavhsvc]\nAlertPort=" << alertPort_ << "\n" << extra;
    setenv("ZAV_SVC_SETTINGS", (runtime_.work() + "/zavhsvc.ini").c_str(), 1);
  }

  void start(std::vector<std::string> args = {"-console"}) {
    args.insert(args.begin(), zavtest::binDir() + "/zavhsvc");
    auto child = zav::platform::ChildProcess::start(args);
    ASSERT_TRUE(child.ok()) << child.status().message();
    child_.emplace(std::move(*child));
    drain_ = std::thread([this] {
      char buf[65536];
      for (;;) {
        auto n = child_->read(buf, sizeof buf, std::chrono::milliseconds(-1));
        if (!n.ok() || *n == 0) break;
        std::lock_guard<std::mutex> g(lock_);
        output_.append(buf, *n);
      }
    });
  }
  std::string output() {
    std::lock_guard<std::mutex> g(lock_);
    return output_;
  }
  // Whether the service's output shows `text` within `limit`: what it wrote
  // just before it ended may still be on its way through the drain thread.
  bool outputShows(const std::string& text, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (output().find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }
  int stop(int sig = SIGTERM) {
    kill(child_->pid(), sig);
    auto status = child_->wait(std::chrono::seconds(30));
    if (!status.ok()) return -1;
    return status->exited() ? status->code() : 128 + status->signal();
  }

  // A port that accepts connections within `limit`.
  UniqueFd waitFor(int port, std::chrono::milliseconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (UniqueFd fd = connectLoopback(port)) return fd;
      std::this_thread::sleep_for(20ms);
    }
    return {};
  }

  // One host command on the agent port; the reply's PTX text described, a
  // fixed text as it is, or an error.
  std::string agentPort(const std::string& text) {
    UniqueFd fd = waitFor(ports_[1]);
    if (!fd) return "(agent port closed)";
    const std::string frame = zavhost::framedMessage(text);
    send(fd.get(), frame.data(), frame.size(), MSG_NOSIGNAL);
    const std::string reply = readAll(fd.get(), 200ms);
    if (reply.size() < zavsvc::kFrameHeaderLength) return "(no reply)";
    return describe(reply.substr(zavsvc::kFrameHeaderLength));
  }
  // One request through the front door, raw.
  std::string frontDoor(const std::string& text) {
    UniqueFd fd = waitFor(ports_[0]);
    if (!fd) return "(front door closed)";
    send(fd.get(), text.data(), text.size(), MSG_NOSIGNAL);
    return describe(readAll(fd.get(), 500ms));
  }
  static std::string describe(const std::string& payload) {
    if (payload.rfind("ZAVH", 0) == 0 || payload == zavsvc::kNoReplyText) return payload;
    std::string ptx, error;
    if (!zavhost::takeServiceReply(payload, &ptx, &error)) return "FRAMING ERROR: " + error;
    return zavhost::describeBuffer(ptx);
  }
  // The next alert: "domains sp=.. <control buffer>", or "(none)".
  std::string nextAlert(std::chrono::milliseconds wait = 10s) {
    pollfd p{alerts_.get(), POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(wait.count())) <= 0) return "(none)";
    UniqueFd peer(accept4(alerts_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    const std::string nmvt = readAll(peer.get(), 2000ms);
    zavhost::DecodedAlert alert;
    std::string error;
    if (!zavhost::decodeNmvt(reinterpret_cast<const unsigned char*>(nmvt.data()), nmvt.size(), &alert, &error)) {
      return "FRAMING ERROR: " + error;
    }
    std::string domains;
    for (const auto& d : alert.domains) domains += (domains.empty() ? "" : ",") + d;
    return domains + " sp=" + alert.servicePoint + " " + zavhost::describeBuffer(alert.tx);
  }

  zavtest::TempRuntime runtime_;
  int ports_[4] = {};
  int alertPort_ = 0;
  UniqueFd alerts_;
  std::optional<zav::platform::ChildProcess> child_;
  std::thread drain_;
  std::mutex lock_;
  std::string output_;
};

const std::string kUp = "ALL sp=SP01 seq=1 FUNC=AGENTUP";
const std::string kDown = "ALL sp=SP01 seq=1 FUNC=FAIL RC=8AC";

TEST_F(ServiceTest, AgentPortSessionQueryPortAndSigterm) {
  writeSettings("MaxBufferSize=3400\n");
  start();
  EXPECT_EQ(nextAlert(), kUp);
  struct Case {
    std::string command;
    std::string reply;
    std::string alert;
    const char* why;
  } cases[] = {
      {"CM=RUNCMD,SQ=1,TX=(HEARTBEAT 0 HXDOMAIN=DOM1)",
       "seq=1 FUNC=FAIL RC=7E0 MSGTEXT= no valid session between the host and agent; command from host discarded.",
       "DOM1 sp=SP01 seq=1 FUNC=AGENTUP", "no session yet: FAIL and an AGENTUP alert"},
      {"CM=RUNCMD,SQ=2,TX=(INITIAL HXDOMAIN=DOM1 STATUS=ACT SP=SP01)",
       "seq=1 FUNC=RECEIVED AGENTLEVEL=V1R0 AGENTTYPE=2 STATE=0", "", "a session opens"},
      {"CM=RUNCMD,SQ=3,TX=(\"HEARTBEAT\" 0 \"HXDOMAIN=DOM1\")", "seq=1 FUNC=RECEIVED", "", "quotes removed"},
      {"CM=RUNCMD,SQ=4,TX=(NONSENSE)", "seq=1 FUNC=FAIL RC=7E8", kUp,
       "unparsable: FAIL 2024 and an AGENTUP alert"},
      {"CM=RUNCMD,SQ=5,TX=(SEND TOPOLOGY 0 HXDOMAIN=DOM1 LEVEL=ALL AGENTPARM=KVS=Y)", "closing=", "",
       "a topology reply, in EBCDIC"},
  };
  for (const Case& c : cases) {
    const std::string reply = agentPort(c.command);
    EXPECT_NE(reply.find(c.reply), std::string::npos) << c.why << ": " << reply;
    if (!c.alert.empty()) {
      EXPECT_EQ(nextAlert(), c.alert) << c.why;
    }
  }
  // The query port: the alert address of the settings.
  UniqueFd query = waitFor(ports_[3]);
  const int code = zavsvc::kQueryAlertSocket;
  const std::string frame = zavhost::framedMessage(std::string(reinterpret_cast<const char*>(&code), 4));
  send(query.get(), frame.data(), frame.size(), MSG_NOSIGNAL);
  const std::string answer = readAll(query.get(), 500ms);
  ASSERT_EQ(answer.size(), zavsvc::kFrameHeaderLength + zavsvc::kQueryAnswerSize);
  int status = -9, port = 0;
  std::memcpy(&status, answer.data() + 12, 4);
  std::memcpy(&port, answer.data() + 16, 4);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(port, alertPort_);
  EXPECT_STREQ(answer.data() + 20, "127.0.0.1");

  EXPECT_EQ(stop(SIGTERM), 0);
  EXPECT_EQ(nextAlert(), kDown) << "the stop sequence tells every domain";
  EXPECT_TRUE(outputShows("maxBufferSize is 3400")) << "3400 is accepted";
}

TEST_F(ServiceTest, FrontDoorBeforeAndAfterTheAgentIsReady) {
  writeSettings("StartupDelay=2\nMaxBufferSize=3399\n");  // two minutes, two seconds scaled
  start();
  EXPECT_EQ(frontDoor("CM=RUNCMD,SQ=1,TX=(HEARTBEAT 0 HXDOMAIN=DOM1)\n"), zavsvc::kStartingText);
  EXPECT_EQ(frontDoor("anything else"), zavsvc::kNotReadyText);
  EXPECT_EQ(nextAlert(), kUp);
  EXPECT_EQ(frontDoor("CM=RUNCMD,SQ=2,TX=(INITIAL HXDOMAIN=DOM1 STATUS=ACT SP=SP01)\n"),
            "seq=1 FUNC=RECEIVED AGENTLEVEL=V1R0 AGENTTYPE=2 STATE=0");
  EXPECT_EQ(frontDoor("ZAVHPART 01 01").substr(0, 16), "ZAVHREPLY01" "0000N") << "others go to the reply store";
  EXPECT_EQ(stop(SIGINT), 0);
  EXPECT_EQ(nextAlert(), kDown);
  EXPECT_TRUE(outputShows("maxBufferSize is 24400")) << "3399 falls back to the default";
}

TEST_F(ServiceTest, AsANotifyServiceItReportsStartReadyStoppingAndStopped) {
  const std::string socketPath = runtime_.rt() + "/notify";
  UniqueFd manager(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socketPath.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(bind(manager.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  setenv("NOTIFY_SOCKET", socketPath.c_str(), 1);
  start({});
  EXPECT_EQ(nextAlert(), kUp);
  EXPECT_EQ(stop(SIGTERM), 0);
  EXPECT_EQ(nextAlert(), kDown);
  std::vector<std::string> reports;
  char buf[512];
  for (ssize_t n; (n = recv(manager.get(), buf, sizeof buf, MSG_DONTWAIT)) > 0;) {
    std::string r(buf, static_cast<size_t>(n));
    reports.push_back(r.substr(0, r.find("\nSTATUS=")));
  }
  EXPECT_EQ(reports, (std::vector<std::string>{"EXTEND_TIMEOUT_USEC=3000000", "READY=1",
                                               "STOPPING=1\nEXTEND_TIMEOUT_USEC=10000000",
                                               "STOPPING=1\nEXTEND_TIMEOUT_USEC=600000000", "STATUS=stopped, exit code 0"}));
  EXPECT_TRUE(outputShows("usage: zavhsvc")) << "the service start prints its usage";
}

TEST_F(ServiceTest, WithoutAServiceManagerOrSwitchItRefusesToRun) {
  auto run = zavtest::run({zavtest::binDir() + "/zavhsvc"});
  EXPECT_EQ(run.status.code(), 1);
  auto bad = zavtest::run({zavtest::binDir() + "/zavhsvc", "-frobnicate"});
  EXPECT_EQ(bad.status.code(), 2);
  auto help = zavtest::run({zavtest::binDir() + "/zavhsvc", "--help"});
  EXPECT_TRUE(help.status.success());
  EXPECT_NE(help.output.find("-install"), std::string::npos);
}

}  // namespace
