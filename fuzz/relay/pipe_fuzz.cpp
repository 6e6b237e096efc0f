// The agent's pipe server handling one client message of any size and bytes:
// a message runs only when it is exactly one whole message, and what reaches
// the agent is always a terminated text of at most 255 characters.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "share/zavgtrc.h"
#include "kvagent/zavhpipe.h"

namespace {

ZAV_PipeServer* server() {
  static ZAV_PipeReplyLines replies;
  static std::unique_ptr<ZAV_PipeServer> instance = [] {
    zavSetDiagnostics(false);
    char dir[] = "/tmp/zav-pipe-fuzz.XXXXXX";
    if (mkdtemp(dir) == nullptr) std::abort();
    ZAV_PipeSettings settings;
    settings.ioTimeout = std::chrono::milliseconds(200);
    ZAV_PipeHooks hooks;
    hooks.runCommand = [](const char* text, int length) {
      if (length < 0 || length > 255 || std::strlen(text) != static_cast<size_t>(length)) std::abort();
      replies.sendLine(text);
      return 0;
    };
    return ZAV_PipeServer::create(std::string(dir) + "/KAZPIPE", settings, hooks, replies);
  }();
  return instance.get();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZAV_PipeMessage decoded;
  if (decodePipeMessage(data, size, &decoded) != (size == kPipeMessageSize)) std::abort();
  if (std::strlen(decoded.text) > kPipeTextMax) std::abort();

  if (size > 4096) return 0;
  ZAV_PipeServer* s = server();
  if (s == nullptr) std::abort();
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, s->path().c_str(), sizeof addr.sun_path - 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) std::abort();
  send(fd, data, size, MSG_NOSIGNAL);
  shutdown(fd, SHUT_WR);
  if (s->connectClient() != 0) std::abort();
  close(fd);
  return 0;
}
