// zavhmain.cpp - the workstation agent zavhagnt: takes the instance lock,
// registers with the RAS kernel, waits the optional start-up delay, creates
// the relay clients' mutex and the one agent (its lifetime shared with the
// service build: kvagent/zavh_agent_lifetime.h), announces itself to the host
// (AGENTUP) and serves host commands on the pipe until a termination signal.
//
// A service manager that started the agent as a notify service (NOTIFY_SOCKET)
// is told READY once the pipe listens and STOPPING at the termination signal.
//
// Termination signals are taken on the pipe server's loop between exchanges:
// the terminate request tells every domain the agent is going down, the trace
// is flushed, the agent destroyed, the pipe closed and removed; exit 0.
// During start-up (the delay, the inventory's retries and the product
// programs' runs) a termination signal cuts the waiting short: the running
// product program is ended and reaped and the agent exits 0 without
// announcing itself.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/clock.h"
#include "platform/lock_file.h"
#include "platform/program_version.h"
#include "platform/runtime_dir.h"
#include "platform/service_notify.h"
#include "platform/termination_signals.h"
#include "agent/zavgagnt.h"
#include "share/zavgtrc.h"
#include "share/zavgxcep.h"
#include "kvagent/zavh_agent_lifetime.h"
#include "kvagent/zavh_startup_delay.h"
#include "kvagent/zavhagnt.h"
#include "kvagent/zavhpipe.h"
#include "kvagent/zavh_startup_progress.h"

namespace {

const char* const kMain = "main(int,char**)";

using ZAV_ProgramAgent = ZAV_KVAGeNT;
using Lifetime = ZAV_AgentLifetime<ZAV_ProgramAgent>;

// The instance lock, taken before anything else: one agent per runtime dir.
// The pipe's path is checked with it, so a pipe that could never be made is
// found before the host is told the agent is up.
std::optional<zav::platform::LockFile> takeInstanceLock() {
  auto pipe = zav::platform::resourcePath("\\pipe\\KAZPIPE");
  if (!pipe.ok()) {
    std::fprintf(stderr, "zavhagnt: %s\n", pipe.status().message().c_str());
    return std::nullopt;
  }
  if (const std::string problem = ZAV_PipeServer::pathProblem(*pipe); !problem.empty()) {
    std::fprintf(stderr, "zavhagnt: %s\n", problem.c_str());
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

ZAV_PipeHooks agentHooks(const zav::platform::ServiceNotify& manager, Lifetime& lifetime) {
  ZAV_PipeHooks hooks;
  hooks.listening = [&manager] { report(manager.ready("serving host commands")); };
  hooks.runCommand = [&lifetime](const char* text, int length) {
    std::string copy(text, static_cast<size_t>(length));
    return lifetime.request([&](ZAV_ProgramAgent& agent) {
      return agent.process(ZAV_REQ_HOST_COMMAND, length, copy.data());
    });
  };
  hooks.timeoutCheck = [&lifetime] { lifetime.tick(); };
  hooks.terminate = [&manager, &lifetime](int signal) {
    report(manager.stopping("telling the host the agent goes down"));
    ZAV_TraceScope trace("zavhagnt termination handler", 1, {signal});
    lifetime.shutdown();
  };
  return hooks;
}

void usage(std::FILE* out) {
  std::fprintf(out,
               "usage: zavhagnt [DELAY-MINUTES]\n"
               "The workstation agent: serves host commands from the relay client zavhclnt over\n"
               "<runtime dir>/pipe/KAZPIPE and sends alerts through the SNA services library.\n"
               "DELAY-MINUTES: wait that long first (0, a negative number or a non-number: no wait).\n"
               "Reads and writes HXSRVPNT.NAM in the current directory. Environment:\n"
               "ZAV_RUNTIME_DIR, ZAV_TIME_SCALE, ZAV_PIPE_TIMEOUT, ZAV_PIPE_FIRST_TIMEOUT,\n"
               "ZAV_TIMEOUT_CHECK_INTERVAL, "
               "ZAV_SNA_LIBRARY, ZAV_KV_IDLE_LIMIT, ZAV_KV_EXIT_WAIT, ZAV_KV_RUN_LIMIT,\n"
               "ZAV_DIAGNOSTICS, KAZKV_TRACE.\n");
}

// The command line: --help, or at most one delay. Anything that looks like an
// option ("-" or "--" and a letter) is refused rather than read as "no
// delay", so a mistyped option never starts the agent silently. Result: the
// exit code when the program ends here.
std::optional<int> checkArguments(int argc, char** argv) {
  if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    usage(stdout);
    return 0;
  }
  if (argc > 2) {
    std::fprintf(stderr, "zavhagnt: one argument at most, got %d\n", argc - 1);
  } else if (argc == 2 && argv[1][0] == '-' && !(argv[1][1] >= '0' && argv[1][1] <= '9')) {
    std::fprintf(stderr, "zavhagnt: unknown option '%s'\n", argv[1]);
  } else {
    return std::nullopt;
  }
  usage(stderr);
  return 2;
}

int endAfter(ZAV_TraceScope& trace, int rc) {
  trace.setResult(rc);
  ZAVGFLUSHTRACE();
  return rc;
}

// A termination signal ended the start-up before the host was told anything.
int stoppedDuringStartUp(ZAV_TraceScope& trace) {
  std::fprintf(stderr, "zavhagnt: stopped by a termination signal during start-up\n");
  return endAfter(trace, 0);
}

// The relay clients take turns on this mutex; an agent without it still
// serves (the failure is an error record).
std::optional<zav::platform::LockFile> relayClientsMutex() {
  auto path = zav::platform::resourcePath("\\SEM32\\KAZAGENT");
  if (!path.ok()) {
    zavLogError(kMain, 0, static_cast<uint16_t>(path.err()), __LINE__, 2, {path.status().message().c_str()});
    return std::nullopt;
  }
  auto created = zav::platform::LockFile::create(*path);
  if (!created.ok()) {
    zavLogError(kMain, 0, static_cast<uint16_t>(created.err()), __LINE__, 2, {created.status().message().c_str()});
    return std::nullopt;
  }
  return std::move(*created);
}

enum class Start { kStanding, kInterrupted, kFailed };

// Builds the agent from the product's inventory. kInterrupted: a termination
// signal cut the start-up short (nothing is announced then); kFailed: the
// inventory could not be read (the message is written).
Start buildAgent(Lifetime& lifetime, ZAV_PipeReplyLines& replies, const zav::platform::ServiceNotify& manager) {
  // How far the discovery got, for whoever waits for the agent; only while
  // it starts (a refresh for a host command is not reported).
  ZAV_StartupProgress progress("zavhagnt", manager, stderr);
  const auto failure = lifetime.build([&](const ZAV_AgentSettings& s) {
    return std::make_unique<ZAV_ProgramAgent>(s.storageLimit, s.maxBufferSize, replies, [&progress] {
      return std::make_unique<ZAV_KorvalentManager>(ZAV_KorvalentManager::Detect::now, std::ref(progress));
    });
  });
  if (!failure) progress.finish();
  if (zav::platform::interruptRequested()) {  // the inventory may be partial: announce nothing
    lifetime.discard();
    return Start::kInterrupted;
  }
  if (!failure) return Start::kStanding;
  // Nothing to serve: end with a message, not a core dump.
  std::fprintf(stderr, "zavhagnt: cannot start: %s (exception %lu)\n", failure->what.c_str(), failure->id);
  return Start::kFailed;
}

}  // namespace

int main(int argc, char** argv) {
  if (zav::platform::answerVersion("zavhagnt", argc, argv)) return 0;
  if (std::optional<int> done = checkArguments(argc, argv)) return *done;
  std::optional<zav::platform::LockFile> instance = takeInstanceLock();
  if (!instance) return 1;
  zav::platform::ignoreSigpipe();
  const zav::platform::ServiceNotify manager = serviceManager();

  // Termination signals are taken from here on. Until the pipe server's loop
  // runs, every wait of the start-up watches them (see the top of the file).
  auto signals = zav::platform::TerminationSignals::install();
  zav::platform::setInterruptFd(signals.ok() ? signals->fd() : -1);

  // The reply channel: the agent writes its response lines to it, the pipe
  // server binds it to the client of each exchange. It outlives the agent.
  ZAV_PipeReplyLines replies;
  Lifetime lifetime{ZAV_AgentSettings{}};
  Lifetime::registerTrace();
  ZAV_TraceScope trace("main(int,char**)", 1);
  if (!signals.ok()) zavLogError(kMain, 0, static_cast<uint16_t>(signals.err()), __LINE__, 2);

  if (const long long minutes = zavStartupDelayMinutes(argc > 1 ? argv[1] : nullptr); minutes > 0) {
    if (!zav::platform::interruptibleScaledSleep(std::chrono::milliseconds(minutes * 60000LL))) {
      return stoppedDuringStartUp(trace);
    }
  }
  std::optional<zav::platform::LockFile> mutex = relayClientsMutex();
  switch (buildAgent(lifetime, replies, manager)) {
    case Start::kInterrupted: return stoppedDuringStartUp(trace);
    case Start::kFailed: return endAfter(trace, 1);
    case Start::kStanding: break;
  }
  // From here a signal is answered on the pipe server's loop, with the
  // agent-down alert, once the exchange in progress is complete.
  zav::platform::setInterruptFd(-1);
  lifetime.announce(kMain);

  ZAV_PipeSignals signalSource;
  signalSource.fd = signals.ok() ? signals->fd() : -1;
  signalSource.take = [&signals] { return signals.ok() ? signals->take() : 0; };
  const int rc = StartPipeServer(agentHooks(manager, lifetime), replies, std::move(signalSource));
  if (rc != 0) zavLogError(kMain, 0, static_cast<uint16_t>(rc), __LINE__, 2);
  // A server that could not start or stopped on a failure leaves the agent
  // to us: the host was told it is up, so it is told it goes down.
  if (rc != 0) lifetime.shutdown();
  lifetime.discard();
  return endAfter(trace, rc);
}
