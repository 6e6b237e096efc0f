// zavhsvc end to end on loopback: the program in a console run (or as a
// notify service) with a small product inventory, its ports moved to free
// ones it chooses and reports ($ZAV_SERVICES names port 0 for each), and the
// host's alert port in the settings.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <functional>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "hostproto.h"
#include "hostsession.h"
#include "ntservice/service_texts.h"
#include "platform/fifo_event.h"
#include "platform/loopback.h"
#include "platform/unique_fd.h"
#include "agent_fixture.h"
#include "relay_fixture.h"
#include "scoped_env.h"

namespace {

using zav::platform::UniqueFd;
using zav::platform::connectLoopback;
using namespace std::chrono_literals;

// A listening socket on a free port (the host's alert port), held by the
// test for as long as it runs.
UniqueFd listenOnFreePort(int* port) {
  auto fd = zav::platform::listenLoopback(0, port);
  EXPECT_TRUE(fd.ok()) << fd.status().message();
  return fd.ok() ? std::move(*fd) : UniqueFd();
}

// Reads until `complete` says how long the answer is and that much has come,
// the peer closes, or `limit` has passed: never "done" because the peer was
// quiet for a while.
std::string readAnswer(int fd, const std::function<std::optional<size_t>(const std::string&)>& complete,
                       std::chrono::milliseconds limit = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string out;
  char buf[4096];
  for (;;) {
    if (const auto size = complete(out); size && out.size() >= *size) return out;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return out;
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return out;
    out.append(buf, static_cast<size_t>(n));
  }
}

// The size of a framed message (tag, little-endian length, payload) once
// its header is in.
std::optional<size_t> frameSize(const std::string& bytes) {
  if (bytes.size() < zavsvc::kFrameHeaderLength) return std::nullopt;
  size_t length = 0;
  for (int i = 3; i >= 0; --i) length = length << 8 | static_cast<uint8_t>(bytes[8 + static_cast<size_t>(i)]);
  return zavsvc::kFrameHeaderLength + length;
}

// The size of a raw answer of the front door, from its own contents: a fixed
// text, a reply-store piece (its header gives the length), a control reply
// (the prefix, the text of the length in its first eight characters, the
// trailer) or a topology reply (that length in EBCDIC hexadecimal digits).
std::optional<size_t> rawReplySize(const std::string& bytes) {
  for (const char* fixed : {zavsvc::kStartingText, zavsvc::kNotReadyText, zavsvc::kAgentRefusal,
                            zavsvc::kReplyStoreRefusal, zavsvc::kNoReplyText}) {
    if (bytes == fixed) return bytes.size();
  }
  auto hex = [](const std::string& digits) -> std::optional<size_t> {
    size_t value = 0;
    for (char c : digits) {
      if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
      value = value * 16 + static_cast<size_t>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::toupper(c) - 'A' + 10);
    }
    return value;
  };
  const std::string prefix = zavsvc::kReplyPrefix;
  if (bytes.rfind("ZAVHREPLY", 0) == 0 && bytes.size() >= 16) {
    const auto length = hex(bytes.substr(11, 4));
    return length ? std::optional<size_t>(16 + *length) : std::nullopt;
  }
  if (bytes.rfind(prefix, 0) == 0 && bytes.size() >= prefix.size() + 8) {
    const auto length = hex(bytes.substr(prefix.size(), 8));
    return length ? std::optional<size_t>(prefix.size() + *length + 1) : std::nullopt;
  }
  if (bytes.size() >= 8) {
    std::string digits;
    for (size_t i = 0; i < 8; ++i) {
      const auto c = static_cast<uint8_t>(bytes[i]);
      digits += c >= 0xF0 && c <= 0xF9 ? static_cast<char>('0' + c - 0xF0)
                                       : c >= 0xC1 && c <= 0xC6 ? static_cast<char>('A' + c - 0xC1) : 'x';
    }
    return hex(digits);
  }
  return std::nullopt;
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
    // Port 0 for every port: the service opens free ones and reports them.
    std::ofstream(runtime_.work() + "/services")
        << "zavhfront 0/tcp\nzavhagent 0/tcp\nzavhreply 0/tcp\nzavhquery 0/tcp\n";
    setenv("ZAV_SERVICES", (runtime_.work() + "/services").c_str(), 1);
    alerts_ = listenOnFreePort(&alertPort_);
    writeSettings("");
  }
  void TearDown() override {
    service_.reset();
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
    service_.emplace("zavhsvc", std::move(args));
    ASSERT_TRUE(service_->started());
  }
  std::string output() { return service_->output(); }
  bool outputShows(const std::string& text, std::chrono::milliseconds limit = 10s) {
    return service_->outputShows(text, limit);
  }
  int stop(int sig = SIGTERM) { return service_->stop(sig); }

  // The port the service reported for one of its four ports once it opened
  // it (0 when it did not within `limit`).
  enum Port { kFront, kAgent, kStore, kQuery };
  int port(Port which, std::chrono::milliseconds limit = 20s) {
    const char* what[] = {zavsvc::kFrontDoorWhat, zavsvc::kAgentPortWhat, zavsvc::kReplyStoreWhat,
                          zavsvc::kQueryPortWhat};
    const std::string said = std::string(zavsvc::kServiceName) + ": " + what[which] + zavsvc::kListensOnPort;
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const std::string out = output();
      const size_t at = out.find(said);
      const size_t eol = at == std::string::npos ? at : out.find('\n', at);
      if (eol != std::string::npos) return std::atoi(out.c_str() + at + said.size());
      if (std::chrono::steady_clock::now() > end) return 0;
      std::this_thread::sleep_for(10ms);
    }
  }
  // Ends the start-up delay in progress (or the next one).
  void startNow() {
    const auto posted = zav::platform::postFifoEvent(runtime_.rt() + "/SEM32/ZAVHSVC/STARTNOW");
    EXPECT_TRUE(posted.ok()) << posted.message();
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
    UniqueFd fd = waitFor(port(kAgent));
    if (!fd) return "(agent port closed)";
    const std::string frame = zavhost::framedMessage(text);
    send(fd.get(), frame.data(), frame.size(), MSG_NOSIGNAL);
    const std::string reply = readAnswer(fd.get(), frameSize);
    if (reply.size() < zavsvc::kFrameHeaderLength) return "(no reply)";
    return describe(reply.substr(zavsvc::kFrameHeaderLength));
  }
  // One request through the front door, raw.
  std::string frontDoor(const std::string& text) {
    UniqueFd fd = waitFor(port(kFront));
    if (!fd) return "(front door closed)";
    send(fd.get(), text.data(), text.size(), MSG_NOSIGNAL);
    return describe(readAnswer(fd.get(), rawReplySize));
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
    // The service closes the connection after the whole NMVT.
    const std::string nmvt = readAnswer(peer.get(), [](const std::string&) { return std::nullopt; });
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
  int alertPort_ = 0;
  UniqueFd alerts_;
  std::optional<zavtest::DrainedProcess> service_;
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
  UniqueFd query = waitFor(port(kQuery));
  const int code = zavsvc::kQueryAlertSocket;
  const std::string frame = zavhost::framedMessage(std::string(reinterpret_cast<const char*>(&code), 4));
  send(query.get(), frame.data(), frame.size(), MSG_NOSIGNAL);
  const std::string answer = readAnswer(query.get(), frameSize);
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
  writeSettings("StartupDelay=60\nMaxBufferSize=3399\n");  // an hour, a minute scaled: ended by the test
  start();
  EXPECT_EQ(frontDoor("CM=RUNCMD,SQ=1,TX=(HEARTBEAT 0 HXDOMAIN=DOM1)\n"), zavsvc::kStartingText);
  EXPECT_EQ(frontDoor("anything else"), zavsvc::kNotReadyText);
  EXPECT_EQ(nextAlert(0ms), "(none)") << "the agent still waits its delay";
  startNow();
  EXPECT_EQ(nextAlert(), kUp);
  EXPECT_EQ(frontDoor("CM=RUNCMD,SQ=2,TX=(INITIAL HXDOMAIN=DOM1 STATUS=ACT SP=SP01)\n"),
            "seq=1 FUNC=RECEIVED AGENTLEVEL=V1R0 AGENTTYPE=2 STATE=0");
  ASSERT_TRUE(waitFor(port(kStore))) << "the reply store listens once the agent is up";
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

// The payload of the service's answer to one message: framed on the agent
// port (the frame header taken off), raw through the front door.
std::string payloadFrom(const UniqueFd& fd, const std::string& message, bool framed) {
  if (!fd) return "(closed)";
  const std::string bytes = framed ? zavhost::framedMessage(message) : message;
  send(fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
  const std::string reply = readAnswer(fd.get(), framed ? frameSize : rawReplySize);
  if (!framed) return reply;
  return reply.size() < zavsvc::kFrameHeaderLength ? "(no reply)" : reply.substr(zavsvc::kFrameHeaderLength);
}

// The reply texts the pipe build gives for the same commands, each one PTX
// buffer, through the relay client.
std::vector<std::string> pipeBuildReplies(const std::string& rt, const std::vector<std::string>& commands) {
  zavtest::AlertListener host(rt);
  zavtest::AgentProcess agent;
  std::vector<std::string> texts;
  if (!zavtest::waitForPipe(rt)) return texts;
  for (const std::string& command : commands) {
    std::vector<std::string> argv{zavtest::binDir() + "/zavhclnt"};
    std::istringstream in(command);
    for (std::string w; in >> w;) argv.push_back(w);
    const auto out = zavtest::run(argv);
    zavhost::ResponseAssembler assembler;
    std::istringstream lines(out.output);
    for (std::string line; std::getline(lines, line);) assembler.addLine(line);
    EXPECT_TRUE(assembler.finish() && assembler.errors().empty()) << out.output;
    texts.push_back(assembler.buffers().size() == 1 ? assembler.buffers()[0] : "(" + out.output + ")");
  }
  agent.signal(SIGTERM);
  agent.wait();
  return texts;
}

// A host reads every topology reply as the pipe build's text in EBCDIC, and
// every control reply as that text behind the prefix, on the agent port and
// through the front door alike.
TEST_F(ServiceTest, RepliesAreThePipeBuildsTextsAsAHostReadsThem) {
  const std::vector<std::string> commands = {
      "CM=RUNCMD,SQ=1,TX=(INITIAL HXDOMAIN=DOM1 STATUS=ACT SP=SP01)",
      "CM=RUNCMD,SQ=2,TX=(SEND TOPOLOGY 0 HXDOMAIN=DOM1 LEVEL=ALL)",
      "CM=RUNCMD,SQ=3,TX=(INITIAL HXDOMAIN=DOM2 STATUS=ACT SP=SP01)",
      "CM=RUNCMD,SQ=4,TX=(SEND TOPOLOGY 0 HXDOMAIN=DOM2 LEVEL=ALL)",
  };
  const std::vector<std::string> pipe = pipeBuildReplies(runtime_.rt(), commands);
  ASSERT_EQ(pipe.size(), commands.size());
  ASSERT_NE(zavhost::describeBuffer(pipe[1]).find("closing=COMPLETE"), std::string::npos) << pipe[1];
  const std::string prefix = zavsvc::kReplyPrefix;
  const std::string expected[] = {
      prefix + pipe[0] + ")", zavhost::asciiToEbcdic(pipe[1]), prefix + pipe[2] + ")",
      zavhost::asciiToEbcdic(pipe[3]),
  };
  start();
  EXPECT_EQ(nextAlert(), kUp);
  for (size_t i = 0; i < commands.size(); ++i) {
    const bool agentPort = i < 2;  // DOM2 goes through the front door
    const std::string payload = agentPort ? payloadFrom(waitFor(port(kAgent)), commands[i], true)
                                          : payloadFrom(waitFor(port(kFront)), commands[i] + "\n", false);
    EXPECT_EQ(payload, expected[i]) << commands[i];
    std::string text, error;
    EXPECT_TRUE(zavhost::takeServiceReply(payload, &text, &error)) << commands[i] << ": " << error;
  }
  EXPECT_EQ(stop(SIGTERM), 0);
}

// The ready and stop texts are the service's own: from a local client they
// are ordinary messages, and the service answers and stops as before.
TEST_F(ServiceTest, LocalClientsCannotAnnounceOrStopTheAgent) {
  writeSettings("StartupDelay=60\n");  // an hour, a minute scaled: ended by the test
  start();
  EXPECT_EQ(frontDoor(zavsvc::kReadyText), zavsvc::kNotReadyText) << "the ready text from another process";
  EXPECT_EQ(frontDoor("CM=RUNCMD,SQ=1,TX=(HEARTBEAT 0 HXDOMAIN=DOM1)\n"), zavsvc::kStartingText)
      << "the front door still waits for the agent";
  startNow();
  EXPECT_EQ(nextAlert(), kUp);
  EXPECT_EQ(agentPort(zavsvc::kStopText), zavsvc::kNoReplyText) << "the stop text is a message like any other";
  ASSERT_TRUE(waitFor(port(kStore))) << "the reply store listens once the agent is up";
  EXPECT_EQ(frontDoor(std::string(zavsvc::kReadyText) + "\n").substr(0, 16), "ZAVHREPLY000000N")
      << "after the start it goes to the reply store as any other request";
  EXPECT_EQ(agentPort("CM=RUNCMD,SQ=2,TX=(INITIAL HXDOMAIN=DOM1 STATUS=ACT SP=SP01)"),
            "seq=1 FUNC=RECEIVED AGENTLEVEL=V1R0 AGENTTYPE=2 STATE=0");
  EXPECT_EQ(stop(SIGTERM), 0);
  EXPECT_EQ(nextAlert(), kDown) << "the agent was still there to tell every domain";
}

// Ctrl+\ (SIGQUIT) runs the stop sequence as SIGTERM does.
TEST_F(ServiceTest, SigquitRunsTheStopSequence) {
  start();
  EXPECT_EQ(nextAlert(), kUp);
  EXPECT_EQ(stop(SIGQUIT), 0);
  EXPECT_EQ(nextAlert(), kDown);
}

// The front door on one address of its own (the way to let a remote host
// in): host commands still reach the agent port on the loopback address.
TEST_F(ServiceTest, AFrontDoorOnOneAddressForwardsToTheInnerPorts) {
  writeSettings("FrontDoorAddress=127.0.0.2\n");
  start();
  EXPECT_EQ(nextAlert(), kUp);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port(kFront)));
  inet_pton(AF_INET, "127.0.0.2", &addr.sin_addr);
  UniqueFd door(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_EQ(connect(door.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
  EXPECT_EQ(describe(payloadFrom(door, "CM=RUNCMD,SQ=1,TX=(INITIAL HXDOMAIN=DOM1 STATUS=ACT SP=SP01)\n", false)),
            "seq=1 FUNC=RECEIVED AGENTLEVEL=V1R0 AGENTTYPE=2 STATE=0");
  EXPECT_EQ(stop(SIGTERM), 0);
}

// A domain whose host went away is told again and then dropped, as in the
// pipe build, so it does not hold one of the six session slots for ever.
TEST_F(ServiceTest, StaleDomainsExpire) {
  zavtest::ScopedEnv interval("ZAV_TIMEOUT_CHECK_INTERVAL", "0.25");
  start();
  EXPECT_EQ(nextAlert(), kUp);
  auto initial = [this](const std::string& domain) {
    return agentPort("CM=RUNCMD,SQ=1,TX=(INITIAL HXDOMAIN=" + domain + " STATUS=ACT SP=SP01)");
  };
  const std::string received = "seq=1 FUNC=RECEIVED AGENTLEVEL=V1R0 AGENTTYPE=2 STATE=0";
  EXPECT_EQ(initial("DOM1"), received);
  agentPort("CM=RUNCMD,SQ=2,TX=(SEND TOPOLOGY 0 HXDOMAIN=DOM1 LEVEL=ALL)");
  EXPECT_EQ(agentPort("CM=RUNCMD,SQ=3,TX=(HEARTBEAT 0 HXDOMAIN=DOM1)"), "seq=1 FUNC=HAVEDATA");
  for (const char* other : {"DOM2", "DOM3", "DOM4", "DOM5", "DOM6"}) EXPECT_EQ(initial(other), received) << other;
  EXPECT_NE(initial("DOM7"), received) << "six domains are in session";
  // DOM1's host never comes back: two HAVEDATA alerts, then it is dropped
  // and a seventh domain finds its slot.
  EXPECT_EQ(nextAlert(3s), "DOM1 sp=SP01 seq=1 FUNC=HAVEDATA");
  EXPECT_EQ(nextAlert(3s), "DOM1 sp=SP01 seq=1 FUNC=HAVEDATA");
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  std::string reply;
  while (std::chrono::steady_clock::now() < deadline && (reply = initial("DOM7")) != received) {
    while (nextAlert(100ms) != "(none)") {
    }
  }
  EXPECT_EQ(reply, received) << "DOM1 was dropped";
  EXPECT_EQ(stop(SIGTERM), 0);
}

// The reply store's largest piece (30910 bytes and its header) passes the
// front door whole.
TEST_F(ServiceTest, ReplyStorePiecesPassTheFrontDoorWhole) {
  start();
  EXPECT_EQ(nextAlert(), kUp);
  std::string text;
  for (int i = 0; i < zavsvc::kReplyStoreSize; ++i) text.push_back(static_cast<char>('a' + i % 26));
  EXPECT_EQ(payloadFrom(waitFor(port(kStore)), std::string(zavsvc::kStoreRequest) + text, true), "ZAVHREPLY010000S");
  EXPECT_EQ(frontDoor("ZAVHPART 01 01"), "ZAVHREPLY0178BEM" + text.substr(0, zavsvc::kReplyPieceSize));
  EXPECT_EQ(stop(SIGTERM), 0);
}

}  // namespace
