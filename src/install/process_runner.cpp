// posix_spawnp through the system-call table, then waitpid.
#include "install/process_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>

#include "platform/syscalls.h"

// The installer's own environment, copied into each child's environment below.
extern char** environ;

namespace zav::install {

platform::Result<platform::ExitStatus> ProcessRunner::run(const std::vector<std::string>& argv,
                                                          const std::vector<std::string>& extra_env) {
  if (argv.empty()) return platform::Status::error(EINVAL, "no program");
  // A kill() made before this run makes it fail with ECANCELED without starting anything.
  if (killed_.load()) return platform::Status::error(ECANCELED, argv[0] + ": cancelled");
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> env_store;
  for (char** e = environ; *e; ++e) env_store.emplace_back(*e);
  // Extra entries come after the inherited ones; a name set in both is passed twice.
  for (const std::string& e : extra_env) env_store.push_back(e);
  std::vector<char*> env;
  for (const std::string& e : env_store) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Reopens standard input, output and error on /dev/null, read-only for 0 and write-only for 1
  // and 2.
  for (int fd : {0, 1, 2})
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  // Process group 0 makes the child lead a new group whose id is its pid, which is why the kills
  // use -pid to reach its whole group.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
  pid_t pid = 0;
  int err = platform::sys().posix_spawnp(&pid, argv[0].c_str(), &actions, &attr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (err != 0) return platform::Status::sysError("posix_spawnp", argv[0], err);
  running_.store(pid);
  // Covers a kill() that ran after the check above but before `running_` was set: that kill saw 0
  // and signalled nothing.
  if (killed_.load()) platform::sys().kill(-pid, SIGKILL);
  int status = 0;
  // waitpid is retried when a signal interrupts it; any other error clears `running_` and is
  // returned.
  while (platform::sys().waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      running_.store(0);
      return platform::Status::sysError("waitpid", argv[0], errno);
    }
  }
  running_.store(0);
  return platform::ExitStatus{status};
}

void ProcessRunner::kill() {
  // The flag is set before the pid is read, so a concurrent run() either sees the flag or has
  // stored its pid for this kill.
  killed_.store(true);
  pid_t pid = running_.load();
  if (pid > 0) platform::sys().kill(-pid, SIGKILL);
}

}  // namespace zav::install
