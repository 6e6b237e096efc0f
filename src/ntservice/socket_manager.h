// ZAV_SocketManager: the sockets of one thread. Each thread of the service
// that uses sockets owns one manager; the manager owns every socket and
// receive buffer of its connection records. Records are listening or
// connected, framed (a 12-byte header of the 8-byte tag and the payload's
// length, uint32 little-endian, then the payload) or raw (bare bytes), and
// are known by ids 1, 2, 3, ...
//
// No peer can stall or lock out the thread. Reads never block: each
// connection collects its own bytes as they come, and a message is handed on
// as soon as it is complete, whatever other connections are doing. A frame
// whose length does not fit the receive buffer closes its connection; a
// framed message must be complete within the message limit of its first
// byte, its sender never quiet for a receive step on the way; an accepted connection that sends nothing for the idle limit is
// closed; a send that the peer does not take within the send limit drops the
// connection. At most 64 sockets: accepted connections leave kReservedSlots
// free for the thread's own connects, and when they fill the rest the one
// idle the longest is closed to let the new one in. Every received message is
// zero-terminated in its connection's buffer.
//
// Every operation but stop() must be called from the owning thread; stop()
// may be called from any thread and makes run() and wait() return.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/unique_fd.h"

class ZAV_SocketManager {
 public:
  enum Kind { kListening = 1, kConnected = 2 };
  enum Framing { kFramed = 1, kRaw = 2 };
  enum SocketType { kStream = 1, kDatagram = 2 };

  // Results (a negative result is one of these).
  static constexpr int kConnectFailed = -3;
  static constexpr int kBadSocketType = -2;
  static constexpr int kUnknownConnection = -4;
  static constexpr int kNotConnected = -5;
  static constexpr int kSendFailed = -6;
  static constexpr int kNoSocket = -7;
  static constexpr int kBindFailed = -8;
  static constexpr int kNothingReceived = -9;
  static constexpr int kStopped = -10;
  static constexpr int kTimedOut = -12;
  static constexpr int kReceiveFailed = -13;

  static constexpr int kMaxSockets = 64;
  static constexpr int kReservedSlots = 4;  // never taken by accepted connections
  static constexpr int kBacklog = 5;
  static constexpr int kLingerSeconds = 150;
  static constexpr std::chrono::seconds kWaitSlice{3};
  static constexpr std::chrono::seconds kReceiveStep{1};     // per step of a framed receive
  static constexpr std::chrono::seconds kMessageLimit{10};   // a whole framed message
  static constexpr std::chrono::seconds kSendLimit{5};       // a peer that does not read
  static constexpr std::chrono::seconds kIdleLimit{120};     // an accepted connection that sends nothing

  // Called with the received bytes (zero-terminated), their count, the
  // connection id and the manager. The bytes live until the next receive on
  // that connection.
  using Handler = std::function<void(char* bytes, int count, int connection, ZAV_SocketManager& manager)>;

  ZAV_SocketManager();
  ~ZAV_SocketManager();
  ZAV_SocketManager(const ZAV_SocketManager&) = delete;
  ZAV_SocketManager& operator=(const ZAV_SocketManager&) = delete;

  // Listens on `address` (dotted IPv4) and `port` (0: any free port, see
  // localPort). Received messages are at most bufferSize - 1 bytes.
  int listen(int port, int socketType, int bufferSize, int framing, const std::string& address = "127.0.0.1");
  // Connects a stream socket. Replies of up to kInnerReplySize bytes are received.
  int connect(const std::string& address, int port, int framing);
  int setHandler(int connection, Handler handler);
  // Waits for the next message on `listening` or a connection accepted from
  // it (0: any record) and returns that connection's id; the message is in
  // received(id). kStopped once stop() was called.
  int wait(int listening);
  int send(int connection, const void* bytes, int count);
  // Sends, then receives one message within `timeoutSeconds` into `reply`
  // (zero-terminated, at most replySize - 1 bytes); returns its count.
  int sendAndReceive(int connection, const void* bytes, int count, char* reply, int replySize, int timeoutSeconds);
  int close(int connection);
  // Dispatches messages to the handlers until wait fails or stop() is called;
  // returns that result.
  int run();
  // Thread-safe: run() and wait() return kStopped as soon as they look.
  void stop();
  // How long an accepted connection may send nothing before it is closed.
  void setIdleLimit(std::chrono::milliseconds limit) { idleLimit_ = limit; }
  // Runs `task` on the owning thread every `interval` while run() or wait()
  // waits (the task may use the manager).
  void setPeriodic(std::chrono::milliseconds interval, std::function<void()> task);

  // The message last received on a connection (null and 0 when none).
  char* received(int connection);
  int receivedCount(int connection) const;
  // The port a record is bound to (a listening record on port 0 got one).
  int localPort(int connection) const;
  // The address a record is bound to, dotted ("" when unknown).
  std::string localAddress(int connection) const;
  // Whether the peer of a connected record is this host: on the loopback
  // network, or at the address the connection arrived on.
  bool peerIsLocal(int connection) const;
  // Whether a connected record is still open with nothing unread and no
  // message on its way: its peer has neither closed it nor sent anything
  // (looked at without waiting).
  bool openAndQuiet(int connection) const;
  int socketCount() const { return static_cast<int>(records_.size()); }

 private:
  struct Record;
  Record* find(int connection) const;
  int addRecord(std::unique_ptr<Record> record);
  int acceptFrom(Record& listener);
  enum class Step { kWaiting, kMessage, kClosed };
  // Takes what has arrived without waiting; kMessage when a whole message is
  // in the record's buffer, kClosed when the connection must be closed.
  Step receiveStep(Record& record);
  Step receiveFramedStep(Record& record);
  Step takeStaged(Record& record);
  bool makeRoom();
  static std::chrono::steady_clock::time_point messageDeadline(const Record& record);
  void closeExpired(std::chrono::steady_clock::time_point now);
  int pollTimeout(std::chrono::steady_clock::time_point now) const;
  void runPeriodic(std::chrono::steady_clock::time_point now);
  int sendAll(Record& record, const char* bytes, size_t count);
  void drop(Record& record, const char* why);
  const Handler* handlerOf(const Record& record) const;

  std::vector<std::unique_ptr<Record>> records_;
  int nextId_ = 1;
  zav::platform::UniqueFd wakeRead_;
  zav::platform::UniqueFd wakeWrite_;
  std::chrono::milliseconds idleLimit_ = kIdleLimit;
  std::chrono::milliseconds periodicInterval_{0};
  std::chrono::steady_clock::time_point nextPeriodic_{};
  std::function<void()> periodic_;
  int lastServed_ = 0;  // the connection whose message wait() returned last
};
