// thrdump - lists the event-forwarding settings of a groupware server: the
// statistic monitors and the event thresholds kept in its databases.
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/program_version.h"
#include "thrdump/thrlister.h"

namespace {

constexpr size_t kUsualEvents = 30;

const char kUsage[] =
    "usage: thrdump [--help | --version]    (other arguments are ignored)\n"
    "Lists the statistic monitors and event thresholds of the groupware server whose\n"
    "databases NAMES.LGD (and EVENTS4.LGD above build 118) are in $ZAV_QNT_DATA, else in\n"
    "the current directory. Exit status 0 when the databases were read, 1 when not.\n";

}  // namespace

int main(int argc, char** argv) {
  if (zav::platform::answerVersion("thrdump", argc, argv)) return 0;
  // The legacy lister read no arguments; scripts that pass some still get
  // the report.
  if (argc > 1 && (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h"))) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  zav::thrdump::ThrLister lister(stderr);
  try {
    lister.reserveEvents(kUsualEvents);
  } catch (const std::bad_alloc&) {
    std::fputs("DBG: cannot get memory!\n", stdout);
    return 1;
  }
  std::fputs("Thrlist: Event Forwarding Statistics Monitors and Event Thresholds\n", stdout);
  std::fputs("version 1.0 on Jan 11 1998\n", stdout);
  bool read = lister.readDatabases();
  if (read) lister.printReport();
  return read ? 0 : 1;
}
