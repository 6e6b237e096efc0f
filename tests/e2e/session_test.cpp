// Whole sessions through real processes: agent, relay client, service point,
// host stand-in, SNA services stand-in and the product stand-ins.
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/un.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <thread>
#include <iterator>

#include <gtest/gtest.h>

#include "agent_fixture.h"
#include "scoped_env.h"
#include "platform/lock_file.h"
#include "platform/unique_fd.h"
#include "kvagent/zavhpipe.h"
#include "trace/kernel/zavgras.h"
#include "trace/kernel/zavgrasi.h"

namespace {

using namespace zavtest;
using namespace std::chrono_literals;

std::string cmd(const std::string& body, int sq = 1) {
  return "CM=RUNCMD,SQ=" + std::to_string(sq) + ",TX=(" + body + ")";
}

const std::string kNoSession =
    "seq=1 FUNC=FAIL RC=7E0 MSGTEXT= no valid session between the host and agent; command from host discarded.";

// Polls `done` until it holds or `limit` has passed; whether it held.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Bit `sig` of a signal mask line ("SigCgt:", "ShdPnd:", ...) of
// /proc/<pid>/status.
bool signalBit(pid_t pid, const std::string& field, int sig) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field, 0) == 0) return (std::stoull(line.substr(field.size()), nullptr, 16) >> (sig - 1)) & 1;
  }
  return false;
}

// The state letter of /proc/<pid>/stat ('S', 'T', 'Z', ...), 0 when gone.
char processState(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : 0;
}

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("ZAV_TIMEOUT_CHECK_INTERVAL", "3600", 1);
    host.emplace(runtime.rt());
    agent.emplace();
    ASSERT_TRUE(waitForPipe(runtime.rt())) << agent->output();
    ASSERT_EQ(" sp= seq=1 FUNC=AGENTUP", nextAlert(*host).substr(3)) << "AGENTUP to ALL at start";
  }

  TempRuntime runtime;
  AgentEnvironment environment{runtime};
  std::optional<AlertListener> host;
  std::optional<AgentProcess> agent;
};

// One session, command by command: what the host gets back and which alerts
// follow.
TEST_F(SessionTest, CommandsAndTheirReplies) {
  struct Row {
    std::string command;
    std::vector<std::string> replies;
    std::vector<std::string> alerts;
    const char* why;
  } rows[] = {
      {cmd("INITIAL HXDOMAIN=DOM1 STATUS=ACT SP=SP01"),
       {"seq=1 FUNC=RECEIVED AGENTLEVEL=V1R0 AGENTTYPE=2 STATE=0"}, {}, "new domain"},
      {cmd("INITIAL HXDOMAIN=DOM1 STATUS=ACT SP=SP01"), {"seq=1 FUNC=RECEIVED STATE=0"}, {}, "known domain"},
      {cmd("HEARTBEAT 0 HXDOMAIN=DOM1"), {"seq=1 FUNC=RECEIVED"}, {}, "nothing pending"},
      {cmd("HEARTBEAT 7 HXDOMAIN=DOM1"), {"seq=1 FUNC=HAVEDATA"}, {}, "host behind"},
      {cmd("HEARTBEAT 0 HXDOMAIN=NOSUCH"), {kNoSession}, {"NOSUCH sp=SP01 seq=1 FUNC=AGENTUP"}, "no session"},
      {cmd("SEND TOPOLOGY 0 HXDOMAIN=NOSUCH"), {kNoSession}, {"NOSUCH sp=SP01 seq=1 FUNC=AGENTUP"},
       "topology without a session"},
      {"CM=RUNCMD,TX=(HEARTBEAT 1 HXDOMAIN=DOM1)", {"seq=1 FUNC=FAIL RC=7E8"}, {"ALL sp=SP01 seq=1 FUNC=AGENTUP"},
       "no SQ=: unparsable"},
      {cmd("WHATEVER"), {"seq=1 FUNC=FAIL RC=7E8"}, {"ALL sp=SP01 seq=1 FUNC=AGENTUP"}, "no valid TX data"},
      {"KAZ SOMETHING ELSE", {}, {}, "pass-through: no lines"},
  };
  for (const Row& row : rows) {
    const Reply reply = relay(row.command);
    EXPECT_TRUE(reply.framingOk) << row.why << "\n" << reply.output;
    EXPECT_EQ(row.replies, reply.buffers) << row.why;
    EXPECT_EQ(0, reply.exitCode) << row.why;
    for (const std::string& alert : row.alerts) EXPECT_EQ(alert, nextAlert(*host)) << row.why;
  }
  EXPECT_EQ("(none)", nextAlert(*host, 200ms));
}

TEST_F(SessionTest, SeventhDomainIsRefusedAndSixStay) {
  for (int i = 1; i <= 6; ++i) {
    const Reply r = relay(cmd("INITIAL HXDOMAIN=D" + std::to_string(i) + " STATUS=ACT SP=SP01"));
    EXPECT_EQ(std::vector<std::string>{"seq=1 FUNC=RECEIVED AGENTLEVEL=V1R0 AGENTTYPE=2 STATE=0"}, r.buffers);
  }
  EXPECT_EQ(std::vector<std::string>{"seq=1 FUNC=FAIL RC=7D8"},
            relay(cmd("INITIAL HXDOMAIN=D7 STATUS=ACT SP=SP01")).buffers);
  for (int i = 1; i <= 6; ++i) {
    EXPECT_EQ(std::vector<std::string>{"seq=1 FUNC=RECEIVED"},
              relay(cmd("HEARTBEAT 0 HXDOMAIN=D" + std::to_string(i))).buffers);
  }
}

TEST_F(SessionTest, ServicePointNameFile) {
  auto file = [&] {
    std::ifstream in(runtime.work() + "/HXSRVPNT.NAM");
    return in ? std::string(std::istreambuf_iterator<char>(in), {}) : std::string("(missing)");
  };
  EXPECT_EQ("(missing)", file());
  const std::string victim = runtime.work() + "/victim";
  std::ofstream(victim) << "keep";
  ASSERT_EQ(0, symlink(victim.c_str(), (runtime.work() + "/HXSRVPNT.NAM").c_str()));
  relay(cmd("INITIAL HXDOMAIN=D1 STATUS=ACT SP=SPNAME1"));
  EXPECT_EQ("SPNAME1", file());  // no line end
  struct stat st {};
  ASSERT_EQ(0, lstat((runtime.work() + "/HXSRVPNT.NAM").c_str(), &st));
  EXPECT_TRUE(S_ISREG(st.st_mode)) << "the planted link is replaced, not written through";
  EXPECT_EQ("keep", std::string(std::istreambuf_iterator<char>(std::ifstream(victim).rdbuf()), {}));
  relay(cmd("INITIAL HXDOMAIN=D1 STATUS=ACT"));
  EXPECT_EQ("", file()) << "an INITIAL without SP= empties the name";
  relay(cmd("HEARTBEAT 0 HXDOMAIN=NOSUCH"));
  EXPECT_EQ("NOSUCH sp= seq=1 FUNC=AGENTUP", nextAlert(*host));
}

// Many relay clients at once: each gets exactly one whole reply of its own kind.
TEST_F(SessionTest, ManyRelayClientsAtOnce) {
  relay(cmd("INITIAL HXDOMAIN=DOM1 STATUS=ACT SP=SP01"));
  std::vector<std::future<std::pair<bool, Reply>>> clients;
  for (int i = 0; i < 24; ++i) {
    const bool known = i % 2 == 0;
    clients.push_back(std::async(std::launch::async, [known, i] {
      return std::make_pair(known, relay(known ? cmd("INITIAL HXDOMAIN=DOM1 STATUS=ACT SP=SP01", i)
                                               : cmd("HEARTBEAT 0 HXDOMAIN=OTHER" + std::to_string(i), i)));
    }));
  }
  for (auto& client : clients) {
    auto [known, reply] = client.get();
    EXPECT_TRUE(reply.framingOk) << reply.output;
    EXPECT_EQ(std::vector<std::string>{known ? "seq=1 FUNC=RECEIVED STATE=0" : kNoSession}, reply.buffers);
  }
}

// A relay client killed while it holds the mutex and the pipe: the kernel
// frees both and the next client is served.
TEST_F(SessionTest, RelayClientKilledWhileHoldingTheMutex) {
  agent->signal(SIGSTOP);
  auto victim = zav::platform::ChildProcess::start({binDir() + "/zavhclnt", "CM=RUNCMD,SQ=1,TX=(HEARTBEAT", "0",
                                                    "HXDOMAIN=D1)"});
  ASSERT_TRUE(victim.ok());
  // It has the mutex (a lock of ours fails) and waits for the stopped agent.
  auto mutex = zav::platform::LockFile::open(runtime.rt() + "/SEM32/KAZAGENT");
  ASSERT_TRUE(mutex.ok());
  ASSERT_TRUE(eventually([&] {
    auto taken = mutex->tryLock();
    if (taken.ok() && *taken) (void)mutex->unlock();
    return taken.ok() && !*taken;
  })) << "the relay client never took the mutex";
  victim->killGroup();
  agent->signal(SIGCONT);
  EXPECT_EQ(std::vector<std::string>{"seq=1 FUNC=RECEIVED AGENTLEVEL=V1R0 AGENTTYPE=2 STATE=0"},
            relay(cmd("INITIAL HXDOMAIN=D1 STATUS=ACT SP=SP01")).buffers);
}

TEST_F(SessionTest, SecondAgentExitsWithoutAnnouncingItself) {
  AgentProcess second;
  EXPECT_EQ(1, second.wait());
  EXPECT_EQ("(none)", nextAlert(*host, 300ms));
  EXPECT_EQ(std::vector<std::string>{kNoSession}, relay(cmd("HEARTBEAT 0 HXDOMAIN=X")).buffers);
}

// SIGTERM arriving during an exchange: the exchange completes, then the
// domains are told the agent goes down, and the pipe is gone.
TEST_F(SessionTest, TerminationCompletesTheExchangeThenSaysGoodbye) {
  relay(cmd("INITIAL HXDOMAIN=D1 STATUS=ACT SP=SP01"));
  zav::platform::UniqueFd fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string pipePath = runtime.rt() + "/pipe/KAZPIPE";
  std::strncpy(addr.sun_path, pipePath.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(0, connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr));
  unsigned char raw[kPipeMessageSize];
  ASSERT_EQ(258, recv(fd.get(), raw, sizeof raw, 0));  // ready
  agent->signal(SIGTERM);
  // Delivered (no longer pending) while the exchange waits for its command.
  ASSERT_TRUE(eventually([&] { return !signalBit(agent->pid(), "ShdPnd:", SIGTERM); }));
  const ZAV_PipeBytes command = encodePipeMessage(kPipeCommand, cmd("HEARTBEAT 0 HXDOMAIN=D1"));
  ASSERT_EQ(258, send(fd.get(), command.data(), command.size(), MSG_NOSIGNAL));
  ZAV_PipeMessage m;
  ASSERT_EQ(258, recv(fd.get(), raw, sizeof raw, 0));
  ASSERT_TRUE(decodePipeMessage(raw, 258, &m));
  EXPECT_EQ(kPipeLine, m.type);
  ASSERT_EQ(258, recv(fd.get(), raw, sizeof raw, 0));
  ASSERT_TRUE(decodePipeMessage(raw, 258, &m));
  EXPECT_EQ(kPipeEnd, m.type);
  EXPECT_EQ(0, agent->wait());
  EXPECT_EQ("ALL sp=SP01 seq=1 FUNC=FAIL RC=8AC", nextAlert(*host));
  EXPECT_NE(0, access(pipePath.c_str(), F_OK));
  EXPECT_EQ(std::vector<std::string>{"seq=1 FUNC=FAIL RC=7D0 MSGTEXT=ZAVHAGNT NOT STARTED"},
            relay(cmd("HEARTBEAT 0 HXDOMAIN=D1")).buffers);
}

TEST(AgentStartTest, StaleSocketOfAKilledAgentIsReplaced) {
  TempRuntime runtime;
  AgentEnvironment environment(runtime);
  {
    AgentProcess first;
    ASSERT_TRUE(waitForPipe(runtime.rt()));
    first.signal(SIGKILL);
    first.wait();
  }
  ASSERT_EQ(0, access((runtime.rt() + "/pipe/KAZPIPE").c_str(), F_OK)) << "the killed agent left its socket";
  AlertListener host(runtime.rt());
  AgentProcess second;
  EXPECT_EQ("ALL sp= seq=1 FUNC=AGENTUP", nextAlert(host, 20s));
  Reply reply;
  for (int attempt = 0; attempt < 100; ++attempt) {  // until the new socket replaced the old
    reply = relay(cmd("INITIAL HXDOMAIN=D1 STATUS=ACT SP=SP01"));
    if (reply.output.find("NOT STARTED") == std::string::npos) break;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(std::vector<std::string>{"seq=1 FUNC=RECEIVED AGENTLEVEL=V1R0 AGENTTYPE=2 STATE=0"}, reply.buffers);
}

// The timeout check: a domain that does not come back for its data is
// notified again, and lost after its retries.
TEST(TimeoutCheckTest, HaveDataNoticesThenDomainLoss) {
  TempRuntime runtime;
  AgentEnvironment environment(runtime);
  ScopedEnv interval("ZAV_TIMEOUT_CHECK_INTERVAL", "0.25");
  AlertListener host(runtime.rt());
  AgentProcess agent;
  ASSERT_TRUE(waitForPipe(runtime.rt()));
  nextAlert(host);  // AGENTUP
  // D2 has data waiting too; its countdown is the test's clock below.
  for (const char* domain : {"D2", "D1"}) {
    relay(cmd("INITIAL HXDOMAIN=" + std::string(domain) + " STATUS=ACT SP=SP01"));
    const Reply topology = relay(cmd("SEND TOPOLOGY 0 HXDOMAIN=" + std::string(domain)));
    ASSERT_FALSE(topology.buffers.empty()) << topology.output;
  }
  EXPECT_EQ(std::vector<std::string>{"seq=1 FUNC=HAVEDATA"}, relay(cmd("HEARTBEAT 0 HXDOMAIN=D1")).buffers);
  EXPECT_EQ("D1 sp=SP01 seq=1 FUNC=HAVEDATA", nextAlert(host, 20s));
  EXPECT_EQ("D1 sp=SP01 seq=1 FUNC=HAVEDATA", nextAlert(host, 20s));
  // D1 is lost three checks after its second notice. D2's countdown, started
  // now, ends three checks on at the earliest, after D1's last check: D2's
  // notice is the next alert, with no third one for D1 before it.
  EXPECT_EQ(std::vector<std::string>{"seq=1 FUNC=HAVEDATA"}, relay(cmd("HEARTBEAT 0 HXDOMAIN=D2")).buffers);
  EXPECT_EQ("D2 sp=SP01 seq=1 FUNC=HAVEDATA", nextAlert(host, 20s));
  EXPECT_EQ(std::vector<std::string>{kNoSession}, relay(cmd("HEARTBEAT 0 HXDOMAIN=D1")).buffers);
}

// The host stand-in driven by a script, through the service point.
TEST_F(SessionTest, HostProgramScript) {
  host.reset();  // the host program binds the alert socket itself
  const std::string script = runtime.work() + "/session.txt";
  std::ofstream(script) << "# a short session\ninitial DOM1 SP01\nheartbeat DOM1 0\nheartbeat DOM9 0\n"
                           "wait-alerts 1 3000\ntopology DOM1 0\nshow\n";
  auto out = run({binDir() + "/zavhost", "--script", script});
  EXPECT_EQ(3, out.status.code()) << "the FAIL reply for DOM9 is a failed command\n" << out.output;
  EXPECT_NE(std::string::npos, out.output.find("< REPLY seq=1 FUNC=RECEIVED AGENTLEVEL=V1R0 AGENTTYPE=2 STATE=0"));
  EXPECT_NE(std::string::npos, out.output.find("< REPLY seq=1 FUNC=RECEIVED\n"));
  EXPECT_NE(std::string::npos,
            out.output.find("! ALERT domains=DOM9 sp=SP01 appl=BLYTHMOR cmd=ZAVHKORV seq=1 FUNC=AGENTUP"));
  EXPECT_NE(std::string::npos, out.output.find("closing=COMPLETE\n~ STORE applied")) << out.output;
  EXPECT_EQ(std::string::npos, out.output.find("FRAMING ERROR"));
}

}  // namespace

namespace {

// The start-up delay: minutes (divided by ZAV_TIME_SCALE here); anything but
// a positive number means none, and a huge number is a long delay, never one
// that wrapped round to nothing.
TEST(AgentStartTest, StartUpDelayArgument) {
  struct Row {
    const char* argument;
    bool serves;
    const char* scale;  // ZAV_TIME_SCALE; null: unset, minutes are minutes
  } rows[] = {{"0", true, "1000"},
              {"-5", true, "1000"},
              {"abc", true, "1000"},
              {"1", true, "1000"},
              {"99999999999999999999999", false, "1000"},
              {"153722867", false, nullptr},
              {"153722868", false, nullptr},  // minutes whose nanoseconds no longer fit in 64 bits
              {"99999999999999999999999", false, nullptr}};
  for (const Row& row : rows) {
    zavtest::TempRuntime runtime;
    zavtest::AgentEnvironment environment(runtime);
    if (row.scale == nullptr) unsetenv("ZAV_TIME_SCALE");
    else setenv("ZAV_TIME_SCALE", row.scale, 1);
    zavtest::AgentProcess agent({row.argument});
    EXPECT_EQ(row.serves, zavtest::waitForPipe(runtime.rt(), row.serves ? std::chrono::seconds(20)
                                                                         : std::chrono::milliseconds(1500)))
        << row.argument;
  }
}

}  // namespace

// A product inventory that cannot be read ends the agent with a message and
// exit status 1, before it announces itself or opens its pipe.
TEST(AgentStartTest, UnreadableInventoryEndsTheAgentCleanly) {
  TempRuntime runtime;
  AgentEnvironment environment(runtime);
  setenv("ZAV_KV_INVENTORY", (runtime.work() + "/no-such-inventory.db").c_str(), 1);
  AlertListener host(runtime.rt());
  AgentProcess agent;
  EXPECT_EQ(1, agent.wait(60s)) << agent.output();
  EXPECT_NE(0, access((runtime.rt() + "/pipe/KAZPIPE").c_str(), F_OK)) << "no pipe was opened";
  EXPECT_EQ("(none)", nextAlert(host, 200ms)) << "no AGENTUP for an agent that cannot serve";
}

namespace {

using namespace zavtest;
using namespace std::chrono_literals;

// A start-up that cannot lead to a served pipe ends at once with a reason on
// standard error and a non-zero status, and the host hears nothing.
TEST(AgentStartTest, StartUpThatCannotServeSaysWhyAndAnnouncesNothing) {
  struct Row {
    const char* why;
    std::vector<std::string> args;
    const char* setup;  // "long-rt", "dir-at-pipe", "no-inventory" or ""
    int code;
    std::vector<std::string> said;  // in the agent's output, in this order
  };
  const Row rows[] = {
      {"unknown long option", {"--bogus"}, "", 2, {"unknown option '--bogus'", "usage: zavhagnt"}},
      {"unknown short option", {"-v"}, "", 2, {"unknown option '-v'", "usage: zavhagnt"}},
      {"two arguments", {"1", "2"}, "", 2, {"one argument at most", "usage: zavhagnt"}},
      {"socket path too long", {}, "long-rt", 1, {"longer than a Unix socket allows"}},
      {"a directory where the socket goes", {}, "dir-at-pipe", 1, {"is taken by something that is not a socket"}},
      {"no inventory: the product program's reason is kept",
       {},
       "no-inventory",
       1,
       {"Korvalent is not ready (KVRSYSCL /GETGRP /ALL: exit 98: KVRSYSCL: ZAV_KV_INVENTORY is not set), "
        "retrying in 0.06 seconds",
        "cannot start: KVRSYSCL /GETGRP /ALL: exit 98: KVRSYSCL: ZAV_KV_INVENTORY is not set (exception 257)"}},
  };
  for (const Row& row : rows) {
    TempRuntime runtime;
    AgentEnvironment environment(runtime);
    AlertListener host(runtime.rt());
    const std::string setup = row.setup;
    if (setup == "long-rt") {
      const std::string deep = runtime.rt() + "/" + std::string(100, 'd');
      ASSERT_EQ(0, mkdir(deep.c_str(), 0700));
      setenv("ZAV_RUNTIME_DIR", deep.c_str(), 1);
    }
    if (setup == "dir-at-pipe") {
      ASSERT_EQ(0, mkdir((runtime.rt() + "/pipe").c_str(), 0700));
      ASSERT_EQ(0, mkdir((runtime.rt() + "/pipe/KAZPIPE").c_str(), 0700));
    }
    if (setup == "no-inventory") unsetenv("ZAV_KV_INVENTORY");
    AgentProcess agent(row.args);
    EXPECT_EQ(row.code, agent.wait(30s)) << row.why << "\n" << agent.output();
    size_t at = 0;
    for (const std::string& text : row.said) {
      at = agent.output().find(text, at);
      EXPECT_NE(std::string::npos, at) << row.why << ": " << text << "\n" << agent.output();
      if (at == std::string::npos) break;
    }
    EXPECT_EQ("(none)", nextAlert(host, 200ms)) << row.why;
    setenv("ZAV_RUNTIME_DIR", runtime.rt().c_str(), 1);
  }
}

// The pipe fails only after AGENTUP (something took its path during the
// start-up delay): the host is told the agent goes down, and why is said.
TEST(AgentStartTest, PipeFailingAfterAgentUpSendsAgentDown) {
  TempRuntime runtime;
  AgentEnvironment environment(runtime);
  setenv("ZAV_TIME_SCALE", "15", 1);  // the delay of one minute takes four seconds
  AlertListener host(runtime.rt());
  AgentProcess agent({"1"});
  // The lock is taken once the pipe's path has passed its check.
  for (int i = 0; i < 500 && access((runtime.rt() + "/pipe/KAZPIPE.lock").c_str(), F_OK) != 0; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(0, mkdir((runtime.rt() + "/pipe/KAZPIPE").c_str(), 0700));
  EXPECT_EQ("ALL sp= seq=1 FUNC=AGENTUP", nextAlert(host, 20s));
  EXPECT_EQ("ALL sp= seq=1 FUNC=FAIL RC=8AC", nextAlert(host, 10s));
  EXPECT_EQ(1, agent.wait(10s));
  EXPECT_NE(std::string::npos, agent.output().find("cannot create the pipe " + runtime.rt() + "/pipe/KAZPIPE: "))
      << agent.output();
}

// Every wait of the start-up gives way to a termination signal: the agent
// ends at once with status 0, its product program killed, nothing announced.
TEST(AgentStartTest, TerminationSignalDuringStartUpEndsTheAgentAtOnce) {
  struct Row {
    const char* why;
    std::vector<std::string> args;
    const char* setup;  // "no-inventory", "stalled-program" or ""
    int signal;
  };
  // What shows the agent is in the wait: the handler in place (the delay
  // follows at once), the retry's message, the product program's start.
  const Row rows[] = {
      {"in the start-up delay", {"10"}, "", SIGTERM},
      {"between the inventory's retries", {}, "no-inventory", SIGINT},
      {"while a product program hangs", {}, "stalled-program", SIGHUP},
  };
  for (const Row& row : rows) {
    TempRuntime runtime;
    AgentEnvironment environment(runtime);
    unsetenv("ZAV_TIME_SCALE");  // real minutes: only the signal can end these waits
    const std::string startLog = runtime.work() + "/starts.log";
    setenv("ZAV_KV_STARTLOG", startLog.c_str(), 1);
    const std::string setup = row.setup;
    if (setup == "no-inventory") unsetenv("ZAV_KV_INVENTORY");
    if (setup == "stalled-program") {
      const std::string sql = "sqlite3 " + std::string(getenv("ZAV_KV_INVENTORY")) +
                              " \"INSERT INTO fault VALUES('KVRSYSCL','/GETGRP /ALL','stall',0)\"";
      ASSERT_EQ(0, std::system(sql.c_str()));
    }
    AlertListener host(runtime.rt());
    AgentProcess agent(row.args);
    const bool waiting = eventually([&] {
      if (setup == "no-inventory") return agent.output().find("retrying in") != std::string::npos;
      if (setup == "stalled-program") {
        std::ifstream in(startLog);
        for (std::string line; std::getline(in, line);) {
          if (line.rfind("S\t", 0) == 0) return true;
        }
        return false;
      }
      std::ifstream comm("/proc/" + std::to_string(agent.pid()) + "/comm");
      std::string name;
      std::getline(comm, name);
      return name == "zavhagnt" && signalBit(agent.pid(), "SigCgt:", row.signal);
    });
    ASSERT_TRUE(waiting) << row.why << "\n" << agent.output();
    agent.signal(row.signal);
    EXPECT_EQ(0, agent.wait(5s)) << row.why << "\n" << agent.output();
    EXPECT_NE(std::string::npos, agent.output().find("stopped by a termination signal during start-up"))
        << row.why << "\n" << agent.output();
    EXPECT_EQ("(none)", nextAlert(host, 200ms)) << row.why;
    if (setup == "stalled-program") {
      std::ifstream in(startLog);
      std::string line, pid;
      while (std::getline(in, line)) {
        if (line.rfind("S\t", 0) == 0) pid = line.substr(2, line.find('\t', 2) - 2);
      }
      ASSERT_FALSE(pid.empty());
      EXPECT_NE(0, kill(std::stoi(pid), 0)) << "the product program was ended and reaped";
    }
    unsetenv("ZAV_KV_STARTLOG");
  }
}

// The host stand-in checks every command before it runs the first, and a
// FAIL reply is a failed command.
TEST(HostProgramTest, BadCommandsAreRefusedAndFailRepliesFail) {
  TempRuntime runtime;
  AgentEnvironment environment(runtime);  // no agent runs
  struct Row {
    const char* why;
    std::vector<std::string> args;
    int code;
    const char* said;
  };
  const Row rows[] = {
      {"not a number of milliseconds", {"alerts abc"}, 2, "alerts: MS must be a number (0 or more), not 'abc'"},
      {"a negative sleep", {"sleep -1"}, 2, "sleep: MS must be a number (0 or more), not '-1'"},
      {"the sequence number missing", {"topology D1"}, 2, "topology: N is missing"},
      {"a bad sequence number", {"heartbeat D1 x"}, 2, "heartbeat: N must be a sequence number or 'last'"},
      {"checked before anything runs", {"say first", "bogus"}, 2, "unknown command: bogus"},
      {"a script that is a directory", {"--script", "/tmp"}, 2, "cannot read script /tmp"},
      {"a FAIL reply (no agent)", {"heartbeat D1 0"}, 3, "FUNC=FAIL RC=7D0 MSGTEXT=ZAVHAGNT NOT STARTED"},
      {"all well", {"say hello", "sleep 0", "alerts 0"}, 0, "# hello"},
  };
  for (const Row& row : rows) {
    std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", binDir() + "/zavhost"};
    argv.insert(argv.end(), row.args.begin(), row.args.end());
    auto out = run(argv);
    EXPECT_EQ(row.code, out.status.code()) << row.why << "\n" << out.output;
    EXPECT_NE(std::string::npos, out.output.find(row.said)) << row.why << "\n" << out.output;
    if (row.code == 2) {
      EXPECT_EQ(std::string::npos, out.output.find("# first")) << row.why;
    }
  }
}

}  // namespace

namespace {

// Files the agent reads at start must not stop it: a FIFO planted as the
// service point name file is not opened for reading, so it cannot block. And
// diagnostic lines are off unless asked for.
TEST(AgentStartTest, FifoNameFileNeitherHangsNorFeedsTheName) {
  zavtest::TempRuntime runtime;
  zavtest::AgentEnvironment environment(runtime);
  unsetenv("ZAV_DIAGNOSTICS");
  ASSERT_EQ(0, mkfifo((runtime.work() + "/HXSRVPNT.NAM").c_str(), 0600));
  zavtest::AgentProcess agent;
  ASSERT_TRUE(zavtest::waitForPipe(runtime.rt())) << agent.output();
  EXPECT_EQ(std::vector<std::string>{"seq=1 FUNC=RECEIVED AGENTLEVEL=V1R0 AGENTTYPE=2 STATE=0"},
            zavtest::relay("CM=RUNCMD,SQ=1,TX=(INITIAL HXDOMAIN=D1 STATUS=ACT)").buffers);
  agent.signal(SIGTERM);
  EXPECT_EQ(0, agent.wait());
  EXPECT_EQ(std::string::npos, agent.output().find("process called with")) << "diagnostics are off by default";
}

}  // namespace
// ----- the agent killed while it traces ---------------------------------------

// Every record of a trace log, checked whole: a known major id, and its
// sub-vectors stepping exactly to its end. Empty when the file is not whole.
std::vector<std::string> traceLogProblems(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto u16 = [&](size_t at) { return static_cast<size_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8); };
  std::vector<std::string> problems;
  size_t at = 0;
  while (at + 4 <= bytes.size() && problems.size() < 5) {
    const size_t len = u16(at), id = u16(at + 2);
    if (len < 4 || at + len > bytes.size()) {
      problems.push_back("record at " + std::to_string(at) + " runs past the end");
      break;
    }
    if (id == 0x1002) {
      size_t sv = at + 4 + u16(at + 4);  // past the trace SV: the data SVs
      while (sv + 8 <= at + len && u16(sv + 2) == 0x0006 && u16(sv) >= 8) sv += u16(sv);
      if (u16(at + 6) != 0x0015 || sv != at + len) problems.push_back("torn trace record at " + std::to_string(at));
    } else if (id != 0x2001) {
      problems.push_back("record of id " + std::to_string(id) + " at " + std::to_string(at));
    }
    at += len;
  }
  if (at != bytes.size() && problems.empty()) problems.push_back("a piece of a record at the end");
  return problems;
}

// Stops `pid` (a child of this process with one thread) at a fixed point:
// the first system call it enters while a trace record of its own is half
// copied (the kernel reads a traced item through process_vm_readv between
// the record's reservation and its completion). Under ptrace it stops at every
// system call until the writer slots show such a record, and is left stopped
// there. `start` runs once the process is held, so whatever it sets going
// cannot finish before the first system call is watched. False when it ended
// first or `limit` passed (it is killed then); its exit is never reaped here.
bool stopMidRecord(pid_t pid, std::chrono::milliseconds limit, const std::function<void()>& start) {
  ZRAS_VALUES_HANDLE self = nullptr;
  ZAVGINITTRACE("e2e_watch", "", &self);
  ZRAS_TRACE_BUFFER_CB_DEF* cb = ZAVGINITGETCBPTR();
  if (cb == nullptr) return false;
  auto recordInCopy = [&] {
    for (const ZRAS_WRITER_SLOT_DEF& slot : cb->writers) {
      const uint64_t word = __atomic_load_n(&slot.pid_and_count, __ATOMIC_ACQUIRE);
      if (word >> 32 == static_cast<uint64_t>(pid) && static_cast<uint32_t>(word) != 0) return true;
    }
    return false;
  };
  if (ptrace(PTRACE_SEIZE, pid, nullptr, PTRACE_O_TRACESYSGOOD) != 0 ||
      ptrace(PTRACE_INTERRUPT, pid, nullptr, nullptr) != 0) {
    ADD_FAILURE() << "ptrace: " << std::strerror(errno);
    return false;
  }
  start();
  // Once its reply is done the agent waits in a system call for ever.
  std::promise<void> finished;
  std::thread watchdog([&, over = finished.get_future()] {
    if (over.wait_for(limit) == std::future_status::timeout) kill(pid, SIGKILL);
  });
  bool caught = false;
  for (;;) {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WSTOPPED | __WALL | WNOWAIT) != 0 ||
        info.si_code != CLD_TRAPPED) {
      break;  // ended: left for its owner to reap
    }
    int status = 0;
    waitpid(pid, &status, __WALL);
    const int stop = WSTOPSIG(status);
    if (stop == (SIGTRAP | 0x80) && recordInCopy()) {
      caught = true;
      break;
    }
    // A system call or our interrupt: go on; a signal: deliver it.
    const bool deliver = stop != (SIGTRAP | 0x80) && status >> 16 == 0;
    ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void*>(static_cast<intptr_t>(deliver ? stop : 0)));
  }
  finished.set_value();
  watchdog.join();
  return caught;
}

// The agent traced at level 4 and killed inside a trace record of a topology
// reply, while a relay client waits for the relay mutex (so the kernel's
// block lives on): the next flush neither waits for the dead writer nor
// writes what it left half done.
TEST(TracedAgentTest, KilledMidReplyNeitherStallsTheFlushNorTearsTheLog) {
  TempRuntime runtime;
  AgentEnvironment environment(runtime);
  auto gen = run({binDir() + "/kvinvgen", "--systems", "40", "--out", runtime.work() + "/inventory.db"});
  ASSERT_TRUE(gen.status.success()) << gen.output;
  AlertListener host(runtime.rt());
  AgentProcess agent;
  ASSERT_TRUE(waitForPipe(runtime.rt())) << agent.output();
  relay(cmd("INITIAL HXDOMAIN=D1 STATUS=ACT SP=SP01"));
  ASSERT_TRUE(run({binDir() + "/zavgset", "-APP kazkv_agent -ENTRY_TRACE -EXIT_TRACE -API_TRACE -USER_TRACE "
                                          "-TRACE_LEVEL_4"}).status.exited());

  auto mutex = zav::platform::LockFile::open(runtime.rt() + "/SEM32/KAZAGENT");
  ASSERT_TRUE(mutex.ok());
  ASSERT_TRUE(mutex->lock().ok());
  auto waiting = zav::platform::ChildProcess::start({binDir() + "/zavhclnt", "CM=RUNCMD,SQ=1,TX=(HEARTBEAT", "0",
                                                     "HXDOMAIN=D1)"});
  ASSERT_TRUE(waiting.ok());

  zav::platform::UniqueFd raw(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string pipe = runtime.rt() + "/pipe/KAZPIPE";
  std::memcpy(addr.sun_path, pipe.c_str(), pipe.size() + 1);
  ASSERT_EQ(0, connect(raw.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr));
  char ready[kPipeMessageSize];
  ASSERT_EQ(static_cast<ssize_t>(kPipeMessageSize), recv(raw.get(), ready, sizeof ready, 0));
  // Sent while the agent is held: a fast agent could otherwise finish the
  // whole reply before it is watched.
  const ZAV_PipeBytes topology = encodePipeMessage(kPipeCommand, cmd("SEND TOPOLOGY 0 HXDOMAIN=D1"));
  ssize_t sent = -1;
  const bool caught = stopMidRecord(agent.pid(), 60s, [&] {
    sent = send(raw.get(), topology.data(), topology.size(), MSG_NOSIGNAL);
  });
  ASSERT_EQ(static_cast<ssize_t>(topology.size()), sent);
  ASSERT_TRUE(caught) << "the agent never entered a system call mid-record";
  agent.signal(SIGKILL);
  ASSERT_TRUE(eventually([&] { return processState(agent.pid()) == 'Z'; })) << "dead, not yet reaped";

  auto flush = run({"/bin/sh", "-c", "\"$0\" -FLUSH 2>&1", binDir() + "/zavgset"});
  EXPECT_EQ(flush.output.find("ZAVGFLUS"), std::string::npos) << "the flush waited for the dead agent: " << flush.output;
  for (const char* log : {"/log/ZAVTRACE.LOG", "/log/ZAVTRACE.BAK"}) {
    EXPECT_EQ(std::vector<std::string>{}, traceLogProblems(runtime.rt() + log)) << log;
  }
  ASSERT_TRUE(mutex->unlock().ok());
  EXPECT_TRUE(waiting->wait(std::chrono::seconds(30)).ok());
}

// The relay client carries the kernel inside, the agent loads the shared
// library: both write into the one trace buffer and the one error log of the
// runtime directory, whose shared files hold the kernel's state.
TEST(TracedAgentTest, RelayClientAndAgentWriteOneTraceAndOneErrorLog) {
  TempRuntime runtime;
  AgentEnvironment environment(runtime);
  AgentProcess agent;  // no host listens: the agent logs its refused AGENTUP alert
  ASSERT_TRUE(waitForPipe(runtime.rt())) << agent.output();
  ASSERT_TRUE(run({binDir() + "/zavgset", "-APP kazkv_agent -USER_TRACE -ENTRY_TRACE -TRACE_LEVEL_4"}).status.exited());
  setenv("KAZKV_TRACE", "-USER_TRACE -ENTRY_TRACE -TRACE_LEVEL_4", 1);
  const Reply received = relay(cmd("INITIAL HXDOMAIN=D1 STATUS=ACT SP=SP01"));
  unsetenv("KAZKV_TRACE");
  ASSERT_EQ(std::vector<std::string>{"seq=1 FUNC=RECEIVED AGENTLEVEL=V1R0 AGENTTYPE=2 STATE=0"}, received.buffers);
  run({binDir() + "/zavhclnt"});  // no command: the client's error record
  ASSERT_TRUE(run({binDir() + "/zavgset", "-FLUSH"}).status.exited());

  // One JSON object a line: which file, which process, which module.
  const auto shown = run({binDir() + "/zavglog", "--json"});
  ASSERT_TRUE(shown.status.success()) << shown.output;
  const std::string agentPid = "\"pid\":" + std::to_string(agent.pid()) + ",";
  struct Seen {
    bool agent = false;
    bool client = false;
  } trace, error;
  std::istringstream lines(shown.output);
  for (std::string line; std::getline(lines, line);) {
    const bool inTrace = line.find("/log/ZAVTRACE.LOG\"") != std::string::npos;
    const bool inError = line.find("/log/ZAVERROR.LOG\"") != std::string::npos;
    const bool byAgent = line.find(agentPid) != std::string::npos;
    if (inTrace && byAgent) trace.agent = true;
    if (inTrace && !byAgent && line.find("\"module\":\"PrintRunCmdResponse(HPIPE)\"") != std::string::npos) {
      trace.client = true;
    }
    if (inError && byAgent) error.agent = true;
    if (inError && !byAgent && line.find("\"module\":\"ReturnErrorMessage(ULONG)\"") != std::string::npos) {
      error.client = true;
    }
  }
  EXPECT_TRUE(trace.agent) << shown.output;
  EXPECT_TRUE(trace.client) << shown.output;
  EXPECT_TRUE(error.agent) << shown.output;
  EXPECT_TRUE(error.client) << shown.output;
}
