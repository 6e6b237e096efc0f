// ZAV_SocketManager on loopback: framed and raw messages, frames that must
// close their connection, the 64-socket limit with its idle connections,
// slow senders, peers that stop reading or have gone, and the stop from
// another thread.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ntservice/service_texts.h"
#include "ntservice/socket_manager.h"
#include "platform/loopback.h"
#include "platform/unique_fd.h"

namespace {

using zav::platform::UniqueFd;
using SM = ZAV_SocketManager;

UniqueFd connectTo(int port) {
  UniqueFd fd = zav::platform::connectLoopback(port);
  EXPECT_TRUE(fd) << std::strerror(errno);
  return fd;
}

std::string frame(const std::string& payload, uint32_t length, const char* tag = zavsvc::kFrameTag) {
  std::string f(tag, 8);
  for (int i = 0; i < 4; ++i) f.push_back(static_cast<char>((length >> (8 * i)) & 0xFF));
  return f + payload;
}
std::string frame(const std::string& payload) { return frame(payload, static_cast<uint32_t>(payload.size())); }

void put(const UniqueFd& fd, const std::string& bytes) {
  ASSERT_EQ(send(fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

// Everything the peer sends until it closes or goes quiet for 3 seconds;
// "<closed>" is appended when it closed.
std::string drain(const UniqueFd& fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    pollfd p{fd.get(), POLLIN, 0};
    if (poll(&p, 1, 3000) <= 0) return out;
    const ssize_t n = recv(fd.get(), buf, sizeof buf, 0);
    if (n <= 0) return out + "<closed>";
    out.append(buf, static_cast<size_t>(n));
  }
}

// One framed message's payload, waiting up to 10 seconds for it.
std::string readFrame(const UniqueFd& fd) {
  pollfd p{fd.get(), POLLIN, 0};
  if (poll(&p, 1, 10000) <= 0) return "(nothing)";
  std::string header(zavsvc::kFrameHeaderLength, '\0');
  if (recv(fd.get(), header.data(), header.size(), MSG_WAITALL) != static_cast<ssize_t>(header.size())) {
    return "(closed)";
  }
  const auto* b = reinterpret_cast<const unsigned char*>(header.data() + zavsvc::kFrameTagLength);
  std::string payload(b[0] | (b[1] << 8), '\0');
  if (!payload.empty()) recv(fd.get(), payload.data(), payload.size(), MSG_WAITALL);
  return payload;
}

struct Server {
  SM sockets;
  int listener;
  int port;
  Server(int bufferSize, int framing) {
    listener = sockets.listen(0, SM::kStream, bufferSize, framing);
    EXPECT_GT(listener, 0);
    port = sockets.localPort(listener);
  }
  std::string nextMessage(int* id = nullptr) {
    const int got = sockets.wait(listener);
    if (id) *id = got;
    if (got < 0) return "error " + std::to_string(got);
    return std::string(sockets.received(got), static_cast<size_t>(sockets.receivedCount(got)));
  }
};

TEST(SocketManagerTest, FramedMessagesBothWaysOnTheLoopbackAddressOnly) {
  Server server(100, SM::kFramed);
  EXPECT_EQ(server.sockets.localAddress(server.listener), "127.0.0.1");
  UniqueFd client = connectTo(server.port);
  put(client, frame("hello"));
  int id = 0;
  EXPECT_EQ(server.nextMessage(&id), "hello");
  EXPECT_EQ(server.sockets.received(id)[5], '\0') << "received payloads are zero-terminated";
  EXPECT_TRUE(server.sockets.peerIsLocal(id));
  EXPECT_EQ(server.sockets.send(id, "ok", 2), 2);
  put(client, frame(""));
  EXPECT_EQ(server.nextMessage(), "") << "an empty frame is a message of 0 bytes";
  put(client, frame(std::string(99, 'x')));
  EXPECT_EQ(server.nextMessage().size(), 99u) << "the largest payload that leaves room for the terminator";
  std::string answer(14, '\0');
  ASSERT_EQ(recv(client.get(), answer.data(), answer.size(), MSG_WAITALL), 14);
  EXPECT_EQ(answer, frame("ok")) << "header and payload";
}

TEST(SocketManagerTest, FramesThatCannotBeReceivedCloseOnlyTheirConnection) {
  struct Case {
    std::string bytes;
    const char* why;
  } cases[] = {
      {frame(std::string(100, 'x')), "a payload that leaves no room for the terminator"},
      {frame("abc", 0xFFFFFFFFu), "a huge declared length"},
      {frame("abcd", 4, "WRONGTAG"), "a header without the tag"},
      {frame("").substr(0, 5), "a header cut short (the sender goes quiet)"},
      {frame("abcdef", 50), "a payload cut short"},
  };
  Server server(100, SM::kFramed);
  server.sockets.setHandler(server.listener, [](char* bytes, int count, int id, SM& m) { m.send(id, bytes, count); });
  std::thread loop([&] { server.sockets.run(); });
  for (const Case& c : cases) {
    UniqueFd bad = connectTo(server.port);
    UniqueFd good = connectTo(server.port);
    put(bad, c.bytes);
    put(good, frame("still served"));
    EXPECT_EQ(readFrame(good), "still served") << c.why;
    EXPECT_EQ(drain(bad), "<closed>") << c.why;
  }
  server.sockets.stop();
  loop.join();
}

TEST(SocketManagerTest, RawReceivesLeaveRoomForTheTerminator) {
  Server server(8, SM::kRaw);
  UniqueFd client = connectTo(server.port);
  put(client, "abcdefghij");
  EXPECT_EQ(server.nextMessage(), "abcdefg");
  EXPECT_EQ(server.nextMessage(), "hij");
}

// Connections that only sit there cannot lock the port: when they fill the
// table, the one idle the longest makes room for the newcomer, and the slots
// kept free still let the thread connect out.
TEST(SocketManagerTest, IdleConnectionsThatFillTheTableMakeRoomForNewOnes) {
  Server server(100, SM::kFramed);
  server.sockets.setHandler(server.listener, [](char* bytes, int count, int id, SM& m) { m.send(id, bytes, count); });
  std::thread loop([&] { server.sockets.run(); });
  std::vector<UniqueFd> idle;
  for (int i = 0; i < SM::kMaxSockets + 6; ++i) idle.push_back(connectTo(server.port));
  UniqueFd host = connectTo(server.port);
  put(host, frame("a host command"));
  EXPECT_EQ(readFrame(host), "a host command") << "served despite 70 idle connections";
  EXPECT_EQ(drain(idle.front()), "<closed>") << "the oldest idle connection went first";
  server.sockets.stop();
  loop.join();
  EXPECT_EQ(server.sockets.socketCount(), SM::kMaxSockets - SM::kReservedSlots);
  const int out = server.sockets.connect("127.0.0.1", server.port, SM::kFramed);
  EXPECT_GT(out, 0) << "a reserved slot lets the thread connect out";
}

// A peer that sends a frame a few bytes at a time holds nothing but its own
// connection: a whole message on another is handed on at once, and the slow
// ones are still served when they complete.
TEST(SocketManagerTest, SlowSendersDoNotHoldOtherConnections) {
  Server server(100, SM::kFramed);
  std::vector<UniqueFd> slow;
  for (int i = 0; i < 3; ++i) {
    slow.push_back(connectTo(server.port));
    put(slow.back(), frame("slow " + std::to_string(i)).substr(0, 5 + 4 * i));  // cut in the header or the payload
  }
  UniqueFd fast = connectTo(server.port);
  put(fast, frame("fast"));
  EXPECT_EQ(server.nextMessage(), "fast");
  for (int i = 0; i < 3; ++i) put(slow[i], frame("slow " + std::to_string(i)).substr(5 + 4 * i));
  std::vector<std::string> got;
  for (int i = 0; i < 3; ++i) got.push_back(server.nextMessage());
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"slow 0", "slow 1", "slow 2"}));
}

// Two messages in one segment, and one message spread over many: each
// message is handed on whole, in order.
TEST(SocketManagerTest, MessagesAreCutFromTheStreamWhateverItsSegments) {
  Server server(100, SM::kFramed);
  UniqueFd client = connectTo(server.port);
  put(client, frame("one") + frame("two") + frame("thr").substr(0, 3));
  EXPECT_EQ(server.nextMessage(), "one");
  EXPECT_EQ(server.nextMessage(), "two");
  const std::string rest = frame("three").substr(3);
  for (char c : rest) put(client, std::string(1, c));
  EXPECT_EQ(server.nextMessage(), "three") << "header split across the segments";
}

TEST(SocketManagerTest, AnAcceptedConnectionIdleForTheLimitIsClosed) {
  Server server(100, SM::kFramed);
  server.sockets.setIdleLimit(std::chrono::milliseconds(200));
  UniqueFd idle = connectTo(server.port);
  std::thread loop([&] { server.sockets.run(); });
  EXPECT_EQ(drain(idle), "<closed>");
  server.sockets.stop();
  loop.join();
}

TEST(SocketManagerTest, PeersThatStopReadingOrHaveGoneAreDropped) {
  Server server(100, SM::kFramed);
  UniqueFd gone = connectTo(server.port);
  put(gone, frame("bye"));
  int goneId = 0;
  server.nextMessage(&goneId);
  gone.reset();
  // Without MSG_NOSIGNAL a send to the closed peer would end this program with SIGPIPE.
  int sent = 0;
  for (int i = 0; i < 50 && sent >= 0; ++i) {
    sent = server.sockets.send(goneId, "x", 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(sent, SM::kSendFailed);
  EXPECT_EQ(server.sockets.send(goneId, "x", 1), SM::kUnknownConnection) << "dropped after the failed send";

  UniqueFd sleeper = connectTo(server.port);
  put(sleeper, frame("I will not read"));
  int sleeperId = 0;
  server.nextMessage(&sleeperId);
  const std::string big(1 << 20, 'y');
  int rc = 0;
  for (int i = 0; i < 64 && rc >= 0; ++i) rc = server.sockets.send(sleeperId, big.data(), static_cast<int>(big.size()));
  EXPECT_EQ(rc, SM::kSendFailed);
  EXPECT_EQ(server.sockets.socketCount(), 1);
}

TEST(SocketManagerTest, ErrorsAndTimeOuts) {
  SM sockets;
  Server server(100, SM::kFramed);
  EXPECT_EQ(sockets.listen(0, SM::kDatagram, 100, SM::kFramed), SM::kBadSocketType);
  EXPECT_EQ(sockets.listen(server.port, SM::kStream, 100, SM::kFramed), SM::kBindFailed) << "port in use";
  EXPECT_EQ(sockets.listen(0, SM::kStream, 100, SM::kFramed, "not an address"), SM::kBindFailed);
  EXPECT_EQ(sockets.send(42, "x", 1), SM::kUnknownConnection);
  EXPECT_EQ(server.sockets.send(server.listener, "x", 1), SM::kNotConnected);
  EXPECT_EQ(sockets.wait(42), SM::kUnknownConnection);
  const int client = sockets.connect("127.0.0.1", server.port, SM::kFramed);
  ASSERT_GT(client, 0);
  char reply[32];
  EXPECT_EQ(sockets.sendAndReceive(client, "hello", 5, reply, sizeof reply, 1), SM::kTimedOut)
      << "nobody answers";
  EXPECT_EQ(server.nextMessage(), "hello");
}

TEST(SocketManagerTest, StopFromAnotherThreadEndsRun) {
  Server server(100, SM::kFramed);
  std::promise<void> running;
  server.sockets.setHandler(server.listener, [&](char*, int, int, SM&) { running.set_value(); });
  std::thread stopper([&] {
    // Once run() has handled a message it waits again; the stop must end that wait.
    UniqueFd client = connectTo(server.port);
    put(client, frame("ping"));
    running.get_future().wait();
    server.sockets.stop();
  });
  EXPECT_EQ(server.sockets.run(), SM::kStopped);
  stopper.join();
}

}  // namespace
