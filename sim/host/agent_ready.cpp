// HostSession::agentReady: whether the agent has finished its start-up, for
// hosts (and people at a shell) that must not race it.
#include <sys/socket.h>

#include <string>

#include "hostsession.h"
#include "ntservice/service_texts.h"
#include "platform/loopback.h"
#include "platform/message_pipe.h"
#include "platform/runtime_dir.h"

namespace zavhost {

bool HostSession::agentReady() {
  if (servicePort_ == 0) {
    auto pipe = zav::platform::resourcePath("\\pipe\\KAZPIPE");
    return pipe.ok() && zav::platform::PipeListener::listening(*pipe);
  }
  zav::platform::UniqueFd fd = zav::platform::connectLoopback(servicePort_);
  if (!fd) return false;
  if (!frontDoor_) return true;  // the agent port listens once the agent is built
  // The front door answers every request while the agent starts; afterwards
  // a request that is not a host command goes to the reply store, which
  // answers it with a header of its own.
  const std::string probe = std::string(zavsvc::kIgnoredText) + "\n";
  if (send(fd.get(), probe.data(), probe.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(probe.size())) return false;
  std::string answer;
  readServiceReply(fd.get(), &answer);
  return !answer.empty() && answer.rfind(zavsvc::kNotReadyText, 0) != 0 && answer.rfind("ZAVHSVC ", 0) != 0;
}

}  // namespace zavhost
