// hostsession.h - one host playing one or more host domains: it sends RUNCMDs
// through the service point stand-in, reassembles the response lines into PTX
// buffers, receives the agent's alerts at <rt>/BRLXSV and checks every framing
// rule on the way, saying loudly (stdout and stderr) when one is broken.
//
// Every buffer received (a reply, or the PTX text inside an alert) is handed to
// the buffer callback: the seam where an object store applies topology. The
// session owns its alert socket and removes its file when destroyed.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "hostproto.h"
#include "platform/unique_fd.h"

namespace zavhost {

struct ReceivedBuffer {
  std::string text;                  // the PTX text, exactly as received
  bool alert = false;                // true: carried by an alert; false: a RUNCMD reply
  std::vector<std::string> domains;  // alert: the domains it names
};

class HostSession {
 public:
  using BufferCallback = std::function<void(const ReceivedBuffer&)>;

  // `servicePoint`: the service point program run for each RUNCMD. Reports go
  // to `out`.
  HostSession(std::string servicePoint, std::FILE* out);
  ~HostSession();
  HostSession(const HostSession&) = delete;
  HostSession& operator=(const HostSession&) = delete;

  // Binds the alert socket (a stale one left by a dead host is replaced).
  bool listen(std::string* error);
  // Plays the host of the service build instead: each RUNCMD goes over TCP
  // to `port` on the loopback address, framed (the agent port) or raw (the
  // front door), and the alerts arrive as TCP connections to `alertPort`.
  void useService(int port, bool frontDoor) {
    servicePort_ = port;
    frontDoor_ = frontDoor;
  }
  bool listenTcp(int alertPort, std::string* error);
  // Whether the agent serves host commands now: its pipe listens (asked of
  // the kernel, so the agent sees no client), or for the service build its
  // agent port accepts, or its front door no longer answers "not ready".
  bool agentReady();
  void onBuffer(BufferCallback callback) { callback_ = std::move(callback); }

  // Sends one RUNCMD text and prints the replies. False when the service point
  // could not be run or a reply broke a framing rule.
  bool runcmd(const std::string& text);
  // Prints alerts as they arrive until `count` arrived (0: any number) or
  // `wait` passed; returns how many arrived.
  int receiveAlerts(int count, std::chrono::milliseconds wait);

  int framingErrors() const { return framingErrors_; }
  // The last reply buffer of the last RUNCMD: its sequence number and the
  // function that closes it ("COMPLETE", "HAVEDATA", "NODATA", ...).
  uint32_t lastReplySequence() const { return lastReplySequence_; }
  const std::string& lastReplyClosing() const { return lastReplyClosing_; }
  // True when a buffer of the last reply was a FAIL (FUNC=FAIL first).
  bool lastReplyFailed() const { return lastReplyFailed_; }
  int nextSequence() { return ++sequence_; }
  void setRaw(bool raw) { raw_ = raw; }

 private:
  void framingError(const std::string& what);
  void deliver(const std::string& text, bool alert, const std::vector<std::string>& domains);
  void handleDatagram(const unsigned char* data, size_t size);
  void handleAlert(const DecodedAlert& alert);
  bool runcmdService(const std::string& text);
  bool readServiceReply(int fd, std::string* payload);
  int receiveTcpAlerts(int count, std::chrono::milliseconds wait);
  void takeReplies(const std::vector<std::string>& buffers);

  std::string servicePoint_;
  std::FILE* out_;
  zav::platform::UniqueFd alertFd_;
  std::string alertPath_;
  BufferCallback callback_;
  int framingErrors_ = 0;
  uint32_t lastReplySequence_ = 0;
  std::string lastReplyClosing_;
  bool lastReplyFailed_ = false;
  int sequence_ = 0;
  bool raw_ = false;
  int servicePort_ = 0;  // 0: RUNCMDs through the service point program
  bool frontDoor_ = false;
  zav::platform::UniqueFd tcpAlertFd_;
};

// A framed message of the service build (tag, little-endian length, payload).
std::string framedMessage(std::string_view payload);

// One line describing a PTX buffer: its control fields inline, or for a
// topology reply the number of fields and the closing function.
std::string describeBuffer(const std::string& text);

}  // namespace zavhost
