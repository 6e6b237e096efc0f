// Running a helper program (the unpacker, the command processor) and waiting
// for it. The child gets /dev/null for its standard streams, its own process
// group and default signal dispositions; its environment is the installer's
// plus `extra_env`. While it runs, `kill()` from another thread ends its
// whole group; run() then returns once the child has been reaped.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/child_process.h"
#include "platform/status.h"

namespace zav::install {

class ProcessRunner {
 public:
  // Starts argv and waits for it; the way it ended, or why it could not start.
  platform::Result<platform::ExitStatus> run(const std::vector<std::string>& argv,
                                             const std::vector<std::string>& extra_env = {});
  // Ends the running child's process group (if any) and keeps later runs from starting.
  void kill();

 private:
  std::atomic<pid_t> running_{0};
  std::atomic<bool> killed_{false};
};

}  // namespace zav::install
