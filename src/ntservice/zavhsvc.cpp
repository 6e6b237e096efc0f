// zavhsvc.cpp - the agent built as a service reached over local TCP ports.
// A switch word selects install, remove or a console run; without one the
// program runs under the service manager (Type=notify), which it finds
// through NOTIFY_SOCKET or INVOCATION_ID.
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kvagent/zavh_startup_delay.h"
#include "ntservice/event_log.h"
#include "ntservice/service_host.h"
#include "ntservice/service_manager.h"
#include "ntservice/service_settings.h"
#include "ntservice/service_status.h"
#include "ntservice/service_texts.h"
#include "platform/program_path.h"
#include "platform/program_version.h"
#include "platform/service_notify.h"
#include "platform/syscalls.h"

namespace {

using namespace zavsvc;

// kService covers both a missing argument and an argument that is not a switch.
enum class Action { kService, kInstall, kRemove, kConsole, kHelp, kUnknown };

// "--help" and "-h" are matched before the switch test. An argument without a leading '-' or '/'
// counts as a service run, and main later hands it on as the startup delay. Otherwise the word
// after the first character is lower-cased before the comparison, so "/X" and "-x" pick the same
// action.
Action actionOf(const char* arg) {
  if (arg == nullptr) return Action::kService;
  if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) return Action::kHelp;
  if (arg[0] != '-' && arg[0] != '/') return Action::kService;
  std::string word(arg + 1);
  for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (word == kInstallWord) return Action::kInstall;
  if (word == kRemoveWord) return Action::kRemove;
  if (word == kConsoleWord) return Action::kConsole;
  return Action::kUnknown;
}

// A notify handle that cannot be built from the environment is logged and ends the run with 1.
// Otherwise the exit code is whatever the host's run returns.
int runService(bool debug, const char* delay) {
  EventLog log(debug);
  auto notify = zav::platform::ServiceNotify::fromEnvironment();
  if (!notify.ok()) {
    log.error(notify.status().message(), notify.err());
    return 1;
  }
  ServiceStatus status(debug, std::move(*notify), log);
  const ServiceSettings settings = ServiceSettings::load();
  if (!settings.file.empty()) log.info("settings from " + settings.file);
  ServiceHost host(settings, ServicePorts::lookup(), zavStartupDelayMinutes(delay), status, log);
  return host.run();
}

}  // namespace

int main(int argc, char** argv) {
  if (zav::platform::answerVersion("zavhsvc", argc, argv)) return 0;
  // -V, as the GNU tools spell --version; no legacy switch word is "V".
  if (argc == 2 && std::strcmp(argv[1], "-V") == 0) {
    std::printf("zavhsvc %s\n", zav::platform::projectVersion());
    return 0;
  }
  // Only argv[1] chooses the action; any later argument is read only by the console run.
  const Action action = actionOf(argc > 1 ? argv[1] : nullptr);
  switch (action) {
    case Action::kHelp:
      std::fputs(kUsage, stdout);
      return 0;
    case Action::kUnknown:
      std::fprintf(stderr, "zavhsvc: unknown switch '%s'\n%s", argv[1], kUsage);
      return 2;
    case Action::kInstall: {
      SystemctlManager manager;
      return installService(manager, unitDirectory(), zav::platform::programFile(), stdout);
    }
    case Action::kRemove: {
      SystemctlManager manager;
      return removeService(manager, unitDirectory(), stdout,
                           [](std::chrono::milliseconds d) { zav::platform::sys().sleep(d); });
    }
    case Action::kConsole:
      std::printf("%s: running in the console; Ctrl+C, Ctrl+\\ or SIGTERM stops it\n", kServiceName);
      std::fflush(stdout);
      // The console run takes its delay from argv[2], because argv[1] is the switch word itself.
      return runService(true, argc > 2 ? argv[2] : nullptr);
    case Action::kService:
      break;
  }
  // The usage text is printed even on a service start, before the environment check.
  std::fputs(kUsage, stdout);
  std::fflush(stdout);
  // Neither variable set means no service manager started the program. The refusal goes to both
  // the event log and stderr, with exit code 1.
  if (std::getenv("NOTIFY_SOCKET") == nullptr && std::getenv("INVOCATION_ID") == nullptr) {
    EventLog log(false);
    log.error("not started by the service manager (use -console to run in a terminal)", 1);
    std::fprintf(stderr, "zavhsvc: not started by the service manager; use -console to run in a terminal\n");
    return 1;
  }
  // In a service start argv[1] is not a switch, so it is passed through as the startup delay.
  return runService(false, argc > 1 ? argv[1] : nullptr);
}
