// ZAV_TCPReplyChannel: the service build's reply channel. The agent thread
// owns it and gives it to the agent when the agent is built; the command
// handler binds it to the connection a host command came on for the length
// of that command. Each line it is given is one whole reply and leaves as one
// framed message on that connection.
//
// The socket manager is not owned and must outlive the channel; both are
// used only on the agent thread.
#pragma once

#include "comm/zavg_response_lines.h"

class ZAV_SocketManager;

class ZAV_TCPReplyChannel : public ZAV_ResponseLines {
 public:
  explicit ZAV_TCPReplyChannel(ZAV_SocketManager& sockets) : sockets_(sockets) {}

  // Replies go to `connection` until unbind(); the reply count restarts.
  void bind(int connection) {
    connection_ = connection;
    replies_ = 0;
  }
  void unbind() { connection_ = -1; }
  int connection() const { return connection_; }
  // Replies sent since the last bind.
  int repliesSent() const { return replies_; }

  // One framed message; 0 when sent, ENOTCONN outside a command, ECONNRESET
  // when the send failed (the connection is then dropped).
  int sendLine(const char* line) override;

 private:
  ZAV_SocketManager& sockets_;
  int connection_ = -1;
  int replies_ = 0;
};
