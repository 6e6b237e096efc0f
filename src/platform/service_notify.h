// Service-manager notifications: the sd_notify datagram protocol, written by
// hand. A service started as Type=notify finds the manager's socket in
// NOTIFY_SOCKET (a path, or an abstract name starting with '@') and sends it
// newline-separated assignments such as "READY=1", "STATUS=...",
// "STOPPING=1" or "EXTEND_TIMEOUT_USEC=...", one datagram per report.
//
// Without NOTIFY_SOCKET (a console run, a test, a plain start) every report
// is a no-op that succeeds, so callers never need to know how they were
// started. The object holds only the socket address; each report opens and
// closes its own datagram socket, so it may be used from any thread.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace zav::platform {

class ServiceNotify {
 public:
  // Reports to the socket named by NOTIFY_SOCKET; inactive when it is unset or
  // empty. EINVAL for a name that is not a path or an abstract '@' name, or
  // that does not fit a socket address.
  static Result<ServiceNotify> fromEnvironment();
  // Reports to `name` ("/run/...", or "@abstract"); inactive when empty.
  static Result<ServiceNotify> toSocket(std::string_view name);

  // Whether reports go anywhere.
  bool active() const { return length_ > 0; }

  // Sends `assignments` ("KEY=VALUE" lines joined by '\n') as one datagram.
  // Succeeds without sending when inactive.
  Status send(std::string_view assignments) const;

  // The usual reports. A status text is cut at its first line end, since a
  // line end would start a new assignment.
  Status ready(std::string_view status = {}) const;
  Status status(std::string_view text) const;
  Status stopping(std::string_view status = {}) const;
  // Asks for more time for the current start-up or stop step.
  Status extendTimeout(std::chrono::microseconds more, std::string_view status = {}) const;

 private:
  ServiceNotify() = default;
  sockaddr_un address_{};
  socklen_t length_ = 0;  // 0: inactive
};

}  // namespace zav::platform
