/*
 * Builds an AF_UNIX datagram address from NOTIFY_SOCKET or a given name and sends newline-joined
 * KEY=VALUE assignments to it. toSocket checks the name and fills address_ and length_; a zero
 * length_ marks the object inactive and makes send a successful no-op. Each send opens a fresh
 * close-on-exec datagram socket, sends once with MSG_NOSIGNAL and lets UniqueFd close it. The
 * named reports build their text with statusLine and withStatus and hand it to send.
 */
#include "platform/service_notify.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "platform/syscalls.h"
#include "platform/unique_fd.h"

namespace zav::platform {

namespace {

std::string statusLine(std::string_view text) {
  // Keeps only the text before the first CR or LF: "up\nnext" gives "STATUS=up".
  return "STATUS=" + std::string(text.substr(0, text.find_first_of("\r\n")));
}

std::string withStatus(std::string assignments, std::string_view status) {
  if (!status.empty()) assignments += "\n" + statusLine(status);
  return assignments;
}

}  // namespace

Result<ServiceNotify> ServiceNotify::fromEnvironment() {
  const char* name = std::getenv("NOTIFY_SOCKET");
  return toSocket(name != nullptr ? name : "");
}

Result<ServiceNotify> ServiceNotify::toSocket(std::string_view name) {
  ServiceNotify notify;
  if (name.empty()) return notify;
  if (name.front() != '/' && name.front() != '@') {
    return Status::error(EINVAL, "NOTIFY_SOCKET: not a path or an abstract name: " + std::string(name));
  }
  // Too long when no byte is left for a path's terminating zero; a bare "@" would be an abstract
  // name of zero length.
  if (name.size() >= sizeof notify.address_.sun_path || (name.front() == '@' && name.size() < 2)) {
    return Status::error(EINVAL, "NOTIFY_SOCKET: name does not fit a socket address: " + std::string(name));
  }
  notify.address_.sun_family = AF_UNIX;
  std::memcpy(notify.address_.sun_path, name.data(), name.size());
  std::size_t pathLength = name.size() + 1;  // a path counts its terminating zero
  if (name.front() == '@') {
    // Example: "@zav" is stored as a zero byte followed by "zav", with a length of
    // offsetof(sun_path) plus 4.
    notify.address_.sun_path[0] = '\0';  // abstract: no terminator, length exact
    pathLength = name.size();
  }
  notify.length_ = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + pathLength);
  return notify;
}

Status ServiceNotify::send(std::string_view assignments) const {
  if (!active()) return {};
  const SysCalls& s = sys();
  UniqueFd fd(s.socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd) return Status::sysError("socket", "NOTIFY_SOCKET", errno);
  const ssize_t sent = s.sendto(fd.get(), assignments.data(), assignments.size(), MSG_NOSIGNAL,
                                reinterpret_cast<const sockaddr*>(&address_), length_);
  if (sent < 0) {
    const char* path = address_.sun_path[0] != '\0' ? address_.sun_path : address_.sun_path + 1;
    return Status::sysError("sendto", path, errno);
  }
  return {};
}

Status ServiceNotify::ready(std::string_view status) const { return send(withStatus("READY=1", status)); }

Status ServiceNotify::status(std::string_view text) const { return send(statusLine(text)); }

Status ServiceNotify::stopping(std::string_view status) const { return send(withStatus("STOPPING=1", status)); }

Status ServiceNotify::extendTimeout(std::chrono::microseconds more, std::string_view status) const {
  return send(withStatus("EXTEND_TIMEOUT_USEC=" + std::to_string(more.count()), status));
}

}  // namespace zav::platform
