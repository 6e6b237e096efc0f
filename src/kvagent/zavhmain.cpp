// zavhmain.cpp - the workstation agent zavhagnt: takes the instance lock,
// registers with the RAS kernel, waits the optional start-up delay, creates
// the relay clients' mutex and the one agent, announces itself to the host
// (AGENTUP) and serves host commands on the pipe until a termination signal.
//
// A service manager that started the agent as a notify service (NOTIFY_SOCKET)
// is told READY once the pipe listens and STOPPING at the termination signal.
//
// Termination signals are taken on the pipe server's loop between exchanges:
// the terminate request tells every domain the agent is going down, the trace
// is flushed, the agent destroyed, the pipe closed and removed; exit 0.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "platform/clock.h"
#include "platform/lock_file.h"
#include "platform/program_version.h"
#include "platform/runtime_dir.h"
#include "platform/service_notify.h"
#include "platform/termination_signals.h"
#include "comm/zavganmv.h"
#include "agent/zavgagnt.h"
#include "comm/zavgc.h"
#include "trace/kernel/zavgras.h"
#include "share/zavgtrc.h"
#include "share/zavgxcep.h"
#include "kvagent/zavhagnt.h"
#include "kvagent/zavhnfc.h"
#include "kvagent/zavhpipe.h"

namespace {

const char* const kMain = "main(int,char**)";

using ZAV_ProgramAgent = ZAV_KVAGeNT;

std::unique_ptr<ZAV_AGeNT> agent;  // the one agent; NTAgentPtr points to it

void destroyAgent() {
  NTAgentPtr = nullptr;
  agent.reset();
}

// The start-up delay in minutes: the argument's leading decimal digits (as
// atoi reads them, but saturating instead of overflowing); 0 for none.
long long delayMinutes(const char* arg) {
  if (arg == nullptr) return 0;
  while (*arg == ' ' || *arg == '\t') ++arg;
  if (*arg == '-') return 0;
  if (*arg == '+') ++arg;
  long long minutes = 0;
  for (; *arg >= '0' && *arg <= '9'; ++arg) {
    minutes = minutes * 10 + (*arg - '0');
    if (minutes > INT_MAX) return INT_MAX;
  }
  return minutes;
}

std::string rasOptions() {
  std::string options = "-TRC_SIZE 4000 -APP kazkv_agent ";
  if (const char* extra = std::getenv("KAZKV_TRACE")) options += extra;
  if (options.size() > 511) options.resize(511);
  return options;
}

// The instance lock, taken before anything else: one agent per runtime dir.
std::optional<zav::platform::LockFile> takeInstanceLock() {
  auto pipe = zav::platform::resourcePath("\\pipe\\KAZPIPE");
  if (!pipe.ok()) {
    std::fprintf(stderr, "zavhagnt: %s\n", pipe.status().message().c_str());
    return std::nullopt;
  }
  auto lock = zav::platform::LockFile::create(*pipe + ".lock");
  if (!lock.ok()) {
    std::fprintf(stderr, "zavhagnt: %s\n", lock.status().message().c_str());
    return std::nullopt;
  }
  auto taken = lock->tryLock();
  if (!taken.ok() || !*taken) {
    std::fprintf(stderr, "zavhagnt: another agent already serves %s\n", pipe->c_str());
    return std::nullopt;
  }
  return std::move(*lock);
}

// The service manager's notification socket (NOTIFY_SOCKET), read once and
// taken out of the environment so the product programs the agent starts do
// not report in its name. Inactive when the agent was not started as a
// notify service.
zav::platform::ServiceNotify serviceManager() {
  auto notify = zav::platform::ServiceNotify::fromEnvironment();
  ::unsetenv("NOTIFY_SOCKET");
  if (notify.ok()) return std::move(*notify);
  std::fprintf(stderr, "zavhagnt: ignoring NOTIFY_SOCKET: %s\n", notify.status().message().c_str());
  return *zav::platform::ServiceNotify::toSocket("");
}

void report(const zav::platform::Status& sent) {
  if (!sent.ok()) std::fprintf(stderr, "zavhagnt: service manager notification failed: %s\n", sent.message().c_str());
}

ZAV_PipeHooks agentHooks(const zav::platform::ServiceNotify& manager) {
  ZAV_PipeHooks hooks;
  hooks.listening = [&manager] { report(manager.ready("serving host commands")); };
  hooks.runCommand = [](const char* text, int length) {
    if (!agent) return 0;
    std::string copy(text, static_cast<size_t>(length));
    const int rc = agent->process(ZAV_REQ_HOST_COMMAND, length, copy.data());
    if (rc == ZAV_PROCESS_TERMINATED) destroyAgent();
    return rc;
  };
  hooks.timeoutCheck = [] {
    if (agent) agent->process(ZAV_REQ_TIMEOUT, 0, nullptr);
  };
  hooks.terminate = [&manager](int signal) {
    report(manager.stopping("telling the host the agent goes down"));
    ZAV_TraceScope trace("zavhagnt termination handler", 1, {signal});
    if (agent) agent->process(ZAV_REQ_TERMINATE, 0, nullptr);
    ZAVGFLUSHTRACE();
    destroyAgent();
  };
  return hooks;
}

}  // namespace

int main(int argc, char** argv) {
  if (zav::platform::answerVersion("zavhagnt", argc, argv)) return 0;
  if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::printf("usage: zavhagnt [DELAY-MINUTES]\n"
                "The workstation agent: serves host commands from the relay client zavhclnt over\n"
                "<runtime dir>/pipe/KAZPIPE and sends alerts through the SNA services library.\n"
                "Reads and writes HXSRVPNT.NAM in the current directory. Environment:\n"
                "ZAV_RUNTIME_DIR, ZAV_TIME_SCALE, ZAV_PIPE_TIMEOUT, ZAV_TIMEOUT_CHECK_INTERVAL,\n"
                "ZAV_PIPE_GROUP, ZAV_SNA_LIBRARY, KAZKV_TRACE.\n");
    return 0;
  }
  std::optional<zav::platform::LockFile> instance = takeInstanceLock();
  if (!instance) return 1;
  zav::platform::ignoreSigpipe();
  const zav::platform::ServiceNotify manager = serviceManager();

  const std::string options = rasOptions();
  ZAVGINITTRACE("kazkv_agent", options.c_str(), &my_ras_handle);
  ZAV_TraceScope trace("main(int,char**)", 1);

  if (const long long minutes = delayMinutes(argc > 1 ? argv[1] : nullptr); minutes > 0) {
    zav::platform::scaledSleep(std::chrono::milliseconds(minutes * 60000LL));
  }

  std::optional<zav::platform::LockFile> mutex;  // relay clients take turns on it
  auto mutexPath = zav::platform::resourcePath("\\SEM32\\KAZAGENT");
  if (mutexPath.ok()) {
    auto created = zav::platform::LockFile::create(*mutexPath);
    if (created.ok()) {
      mutex.emplace(std::move(*created));
    } else {
      zavLogError(kMain, 0, static_cast<uint16_t>(created.err()), __LINE__, 2, {created.status().message().c_str()});
    }
  } else {
    zavLogError(kMain, 0, static_cast<uint16_t>(mutexPath.err()), __LINE__, 2, {mutexPath.status().message().c_str()});
  }

  // Termination signals are taken from here on, before the agent exists: one
  // arriving while the agent is built or announced is answered once the pipe
  // server's loop runs, with the agent-down alert, instead of killing the
  // program half-way.
  auto signals = zav::platform::TerminationSignals::install();
  if (!signals.ok()) zavLogError(kMain, 0, static_cast<uint16_t>(signals.err()), __LINE__, 2, {signals.status().message().c_str()});

  // The reply channel: the agent writes its response lines to it, the pipe
  // server binds it to the client of each exchange. It outlives the agent
  // (destroyed before main returns).
  ZAV_PipeReplyLines replies;
  try {
    agent = std::make_unique<ZAV_ProgramAgent>(200000, 26000, replies);
  } catch (const ZAV_EXception& e) {
    // The product's inventory could not be read (the exception wrote its
    // error record): nothing to serve, so end with a message, not a core dump.
    const char* what = *e.getMessage() ? e.getMessage() : "the product's inventory could not be read";
    std::fprintf(stderr, "zavhagnt: cannot start: %s (exception %lu)\n", what, e.getId());
    trace.setResult(1);
    ZAVGFLUSHTRACE();
    return 1;
  }
  NTAgentPtr = agent.get();
  if (const int rc = agent->getCommunications()->agentUpNotification(nullptr); rc != 0) {
    zavLogError(kMain, 0, static_cast<uint16_t>(rc), __LINE__, 2);
  }

  ZAV_PipeSignals signalSource;
  signalSource.fd = signals.ok() ? signals->fd() : -1;
  signalSource.take = [&signals] { return signals.ok() ? signals->take() : 0; };
  const int rc = StartPipeServer(agentHooks(manager), replies, std::move(signalSource));
  if (rc != 0) zavLogError(kMain, 0, static_cast<uint16_t>(rc), __LINE__, 2);
  destroyAgent();  // a server that stopped on a failure leaves the agent to us
  trace.setResult(rc);
  ZAVGFLUSHTRACE();
  return rc;
}
