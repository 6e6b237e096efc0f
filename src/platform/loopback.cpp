// Loopback TCP through the system-call table.
#include "platform/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <string>

#include "platform/syscalls.h"

namespace zav::platform {
namespace {

sockaddr_in loopbackAddress(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

}  // namespace

Result<UniqueFd> listenLoopback(int port, int* bound) {
  // Held in a UniqueFd, so that every early return below closes the socket.
  UniqueFd fd(sys().socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const std::string what = "127.0.0.1:" + std::to_string(port);
  if (!fd) return Status::sysError("socket", what, errno);
  const int on = 1;
  (void)sys().setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr = loopbackAddress(port);
  if (sys().bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
    return Status::sysError("bind", what, errno);
  if (sys().listen(fd.get(), 16) != 0) return Status::sysError("listen", what, errno);
  socklen_t length = sizeof addr;
  // With port 0 the kernel picks the port at bind, and getsockname reads it back: 0 asked, say,
  // 40123 stored.
  if (bound) {
    if (sys().getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &length) != 0)
      return Status::sysError("getsockname", what, errno);
    *bound = ntohs(addr.sin_port);
  }
  return fd;
}

UniqueFd connectLoopback(int port) {
  UniqueFd fd(sys().socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return {};
  const sockaddr_in addr = loopbackAddress(port);
  // On failure an empty descriptor is returned, and the UniqueFd destructor closes the socket.
  if (sys().connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return {};
  const int on = 1;
  (void)sys().setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

}  // namespace zav::platform
