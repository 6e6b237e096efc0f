// A named event semaphore between processes, realised as a FIFO: posting
// writes one byte without ever blocking, waiting reads one. The waiter owns a
// FifoEvent (it creates the FIFO, mode 0600, and keeps it open read-write so
// posts are kept until taken); posters call postFifoEvent with the path.
#pragma once

#include <chrono>
#include <string>

#include "platform/status.h"
#include "platform/unique_fd.h"

namespace zav::platform {

class FifoEvent {
 public:
  // Creates the FIFO when missing and opens it for waiting.
  static Result<FifoEvent> open(const std::string& path);

  // Waits at most `timeout` for a post and consumes it: true when posted,
  // false on timeout. A negative timeout waits for ever.
  Result<bool> wait(std::chrono::milliseconds timeout);
  // Consumes every pending post (the legacy "reset").
  void reset();

  int fd() const { return fd_.get(); }  // readable while a post is pending

 private:
  explicit FifoEvent(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

// Posts the event at `path`. ENOENT when no FIFO exists there, ENXIO when
// nobody has it open to wait. A FIFO that is full already holds posts, so
// that counts as success.
Status postFifoEvent(const std::string& path);

}  // namespace zav::platform
