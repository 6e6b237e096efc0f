// The service's handlers and texts: the agent port's commands (quotes, the
// ignored and stop texts), the query port, the reply store, the front door's
// forwarding text, reply payloads, status notifications and the agent's
// start-up retries with the delay.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "agent/zavgagnt.h"
#include "kvagent/zavhtmgr.h"
#include "ntservice/agent_port.h"
#include "ntservice/front_door.h"
#include "ntservice/reply_store.h"
#include "ntservice/service_agent.h"
#include "ntservice/service_status.h"
#include "ntservice/service_texts.h"
#include "ntservice/socket_manager.h"
#include "ntservice/tcp_communications.h"
#include "ntservice/tcp_reply_channel.h"
#include "platform/loopback.h"
#include "platform/syscalls.h"
#include "platform/unique_fd.h"
#include "scoped_env.h"
#include "share/zavgtrc.h"
#include "share/zavgxcep.h"

namespace zavsvc {
namespace {

using zav::platform::UniqueFd;
using SM = ZAV_SocketManager;

// Single quotes are dropped and each doubled quote is kept as one. In "a\"\"\"b", the first pair
// gives one quote and the third quote is dropped, so the result is a"b. A lone quote leaves
// nothing.
TEST(ServiceTextsTest, QuotesAreRemovedADoubledQuoteStaysAsOne) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"HEARTBEAT", "HEARTBEAT"},
      {"\"HEARTBEAT\" 0", "HEARTBEAT 0"},
      {"say \"\"hi\"\"", "say \"hi\""},
      {"\"", ""},
      {"a\"\"\"b", "a\"b"},
  };
  for (const Case& c : cases) EXPECT_EQ(removeQuotes(c.in), c.out) << c.in;
}

TEST(ServiceTextsTest, TheFrontDoorDropsOneLineEndAndAppendsATerminator) {
  // Only one trailing newline is removed and a NUL is appended. "CM=RUNCMD\n" is 10 bytes and is
  // forwarded as 10 bytes, while a second newline stays. Empty input forwards the NUL alone.
  EXPECT_EQ(FrontDoor::forwardedText("CM=RUNCMD\n"), std::string("CM=RUNCMD\0", 10));
  EXPECT_EQ(FrontDoor::forwardedText("CM=RUNCMD\n\n"), std::string("CM=RUNCMD\n\0", 11));
  EXPECT_EQ(FrontDoor::forwardedText(""), std::string("\0", 1));
}

TEST(ServiceTextsTest, ControlRepliesAreFramedTopologyRepliesAreEbcdic) {
  const std::string control = "000000290002000000010008FUNC00000BAGENTUP";
  // A control reply is passed through unchanged inside the RP=NE,SQ=1,TX=( ... ) wrapper, and the
  // closing parenthesis ends it.
  EXPECT_EQ(ZAV_TCPCommunications::controlPayload(control), "RP=NE,SQ=1,TX=(" + control + ")");
  const std::string topology = "000000200002000000050007ABC";
  // Every byte converted: digits F0-F9, capitals from C1.
  EXPECT_EQ(ZAV_TCPCommunications::topologyPayload(topology),
            "\xF0\xF0\xF0\xF0\xF0\xF0\xF2\xF0"  // length
            "\xF0\xF0\xF0\xF2"                  // format
            "\xF0\xF0\xF0\xF0\xF0\xF0\xF0\xF5"  // sequence
            "\xF0\xF0\xF0\xF7"                  // first field's length
            "\xC1\xC2\xC3");
}

// Stores one text of exactly kReplyStoreSize bytes and asks for it in numbered pieces. Piece 1
// carries kReplyPieceSize bytes and piece 2 carries the last 90 with the last flag, so the store
// size is one piece plus 90. A piece past the end, or a reply number not stored, gives an empty
// header with no flags.
TEST(ServiceTextsTest, TheReplyStoreKeepsOneTextInPieces) {
  ReplyStore store;
  EXPECT_EQ(store.answer("ZAVHPART 01 01"), ReplyStore::header(1, 0, kFlagNone)) << "nothing stored yet";
  const std::string text(kReplyStoreSize, 'a');
  EXPECT_EQ(store.answer("ZAVHSTOR" + text), ReplyStore::header(1, 0, kFlagStored));
  const std::string first = store.answer("ZAVHPART 01 01");
  EXPECT_EQ(first.substr(0, 16), "ZAVHREPLY0178BEM") << "30910 bytes and more to come";
  EXPECT_EQ(first.size(), 16u + kReplyPieceSize);
  EXPECT_EQ(store.answer("ZAVHPART 01 02"), ReplyStore::header(2, 90, kFlagLast) + std::string(90, 'a'));
  EXPECT_EQ(store.answer("ZAVHPART 01 03"), ReplyStore::header(3, 0, kFlagNone));
  EXPECT_EQ(store.answer("ZAVHPART 02 01"), ReplyStore::header(1, 0, kFlagNone)) << "another reply number";
  // One byte over the store size is refused with number 0, and it does not use up a number: the
  // loop below stores 2 through kMaxReplyNumber, and the next store is number 1 again.
  EXPECT_EQ(store.answer("ZAVHSTOR" + text + "b"), ReplyStore::header(0, 0, kFlagNone)) << "larger than the store";
  EXPECT_EQ(store.answer("ZAVHPART xx"), ReplyStore::header(0, 0, kFlagNone));
  for (int n = 2; n <= kMaxReplyNumber; ++n) store.answer("ZAVHSTORx");
  EXPECT_EQ(store.answer("ZAVHSTORy"), ReplyStore::header(1, 0, kFlagStored)) << "numbers run 1 to 99 and again";
}

TEST(ServiceTextsTest, StatusReportsMapOntoNotifications) {
  using std::chrono::milliseconds;
  // Durations become microseconds (3000 ms gives 3000000). A start in progress extends the
  // timeout, running sends READY=1, a stop in progress adds STOPPING=1 before its extension, and
  // stopped reports only its exit code.
  EXPECT_EQ(ServiceStatus::notification(ServiceState::kStartPending, 0, milliseconds(3000), 1),
            "EXTEND_TIMEOUT_USEC=3000000\nSTATUS=start pending, check point 1");
  EXPECT_EQ(ServiceStatus::notification(ServiceState::kRunning, 0, milliseconds(0), 0), "READY=1\nSTATUS=running");
  EXPECT_EQ(ServiceStatus::notification(ServiceState::kStopPending, 0, milliseconds(600000), 3),
            "STOPPING=1\nEXTEND_TIMEOUT_USEC=600000000\nSTATUS=stop pending, check point 3");
  EXPECT_EQ(ServiceStatus::notification(ServiceState::kStopped, 1, milliseconds(0), 0),
            "STATUS=stopped, exit code 1");
}

// An agent with an empty inventory on a loopback port, driven by a client.
class AgentPortTest : public ::testing::Test {
 protected:
  // mkdtemp fills in the XXXXXX of the local array in place, and work_ copies the path before the
  // array goes out of scope. The framed listener on port 0 gets a free port that exchange() later
  // reads back.
  void SetUp() override {
    char dir[] = "/tmp/zav-svc-agent.XXXXXX";
    work_ = mkdtemp(dir);
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(work_);  // the agent keeps HXSRVPNT.NAM here
    zavSetDiagnostics(false);
    listener_ = sockets_.listen(0, SM::kStream, kPortBufferSize, SM::kFramed);
    ASSERT_GT(listener_, 0);
  }
  void TearDown() override {
    // The agent is discarded first, while the working directory it was given still exists, and
    // only then is the directory changed back and removed.
    lifetime_.discard();
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(work_);
    zavSetDiagnostics(true);
  }

  void makeAgent(int alertPort) {
    // build returns a failure description only when it fails, so ASSERT_FALSE means an agent now
    // exists. Storage limit and maximum buffer size come from the settings lifetime_ was created
    // with, and the alert destination is loopback on the given port.
    ASSERT_FALSE(lifetime_.build([&](const ZAV_AgentSettings& s) {
      return std::make_unique<ZAV_NTKVAGeNT>(
          sockets_, replies_, s.storageLimit, s.maxBufferSize, 0, ZAV_NTKVAGeNT::AlertDestination{"127.0.0.1", alertPort},
          [] { return std::make_unique<ZAV_KorvalentManager>(ZAV_KorvalentManager::Detect::later); });
    }));
  }

  // Sends one framed message and lets the handler take it; the answer, or
  // "(none)" when the handler sent nothing.
  std::string exchange(const std::string& payload, bool query = false) {
    // Builds a frame of the 8-byte tag, the payload length as 4 bytes with the low byte first,
    // then the payload. A 300-byte payload, for example, carries 2C 01 00 00.
    UniqueFd client(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(sockets_.localPort(listener_)));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(client.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    std::string frame(kFrameTag, 8);
    const auto n = static_cast<uint32_t>(payload.size());
    for (int i = 0; i < 4; ++i) frame.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
    frame += payload;
    EXPECT_EQ(send(client.get(), frame.data(), frame.size(), 0), static_cast<ssize_t>(frame.size()));
    // The handler runs on the test thread: wait returns the id of the connection that received the
    // message, and its bytes are passed straight to the command or query handler.
    const int id = sockets_.wait(listener_);
    EXPECT_GT(id, 0);
    if (query) {
      handlers_.onQuery(sockets_.received(id), sockets_.receivedCount(id), id, sockets_);
    } else {
      handlers_.onCommand(sockets_.received(id), sockets_.receivedCount(id), id, sockets_);
    }
    // Waits up to 200 ms for an answer. The body length is taken from the two low bytes of the
    // header's length field only, so this reads bodies of up to 65535 bytes.
    pollfd p{client.get(), POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) return "(none)";
    std::string header(12, '\0');
    if (recv(client.get(), header.data(), 12, MSG_WAITALL) != 12) return "(closed)";
    const auto* b = reinterpret_cast<const unsigned char*>(header.data() + 8);
    std::string body(b[0] | (b[1] << 8), '\0');
    if (!body.empty()) recv(client.get(), body.data(), body.size(), MSG_WAITALL);
    return body;
  }

  SM sockets_;
  // Because lifetime_ is declared after replies_, it is destroyed first, so the agent it holds
  // never outlives the channel.
  ZAV_TCPReplyChannel replies_{sockets_};  // outlives the agent
  int listener_ = 0;
  // Every agent built through makeAgent receives these settings as its storage limit and maximum
  // buffer size.
  ZAV_NTAgentLifetime lifetime_{ZAV_AgentSettings{200000, 24400}};
  const std::string stop_ = withSecret(kStopText, "0123456789ABCDEF");
  // handlers_ is declared after lifetime_, replies_ and stop_, so all three already exist when it
  // binds to them.
  AgentPortHandlers handlers_{lifetime_, replies_, stop_};
  std::filesystem::path work_, old_;
};

// Each answer must contain the expected text, and any answer that starts with the reply prefix
// must end with the reply trailer. The secret-bearing stop text comes last because it destroys the
// agent and stops the listener.
TEST_F(AgentPortTest, HostCommandsIgnoredAndStopTexts) {
  makeAgent(0);
  struct Case {
    std::string command;
    std::string answerHas;
    const char* why;
  } cases[] = {
      {"CM=RUNCMD,SQ=1,TX=(INITIAL HXDOMAIN=DOM1 STATUS=ACT SP=SP01)", "FUNC00000CRECEIVED", "a session opens"},
      {"CM=RUNCMD,SQ=2,TX=(\"HEARTBEAT\" 0 HXDOMAIN=DOM1)", "FUNC00000CRECEIVED", "quotes removed first"},
      {"CM=RUNCMD,SQ=3,TX=(BOGUS THING)", "FAIL", "unparsable: a FAIL reply"},
      {kIgnoredText, "(none)", "the ignored text gets no answer"},
      {std::string(kIgnoredText) + "X", kNoReplyText, "not quite the ignored text: a command without reply"},
      {kStopText, kNoReplyText, "the stop text without the secret is a message like any other"},
  };
  for (const Case& c : cases) {
    const std::string answer = exchange(c.command);
    EXPECT_NE(answer.find(c.answerHas), std::string::npos) << c.why << ": " << answer;
    // "(none)" stands for no answer at all, so there is no trailer to check.
    if (c.answerHas != "(none)" && answer.rfind(kReplyPrefix, 0) == 0) {
      EXPECT_EQ(answer.back(), kReplyTrailer) << c.why;
    }
  }
  EXPECT_EQ(exchange(stop_), kStoppedText);
  EXPECT_EQ(lifetime_.agent(), nullptr) << "the stop text destroys the agent";
  EXPECT_EQ(sockets_.wait(listener_), SM::kStopped) << "and ends the agent thread's loop";
}

TEST_F(AgentPortTest, TheQueryPortAnswersTheAlertAddress) {
  // Decodes the fixed-size answer: a 4-byte status and a 4-byte port in host byte order, then the
  // address as NUL-terminated text. An answer of any other size is reported only by its size.
  auto status = [](const std::string& answer) {
    int s = 0, port = 0;
    if (answer.size() != kQueryAnswerSize) return std::string("size ") + std::to_string(answer.size());
    std::memcpy(&s, answer.data(), 4);
    std::memcpy(&port, answer.data() + 4, 4);
    return std::to_string(s) + " " + std::to_string(port) + " " + std::string(answer.data() + 8);
  };
  const int code = kQueryAlertSocket;
  // The request is the four bytes of the query code exactly as the int lies in memory.
  const std::string request(reinterpret_cast<const char*>(&code), 4);
  EXPECT_EQ(status(exchange(request, true)), "-1 0 ") << "no agent yet";
  struct Case {
    int alertPort;
    std::string request;
    std::string answer;
    const char* why;
  } cases[] = {
      {6800, request, "0 6800 127.0.0.1", "the alert address"},
      {0, request, "-2 0 127.0.0.1", "no alert port"},
      {-5, request, "-2 -5 127.0.0.1", "any port below 1 means none"},
      {6800, request.substr(0, 3), "-1 0 ", "a request too short to hold its code"},
      {6800, std::string(4, '\0'), "-1 0 ", "another code"},
  };
  for (const Case& c : cases) {
    // Each case builds a fresh agent with that case's alert port before querying, so a status of
    // -2 means an agent exists but has no usable port.
    makeAgent(c.alertPort);
    EXPECT_EQ(status(exchange(c.request, true)), c.answer) << c.why;
  }
}

// The agent's lifetime, as the agent thread and zavhagnt use it: a start
// that fails is a text for the operator; a request that ends the agent and
// the ordered end both leave no agent behind, and ending twice is harmless.
TEST_F(AgentPortTest, TheLifetimeReportsAFailedStartAndEndsTheAgentOnce) {
  const struct {
    const char* message;
    std::string what;
  } failures[] = {{"", "the product's inventory could not be read"}, {"KVRSYSCL exit 98", "KVRSYSCL exit 98"}};
  for (const auto& f : failures) {
    // The factory throws before any agent exists. build turns the exception into a failure
    // carrying the exception's id and text, and an empty message is replaced by a fixed inventory
    // text.
    const auto failure = lifetime_.build([&](const ZAV_AgentSettings&) -> std::unique_ptr<ZAV_NTKVAGeNT> {
      throw ZAV_EXception(f.message, 257, ZAV_EXception::unrecoverable);
    });
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->what, f.what);
    EXPECT_EQ(failure->id, 257u);
    EXPECT_EQ(lifetime_.agent(), nullptr);
  }
  bool ran = false;
  // With no agent, request returns 0 and never calls the callable.
  EXPECT_EQ(lifetime_.request([&](ZAV_NTKVAGeNT&) {
    ran = true;
    return 1;
  }), 0) << "no agent: nothing runs";
  EXPECT_FALSE(ran);

  makeAgent(0);
  // request returns the callable's result. A terminate request makes the lifetime drop the agent
  // it ran against.
  EXPECT_EQ(lifetime_.request([](ZAV_NTKVAGeNT& a) { return a.process(ZAV_REQ_TERMINATE, 0, nullptr); }),
            ZAV_PROCESS_TERMINATED);
  EXPECT_EQ(lifetime_.agent(), nullptr) << "the terminate request destroys the agent";
  makeAgent(0);
  // The second shutdown and the tick find no agent and must complete without error.
  lifetime_.shutdown();
  EXPECT_EQ(lifetime_.agent(), nullptr);
  lifetime_.shutdown();
  lifetime_.tick();
}

// The front door over a stand-in agent port that scripts each connection in
// the order it accepts them: the first answers and then sends one message
// more; the second, opened ahead by the front door, is closed before it is
// used, as the agent port closes idle connections; the third answers.
// Each command still gets its own answer, never the one before's leftover.
TEST(FrontDoorTest, EachHostCommandHasAConnectionOfItsOwnOpenedAheadOfIt) {
  int agentPort = 0;
  auto listening = zav::platform::listenLoopback(0, &agentPort);
  ASSERT_TRUE(listening.ok());
  const UniqueFd listener = std::move(*listening);
  // The receive timeout on the listener makes each accept in the agent thread give up after 10
  // seconds rather than hang.
  const timeval limit{10, 0};  // nothing here waits for ever
  setsockopt(listener.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  // Reads a 12-byte header and takes the payload length from its two low length bytes. A short
  // header reads as "(closed)".
  auto readFrame = [](int fd) {
    char header[12];
    if (recv(fd, header, sizeof header, MSG_WAITALL) != 12) return std::string("(closed)");
    const auto* b = reinterpret_cast<const unsigned char*>(header + 8);
    std::string payload(b[0] | (b[1] << 8), '\0');
    recv(fd, payload.data(), payload.size(), MSG_WAITALL);
    return payload;
  };
  auto sendFrame = [](int fd, const std::string& payload) {
    const std::string frame = frameMessage(payload);
    send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
  };
  std::vector<std::string> requests;  // as the agent port got them
  std::promise<void> secondClosed;
  // The agent-port script runs on its own thread while the test thread plays the host. The promise
  // tells the host side that the second connection has been closed, so the second command is sent
  // only after the front door's waiting connection has died.
  std::thread agent([&] {
    UniqueFd first(accept(listener.get(), nullptr, nullptr));
    requests.push_back(readFrame(first.get()));
    sendFrame(first.get(), "answer one");
    // This extra message stays unread on the first connection. The second command's answer must
    // come from the third connection, not from this leftover.
    sendFrame(first.get(), "one more");
    UniqueFd(accept(listener.get(), nullptr, nullptr)).reset();
    secondClosed.set_value();
    UniqueFd third(accept(listener.get(), nullptr, nullptr));
    requests.push_back(readFrame(third.get()));
    sendFrame(third.get(), "answer two");
    UniqueFd fourth(accept(listener.get(), nullptr, nullptr));  // opened ahead again, and left unused
    EXPECT_TRUE(fourth) << "the connection for the next command is opened as soon as an answer is relayed";
  });

  SM sockets;
  // The host side is raw and has no framing: commands arrive as plain lines and answers go back as
  // bare bytes.
  const int front = sockets.listen(0, SM::kStream, kPortBufferSize, SM::kRaw);
  std::atomic<bool> stopping{false};
  bool unreachable = false;
  // The last argument is called when the agent port cannot be reached. It only sets a flag, which
  // must still be false at the end.
  FrontDoor door("127.0.0.1", agentPort, 1, "ready", stopping, [&] { unreachable = true; });
  UniqueFd host = zav::platform::connectLoopback(sockets.localPort(front));
  setsockopt(host.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  // Sends the command, lets the front door handle whatever arrives, then reads exactly
  // answerLength bytes. The 10-second receive limit turns a missing answer into "(none)".
  auto command = [&](const std::string& text, size_t answerLength) {
    send(host.get(), text.data(), text.size(), MSG_NOSIGNAL);
    const int id = sockets.wait(front);
    EXPECT_GT(id, 0);
    if (id > 0) door.onRequest(sockets.received(id), sockets.receivedCount(id), id, sockets);
    std::string answer(answerLength, '\0');
    if (recv(host.get(), answer.data(), answer.size(), MSG_WAITALL) != static_cast<ssize_t>(answerLength)) {
      return std::string("(none)");
    }
    return answer;
  };
  EXPECT_EQ(command("CM=RUNCMD,SQ=1,TX=(HEARTBEAT 0 HXDOMAIN=DOM1)\n", 10), "answer one");
  // Without this wait, the second command could race the close and be forwarded over the
  // connection the script is about to shut.
  ASSERT_EQ(secondClosed.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(command("CM=RUNCMD,SQ=2,TX=(HEARTBEAT 0 HXDOMAIN=DOM1)\n", 10), "answer two");
  agent.join();
  // Each command arrives without its newline and with a NUL appended: 45 characters of text plus
  // the NUL gives 46 bytes.
  EXPECT_EQ(requests, (std::vector<std::string>{std::string("CM=RUNCMD,SQ=1,TX=(HEARTBEAT 0 HXDOMAIN=DOM1)\0", 46),
                                                std::string("CM=RUNCMD,SQ=2,TX=(HEARTBEAT 0 HXDOMAIN=DOM1)\0", 46)}));
  EXPECT_FALSE(unreachable);
}

// The delay and the retry waits are the sleeps the agent asks the system-call
// table for, recorded in order with the attempts instead of waited.
TEST(ServiceAgentTest, TheDelayComesBeforeEveryAttemptAtTheFirstInventory) {
  // Removing the scale makes the requested sleeps full length, which are then recorded in seconds
  // rather than slept.
  zavtest::ScopedEnv scale("ZAV_TIME_SCALE", nullptr);  // real minutes: nothing is waited
  zavSetDiagnostics(false);
  std::vector<std::string> steps;
  zav::platform::SysCalls table = zav::platform::realSysCalls();
  // Only sleep is replaced. The other calls in the table stay real, and the recording table is in
  // force for the lifetime of recording.
  table.sleep = [&](std::chrono::nanoseconds d) {
    steps.push_back("sleep " + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(d).count()) + " s");
  };
  zav::platform::ScopedSysCalls recording(table);
  SM sockets;
  ZAV_TCPReplyChannel replies(sockets);
  int attempts = 0;
  // Fails twice with a recoverable exception and succeeds on the third attempt.
  auto make = [&] {
    steps.push_back("attempt " + std::to_string(++attempts));
    if (attempts < 3) throw ZAV_EXception("not ready", 257, ZAV_EXception::recoverable);
    return std::make_unique<ZAV_KorvalentManager>(ZAV_KorvalentManager::Detect::later);
  };
  { ZAV_NTKVAGeNT agent(sockets, replies, 200000, 24400, 5, {"127.0.0.1", 0}, make); }
  EXPECT_EQ(steps, (std::vector<std::string>{"sleep 300 s", "attempt 1", "sleep 60 s", "sleep 300 s", "attempt 2",
                                             "sleep 60 s", "sleep 300 s", "attempt 3"}))
      << "the delay of 5 minutes, the attempt, the retry wait of 60 seconds";

  attempts = 0;
  auto never = [&]() -> std::unique_ptr<ZAV_KorvalentManager> {
    ++attempts;
    throw ZAV_EXception("not ready", 257, ZAV_EXception::recoverable);
  };
  // With every attempt failing, the constructor throws after the last attempt instead of building
  // an agent.
  EXPECT_THROW(ZAV_NTKVAGeNT(sockets, replies, 200000, 24400, 0, {"127.0.0.1", 0}, never), ZAV_EXception);
  EXPECT_EQ(attempts, 10) << "ten attempts at most";
  // The two waits from the first run plus nine from this one: ten attempts leave nine gaps.
  EXPECT_EQ(std::count(steps.begin(), steps.end(), "sleep 60 s"), 2 + 9) << "no wait after the last";
  attempts = 0;
  auto broken = [&]() -> std::unique_ptr<ZAV_KorvalentManager> {
    ++attempts;
    throw ZAV_EXception("broken", 257, ZAV_EXception::unrecoverable);
  };
  EXPECT_THROW(ZAV_NTKVAGeNT(sockets, replies, 200000, 24400, 0, {"127.0.0.1", 0}, broken), ZAV_EXception);
  // The count of 60-second waits is still 2 + 9 below, so an unrecoverable failure adds no retry
  // wait.
  EXPECT_EQ(attempts, 1) << "a failure that is not recoverable is not retried";
  EXPECT_EQ(std::count(steps.begin(), steps.end(), "sleep 60 s"), 2 + 9) << "and no wait for it";
  zavSetDiagnostics(true);
}

}  // namespace
}  // namespace zavsvc
