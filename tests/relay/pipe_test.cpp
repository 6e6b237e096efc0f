// The pipe between relay client and agent: the message format, the agent's
// server facing raw clients that break the protocol at every step, and the
// relay client facing servers that do.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/lock_file.h"
#include "relay_fixture.h"
#include "scoped_env.h"
#include "kvagent/zavhpipe.h"

namespace {

using zav::platform::UniqueFd;
using namespace std::chrono_literals;

// Waits, reading nothing, until the other end has closed the connection
// (false when it has not within `limit`).
bool hungUp(int fd, std::chrono::milliseconds limit = 20s) {
  pollfd p{fd, POLLRDHUP, 0};
  return poll(&p, 1, static_cast<int>(limit.count())) > 0 && (p.revents & (POLLHUP | POLLRDHUP)) != 0;
}

const std::string kNotStarted =
    "RP=NE,SQ=1,TX=(0000005A0002000000010008FUNC000008FAIL0006RC0000077D0000BMSGTEXT000018ZAVHAGNT NOT STARTED)\n";
const std::string kUnable =
    "RP=NE,SQ=1,TX=(000000610002000000010008FUNC000008FAIL0006RC0000077D0000BMSGTEXT00001FUNABLE TO CONTACT THE "
    "AGENT)\n";
const std::string kInvalid =
    "RP=NE,SQ=1,TX=(000000590002000000010008FUNC000008FAIL0006RC0000077D0000BMSGTEXT000017INVALID RUN COMMAND)\n";

sockaddr_un address(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  return addr;
}

UniqueFd connectTo(const std::string& path) {
  UniqueFd fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  const sockaddr_un addr = address(path);
  EXPECT_EQ(0, connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr)) << std::strerror(errno);
  timeval tv{5, 0};
  setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

// One received message: its size (-1 failure, 0 closed) and decoded contents.
struct Received {
  ssize_t size = -1;
  ZAV_PipeMessage message;
};

Received receive(int fd) {
  unsigned char raw[600];
  Received r;
  r.size = recv(fd, raw, sizeof raw, 0);
  if (r.size > 0) decodePipeMessage(raw, static_cast<size_t>(r.size), &r.message);
  return r;
}

void sendRaw(int fd, const std::string& bytes) {
  ASSERT_EQ(static_cast<ssize_t>(bytes.size()), send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL));
}

std::string message(uint16_t type, const std::string& text) {
  const ZAV_PipeBytes b = encodePipeMessage(type, text);
  return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

TEST(PipeMessageTest, EncodeAndDecode) {
  ZAV_PipeBytes b = encodePipeMessage(0x0107, std::string(300, 'L'));
  EXPECT_EQ(0x07, b[0]);
  EXPECT_EQ(0x01, b[1]);  // little-endian type
  ZAV_PipeMessage m;
  ASSERT_TRUE(decodePipeMessage(b.data(), b.size(), &m));
  EXPECT_EQ(0x0107, m.type);
  EXPECT_EQ(std::string(255, 'L'), m.text);  // cut to 255, terminated
  std::string unterminated(258, 'A');
  ASSERT_TRUE(decodePipeMessage(reinterpret_cast<const unsigned char*>(unterminated.data()), 258, &m));
  EXPECT_EQ(255u, std::strlen(m.text));
  for (size_t size : {0u, 1u, 257u, 259u, 512u}) {
    std::string bytes(size, 'B');
    EXPECT_FALSE(decodePipeMessage(reinterpret_cast<const unsigned char*>(bytes.data()), size, &m)) << size;
    EXPECT_EQ(0, m.type);
    EXPECT_STREQ("", m.text);
  }
}

// The agent's server on a thread, with hooks that record what reaches them.
class PipeServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path = runtime.rt() + "/KAZPIPE";
    ASSERT_EQ(0, pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK));
    ZAV_PipeHooks hooks;
    hooks.runCommand = [this](const char* text, int) {
      commands.push_back(text);
      const int lines = std::atoi(std::string(text).substr(0, 6).c_str());
      for (int i = 0; i < lines; ++i) replies.sendLine(("line " + std::to_string(i) + "\n").c_str());
      return 0;
    };
    hooks.timeoutCheck = [this] { ++checks; };
    hooks.terminate = [this](int sig) { terminatedBy = sig; };
    server = ZAV_PipeServer::create(path, ZAV_PipeSettings::fromEnvironment(), hooks, replies);
    ASSERT_NE(nullptr, server);
    thread = std::thread([this] {
      result = server->serve(signalPipe[0], [this] {
        char c = 0;
        return read(signalPipe[0], &c, 1) == 1 ? static_cast<int>(c) : 0;
      });
    });
  }
  void TearDown() override {
    if (thread.joinable()) stop();
    close(signalPipe[0]);
    close(signalPipe[1]);
  }
  void stop() {
    const char sig = 15;
    ASSERT_EQ(1, write(signalPipe[1], &sig, 1));
    thread.join();
  }
  // A well-behaved exchange; the lines the client saw.
  std::vector<std::string> exchange(const std::string& command) {
    UniqueFd fd = connectTo(path);
    Received ready = receive(fd.get());
    EXPECT_EQ(258, ready.size);
    EXPECT_EQ(kPipeReady, ready.message.type);
    sendRaw(fd.get(), message(kPipeCommand, command));
    std::vector<std::string> lines;
    for (;;) {
      Received r = receive(fd.get());
      EXPECT_EQ(258, r.size);
      if (r.size != 258 || r.message.type == kPipeEnd) break;
      EXPECT_EQ(kPipeLine, r.message.type);
      lines.emplace_back(r.message.text);
    }
    return lines;
  }

  zavtest::TempRuntime runtime;
  zavtest::ScopedEnv exchangeLimit{"ZAV_PIPE_TIMEOUT", "0.3"};
  zavtest::ScopedEnv checkInterval{"ZAV_TIMEOUT_CHECK_INTERVAL", "0.1"};
  std::string path;
  int signalPipe[2] = {-1, -1};
  ZAV_PipeReplyLines replies;
  std::unique_ptr<ZAV_PipeServer> server;
  std::thread thread;
  std::vector<std::string> commands;  // touched by the server thread only while a client waits
  std::atomic<int> checks{0};
  std::atomic<int> terminatedBy{0};
  int result = -1;
};

TEST_F(PipeServerTest, ExchangeAndTermination) {
  EXPECT_EQ((std::vector<std::string>{"line 0\n", "line 1\n"}), exchange("2 lines"));
  EXPECT_TRUE(exchange("0 lines").empty());  // a reply without lines: only the end
  // The timeout check runs between exchanges, every 0.1 s.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (checks.load() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_GE(checks.load(), 2);
  stop();
  EXPECT_EQ(15, terminatedBy.load());
  EXPECT_EQ(0, result);
  server.reset();
  EXPECT_NE(0, access(path.c_str(), F_OK)) << "the socket file is removed";
}

// Raw clients breaking the protocol at every step: nothing they send is run
// unless it is one whole message, and the next client is always served.
TEST_F(PipeServerTest, ClientsThatBreakTheProtocol) {
  struct Row {
    const char* why;
    std::function<void(int fd)> act;
    bool runs;
  } rows[] = {
      {"closes at once", [](int) {}, false},
      {"closes after ready", [](int fd) { receive(fd); }, false},
      {"short message", [](int fd) { receive(fd); sendRaw(fd, std::string(10, '\5')); }, false},
      {"long message", [](int fd) { receive(fd); sendRaw(fd, message(5, "9") + "extra"); }, false},
      {"empty message", [](int fd) { receive(fd); send(fd, "", 0, MSG_NOSIGNAL); }, false},
      {"type other than 5", [](int fd) { receive(fd); sendRaw(fd, message(9, "0 other")); receive(fd); }, true},
      {"no terminator", [](int fd) {
         receive(fd);
         std::string m = message(5, "");
         std::memset(&m[2], '1', 256);
         sendRaw(fd, m);
       }, true},
      {"closes after sending its command", [](int fd) { receive(fd); sendRaw(fd, message(5, "3 lines")); }, true},
      {"silent until the time limit", [](int fd) { EXPECT_TRUE(hungUp(fd)) << "the server gave up"; }, false},
      {"never reads its reply", [](int fd) {
         receive(fd);
         sendRaw(fd, message(5, "20000 lines"));
         EXPECT_TRUE(hungUp(fd)) << "the server gave up";
       }, true},
  };
  for (const Row& row : rows) {
    const size_t before = commands.size();
    {
      UniqueFd fd = connectTo(path);
      row.act(fd.get());
    }
    // The next, well-behaved client is served.
    EXPECT_EQ(std::vector<std::string>{"line 0\n"}, exchange("1 line")) << row.why;
    EXPECT_EQ(before + (row.runs ? 2 : 1), commands.size()) << row.why;
  }
  ASSERT_GE(commands.size(), 2u);
  EXPECT_EQ(std::string(255, '1'), commands[commands.size() - 7]);  // the unterminated one, cut
}

// A connected client that never sends its command is dropped after the
// first-message limit, not the exchange's: the clients behind it are not
// held up for the whole exchange timeout.
class FirstMessageLimitTest : public PipeServerTest {
 protected:
  void SetUp() override {
    PipeServerTest::SetUp();
    stop();
    server.reset();  // made again with the limits of this test
    exchangeLimit.set("30");
    ZAV_PipeHooks hooks;
    hooks.runCommand = [this](const char* text, int) {
      commands.push_back(text);
      replies.sendLine("line 0\n");
      return 0;
    };
    server = ZAV_PipeServer::create(path, ZAV_PipeSettings::fromEnvironment(), hooks, replies);
    ASSERT_NE(nullptr, server);
    thread = std::thread([this] {
      result = server->serve(signalPipe[0], [this] {
        char c = 0;
        return read(signalPipe[0], &c, 1) == 1 ? static_cast<int>(c) : 0;
      });
    });
  }
  zavtest::ScopedEnv firstLimit{"ZAV_PIPE_FIRST_TIMEOUT", "0.2"};
};

TEST_F(FirstMessageLimitTest, SilentClientDoesNotHoldUpTheNext) {
  UniqueFd silent = connectTo(path);
  // Accepted first: the server greets a client it has accepted.
  EXPECT_EQ(kPipeReady, receive(silent.get()).message.type);
  auto next = std::async(std::launch::async, [this] { return exchange("1 line"); });
  ASSERT_EQ(std::future_status::ready, next.wait_for(10s)) << "held up for the exchange timeout (30 s)";
  EXPECT_EQ(std::vector<std::string>{"line 0\n"}, next.get());
}

TEST(PipeServerSetupTest, StaleSocketIsReplacedAndModeIs0600) {
  zavtest::TempRuntime runtime;
  const std::string path = runtime.rt() + "/KAZPIPE";
  {
    UniqueFd stale(socket(AF_UNIX, SOCK_SEQPACKET, 0));
    const sockaddr_un addr = address(path);
    ASSERT_EQ(0, bind(stale.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr));
  }  // closed without removing: what a killed agent leaves
  ZAV_PipeReplyLines replies;
  auto server = ZAV_PipeServer::create(path, ZAV_PipeSettings{}, ZAV_PipeHooks{}, replies);
  ASSERT_NE(nullptr, server);
  struct stat st {};
  ASSERT_EQ(0, stat(path.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
}

// A one-client server that misbehaves as told, for the relay client.
class FakeAgent {
 public:
  FakeAgent(const std::string& rt, std::function<void(int fd, const std::string& command)> behave) {
    mkdir((rt + "/pipe").c_str(), 0700);
    const std::string path = rt + "/pipe/KAZPIPE";
    listen_.reset(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    const sockaddr_un addr = address(path);
    EXPECT_EQ(0, bind(listen_.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr));
    EXPECT_EQ(0, ::listen(listen_.get(), 4));
    thread_ = std::thread([this, behave] {
      UniqueFd fd(accept(listen_.get(), nullptr, nullptr));
      behave(fd.get(), "");
    });
  }
  ~FakeAgent() { thread_.join(); }

 private:
  UniqueFd listen_;
  std::thread thread_;
};

std::string readCommand(int fd) {
  Received r = receive(fd);
  return r.size == 258 ? r.message.text : "";
}

TEST(RelayClientTest, FixedRepliesAndExitCodes) {
  zavtest::TempRuntime runtime;
  const std::string client = zavtest::binDir() + "/zavhclnt";
  auto none = zavtest::run({client});
  EXPECT_EQ(kInvalid, none.output);
  EXPECT_EQ(0, none.status.code());
  auto noAgent = zavtest::run({client, "CM=RUNCMD,SQ=1,TX=(HEARTBEAT", "1)"});
  EXPECT_EQ(kNotStarted, noAgent.output);
  EXPECT_EQ(1, noAgent.status.code()) << "the mutex was never held";
}

// The relay client's standard output is the host's reply: nothing of its
// registration lands there. And a runtime directory the agent would refuse
// is refused by every program in the agent's words.
TEST(RelayClientTest, OnlyTheReplyOnStandardOutputAndClearReasons) {
  struct Row {
    const char* why;
    std::vector<std::string> argv;  // after the bin directory
    const char* trace;              // KAZKV_TRACE
    mode_t mode;                    // of the runtime directory
    const char* stdout_is;          // null: not checked
    const char* stderr_has;
  };
  const Row rows[] = {
      {"-PRINT in KAZKV_TRACE: the report goes to standard error", {"zavhclnt", "HEARTBEAT", "1"}, "-PRINT", 0700,
       kNotStarted.c_str(), "Path for Logs"},
      {"relay client in a 0777 directory", {"zavhclnt", "HEARTBEAT", "1"}, "", 0777, nullptr,
       "is writable by group or others; use mode 0700"},
      {"settings tool in a 0777 directory", {"zavgset", "-PRINT"}, "", 0777, nullptr,
       "is writable by group or others; use mode 0700"},
  };
  for (const Row& row : rows) {
    zavtest::TempRuntime runtime;
    ASSERT_EQ(0, chmod(runtime.rt().c_str(), row.mode));
    setenv("KAZKV_TRACE", row.trace, 1);
    std::vector<std::string> argv = row.argv;
    argv[0] = zavtest::binDir() + "/" + argv[0];
    auto out = zavtest::run(argv);
    if (row.stdout_is != nullptr) {
      EXPECT_EQ(row.stdout_is, out.output) << row.why;
    }
    argv.insert(argv.begin(), {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1 >/dev/null"});
    auto err = zavtest::run(argv);
    EXPECT_NE(std::string::npos, err.output.find(row.stderr_has)) << row.why << "\n" << err.output;
    EXPECT_EQ(std::string::npos, err.output.find("ZAVGINIT")) << row.why << "\n" << err.output;
    unsetenv("KAZKV_TRACE");
  }
}

TEST(RelayClientTest, ServersThatBreakTheProtocol) {
  std::string seen;
  struct Row {
    const char* why;
    std::function<void(int fd)> behave;
    std::string output;
  } rows[] = {
      {"good reply", [&](int fd) {
         sendRaw(fd, message(kPipeReady, ""));
         seen = readCommand(fd);
         sendRaw(fd, message(kPipeLine, "one\n"));
         sendRaw(fd, message(kPipeLine, "two\n"));
         sendRaw(fd, message(kPipeEnd, "ignored"));
         const std::string late = message(kPipeLine, "after the end\n");  // the client may be gone
         send(fd, late.data(), late.size(), MSG_NOSIGNAL);
       }, "one\ntwo\n"},
      {"first message not ready", [](int fd) { sendRaw(fd, message(kPipeLine, "x\n")); }, kUnable},
      {"closes before ready", [](int) {}, kUnable},
      {"wrong size", [](int fd) { sendRaw(fd, "\1\0short"); }, kUnable},
      {"goes away mid-reply", [](int fd) {
         sendRaw(fd, message(kPipeReady, ""));
         readCommand(fd);
         sendRaw(fd, message(kPipeLine, "partial\n"));
       }, "partial\n" + kUnable},
  };
  for (const Row& row : rows) {
    zavtest::TempRuntime runtime;
    {
      FakeAgent agent(runtime.rt(), [&](int fd, const std::string&) { row.behave(fd); });
      auto out = zavtest::run({zavtest::binDir() + "/zavhclnt", "a", "b", "c"});
      EXPECT_EQ(row.output, out.output) << row.why;
    }
  }
  EXPECT_EQ("a b c", seen);
}

TEST(RelayClientTest, LongCommandIsCutAndTimeLimitHolds) {
  zavtest::TempRuntime runtime;
  std::string seen;
  {
    FakeAgent agent(runtime.rt(), [&](int fd, const std::string&) {
      sendRaw(fd, message(kPipeReady, ""));
      seen = readCommand(fd);
      EXPECT_TRUE(hungUp(fd)) << "the client gave up";  // the reply never ends
    });
    setenv("ZAV_RELAY_LIMIT", "0.4", 1);
    auto out = zavtest::run({zavtest::binDir() + "/zavhclnt", std::string(200, 'w'), std::string(100, 'v')});
    unsetenv("ZAV_RELAY_LIMIT");
    EXPECT_EQ(kUnable, out.output);
    EXPECT_NE(0, out.status.code());
  }
  EXPECT_EQ(std::string(200, 'w') + " " + std::string(54, 'v'), seen);
}

}  // namespace

// The time limit bounds each wait of the client, not only the reply: the
// relay mutex held by another, an agent whose listen queue is full, and an
// agent that takes the connection but never says it is ready.
TEST(RelayClientTest, TimeLimitHoldsAtEveryWait) {
  struct Row {
    const char* why;
    bool holdMutex;
    int backlog;     // of the listening socket; -1: none
    int queued;      // connections queued before the client's
    bool acceptOne;  // take the client's connection and say nothing
  } rows[] = {
      {"relay mutex held by another", true, -1, 0, false},
      {"listen queue full", false, 0, 1, false},
      {"accepted, never ready", false, 4, 0, true},
  };
  for (const Row& row : rows) {
    zavtest::TempRuntime runtime;
    std::optional<zav::platform::LockFile> mutex;
    if (row.holdMutex) {
      ASSERT_EQ(0, mkdir((runtime.rt() + "/SEM32").c_str(), 0700));
      auto made = zav::platform::LockFile::create(runtime.rt() + "/SEM32/KAZAGENT");
      ASSERT_TRUE(made.ok());
      mutex.emplace(std::move(*made));
      ASSERT_TRUE(mutex->lock().ok());
    }
    UniqueFd listener;
    std::vector<UniqueFd> queued;
    if (row.backlog >= 0) {
      ASSERT_EQ(0, mkdir((runtime.rt() + "/pipe").c_str(), 0700));
      const std::string path = runtime.rt() + "/pipe/KAZPIPE";
      listener.reset(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
      const sockaddr_un addr = address(path);
      ASSERT_EQ(0, bind(listener.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr));
      ASSERT_EQ(0, ::listen(listener.get(), row.backlog));
      for (int i = 0; i < row.queued; ++i) queued.push_back(connectTo(path));
    }
    std::thread taker;
    if (row.acceptOne) {
      taker = std::thread([&] {
        UniqueFd fd(accept(listener.get(), nullptr, nullptr));
        char byte;
        recv(fd.get(), &byte, 1, 0);  // until the client goes away
      });
    }
    setenv("ZAV_RELAY_LIMIT", "0.4", 1);
    auto out = zavtest::run({zavtest::binDir() + "/zavhclnt", "CM=RUNCMD,SQ=1,TX=(HEARTBEAT", "1)"},
                            std::chrono::seconds(30));
    unsetenv("ZAV_RELAY_LIMIT");
    EXPECT_EQ(kUnable, out.output) << row.why;
    EXPECT_TRUE(out.status.exited() && out.status.code() == 1) << row.why;
    if (taker.joinable()) taker.join();
  }
}
