// The agent's pipe as a platform resource: an AF_UNIX SOCK_SEQPACKET socket at
// a path, carrying whole messages (one send is one receive, never split or
// merged). PipeListener is the server's listening end; PipeConnection one
// connected end, on either side. Both own their descriptor; the listener also
// owns its socket file and removes it when destroyed. Every call goes through
// the system-call table, so tests can fail any step.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <string>

#include "platform/status.h"
#include "platform/unique_fd.h"

namespace zav::platform {

class PipeConnection {
 public:
  using Deadline = std::chrono::steady_clock::time_point;

  explicit PipeConnection(UniqueFd fd) : fd_(std::move(fd)) {}

  // The client's end: connects to the listener at `path` (waiting in its
  // queue while the server is busy). ENOENT or ECONNREFUSED: nobody serves it.
  static Result<PipeConnection> connect(const std::string& path);
  // The same, giving up with ETIMEDOUT when the queue has not taken us by
  // `deadline` (the wait is bounded by the socket's send timeout, which is
  // left at what remained).
  static Result<PipeConnection> connect(const std::string& path, Deadline deadline);

  int fd() const { return fd_.get(); }

  // The peer's process credentials (pid, uid, gid) as the kernel saw them.
  Result<ucred> peerCredentials() const;
  // A receive or send that waits longer than `timeout` fails with EAGAIN.
  Status setTimeouts(std::chrono::milliseconds timeout);
  // The receive limit alone (after setTimeouts, for a shorter first wait).
  Status setReceiveTimeout(std::chrono::milliseconds timeout);
  // Sends `size` bytes as one message (EINTR retried; never SIGPIPE). A
  // message the socket took only in part fails with EMSGSIZE.
  Status send(const void* data, size_t size);

  // One received message: `length` bytes were stored (0: the peer closed);
  // `truncated` when the message was longer than the buffer.
  struct Received {
    size_t length = 0;
    bool truncated = false;
  };
  // Receives one message into `buffer` of `capacity` bytes (EINTR retried).
  Result<Received> receive(void* buffer, size_t capacity);

  // send and receive that wait no later than `deadline` (ETIMEDOUT), for a
  // caller that bounds a whole exchange by one time limit without a thread
  // or a timer signal: each tries at once and waits in poll only when the
  // socket is not ready.
  Status send(const void* data, size_t size, Deadline deadline);
  Result<Received> receive(void* buffer, size_t capacity, Deadline deadline);

 private:
  // Waits in poll for `events` until `deadline`: ETIMEDOUT when it passes.
  Status waitUntil(short events, Deadline deadline) const;
  UniqueFd fd_;
};

class PipeListener {
 public:
  // Binds a non-blocking socket at `path` with mode 0600 and listens.
  // Whatever non-directory is left at the path is removed first: REQUIRES
  // the caller holds the resource's instance lock.
  static Result<PipeListener> listen(const std::string& path);
  ~PipeListener();
  PipeListener(PipeListener&& other) noexcept = default;
  PipeListener& operator=(PipeListener&& other) noexcept;
  PipeListener(const PipeListener&) = delete;
  PipeListener& operator=(const PipeListener&) = delete;

  int fd() const { return fd_.get(); }
  const std::string& path() const { return path_; }

  // Whether a socket listens at `path` now. Read from the kernel's table of
  // Unix sockets (/proc/net/unix): no connection is made, so the server sees
  // nothing of the question. False when the table cannot be read.
  static bool listening(const std::string& path);

  // Accepts one waiting client (close-on-exec, blocking). EAGAIN when none
  // is waiting any more.
  Result<PipeConnection> accept();

 private:
  PipeListener(UniqueFd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}
  void removeFile();
  UniqueFd fd_;
  std::string path_;
};

}  // namespace zav::platform
