// The registration index: one line per process that registered with the
// kernel, "PID YYYY-MM-DD HH:MM:SS.cc PROGRAM", kept beside the logs as
// ZAVAPPS.LOG (rotated to ZAVAPPS.BAK like the logs, at a small size).
// Records carry only the writer's pid; with the index a reader can still
// name the program of a record after the program has ended, and a pid used
// again later is told apart by the time of its registration.
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/clock.h"
#include "trace/kernel/zavgrasi.h"

void ZavgRecordRegistration() {
  ZAVG_FILE_HANDLE fd = -1;
  // No index where no log may be written (the reason is said with the logs).
  if (ZavgOpenRetry(ZRAS_APP_INDEX_NAME, ZRAS_APP_INDEX_MAX_SIZE, &fd) != ZAVG_FILE_OPENED) return;
  const zav::platform::LocalDateTime now = zav::platform::localDateTime();
  char line[160];
  const int n = std::snprintf(line, sizeof line, "%ld %04d-%02d-%02d %02d:%02d:%02d.%02d %s\n",
                              static_cast<long>(getpid()), now.year, now.month, now.day, now.hour, now.minute,
                              now.second, now.hundredths, program_invocation_short_name);
  if (n > 0 && static_cast<size_t>(n) < sizeof line) {
    uint32_t written = 0;
    (void)ZavgFileAppend(fd, line, static_cast<uint32_t>(n), &written);  // a full disk leaves no half line
  }
  ZavgFileClose(fd);
}
