/*
 * Tests of runCapture, ChildProcess and runAttached that start real programs and check their
 * captured output, exit status, inherited descriptors, signal state, process group, time-outs,
 * output limit and reaping. The run helper wraps runCapture with a ten-second time-out and turns a
 * failed Result into one expectation failure plus an empty CapturedRun, so the caller's field
 * checks still run and report. Several checks read /proc, so the tests assume Linux. One test
 * swaps the system-call table through ScopedSysCalls so that pidfd_open fails, and start and wait
 * are checked on that path.
 */
#include "platform/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/syscalls.h"
#include "temp_runtime.h"

namespace zav::platform {
namespace {

using std::chrono::milliseconds;
using Args = std::vector<std::string>;

// Long enough that a slow machine never trips it; tests that want a time-out pass their own short
// value.
constexpr milliseconds kGenerous{10000};

// An empty CapturedRun on failure lets the caller compare fields without dereferencing a failed
// Result.
CapturedRun run(const Args& argv, milliseconds timeout = kGenerous) {
  Result<CapturedRun> r = runCapture(argv, timeout);
  EXPECT_TRUE(r.ok()) << r.status().message();
  return r.ok() ? *r : CapturedRun{};
}

TEST(RunCapture, CollectsStandardOutputAndExitStatus) {
  struct Case {
    Args argv;
    std::string output;
    int code;
    const char* why;
  };
  // The echo case shows argv reaches the program untouched: $HOME stays unexpanded and "; rm -rf
  // /" is plain text. The cat case expects no input at all, and 200000 bytes is more than a pipe
  // usually buffers, so the child cannot finish unless its output is read while it runs.
  const Case cases[] = {
      {{"sh", "-c", "echo hello; echo noise >&2"}, "hello\n", 0, "stderr is not captured"},
      {{"sh", "-c", "printf 'a b'; exit 3"}, "a b", 3, "exit code kept"},
      {{"echo", "$HOME", "; rm -rf /", "`x`"}, "$HOME ; rm -rf / `x`\n", 0, "no shell"},
      {{"sh", "-c", "cat; echo end"}, "end\n", 0, "stdin is /dev/null"},
      {{"sh", "-c", "head -c 200000 /dev/zero | tr '\\0' x"}, std::string(200000, 'x'), 0,
       "more than a pipe holds"},
  };
  for (const Case& c : cases) {
    CapturedRun r = run(c.argv);
    EXPECT_EQ(r.output, c.output) << c.why;
    EXPECT_TRUE(r.status.exited()) << c.why;
    EXPECT_EQ(r.status.code(), c.code) << c.why;
    EXPECT_FALSE(r.timed_out) << c.why;
  }
}

TEST(RunCapture, UnknownProgramIsReported) {
  Result<CapturedRun> r = runCapture({"zav-no-such-program-here"}, kGenerous);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.err(), ENOENT);
  EXPECT_NE(r.status().message().find("zav-no-such-program-here"), std::string::npos);
}

TEST(RunCapture, OnlyStandardDescriptorsAreInherited) {
  // Deliberately without close-on-exec: even a careless library's descriptor
  // must not reach the child.
  int leaked = ::open("/dev/null", O_RDONLY);
  // open takes the lowest free number, so at least 3 confirms it is not one of the standard
  // streams.
  ASSERT_GE(leaked, 3);
  // $$ is the shell's own pid, so the listing is the shell's descriptor table.
  CapturedRun r = run({"sh", "-c", "ls /proc/$$/fd"});
  ::close(leaked);
  EXPECT_EQ(r.output, "0\n1\n2\n");
}

// A caller started with its standard streams closed gets pipe descriptors
// numbered 0 and 1; the child must still see its output on the pipe.
TEST(RunCapture, WorksWhenTheCallersStandardStreamsAreClosed) {
  // The forked child closes 0 and 1 so the pipes runCapture creates get those numbers, and it
  // reports through its exit code; _exit skips the duplicated stdio buffers and exit handlers.
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(0);
    ::close(1);
    Result<CapturedRun> r = runCapture({"echo", "still here"}, kGenerous);
    ::_exit(r.ok() && r->output == "still here\n" && r->status.success() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(RunCapture, ChildStartsWithDefaultSignalsInItsOwnGroup) {
  // SIGTERM is ignored and SIGUSR1 blocked here so that inheriting either would show in the
  // child's masks; both are restored before any assertion can return early.
  struct sigaction ignore {}, old_term {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGTERM, &ignore, &old_term);
  sigset_t blocked, old_mask;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  ::sigprocmask(SIG_BLOCK, &blocked, &old_mask);

  CapturedRun r = run({"grep", "-E", "^Sig(Blk|Ign)", "/proc/self/status"});

  ::sigprocmask(SIG_SETMASK, &old_mask, nullptr);
  ::sigaction(SIGTERM, &old_term, nullptr);
  // Masks in hex, signal n at bit n-1. The C library keeps its two internal
  // real-time signals (32, 33) ignored across its own spawn; ours are 1..31.
  unsigned long long blk = 0, ign = 0;
  ASSERT_EQ(std::sscanf(r.output.c_str(), "SigBlk:\t%llx\nSigIgn:\t%llx", &blk, &ign), 2) << r.output;
  EXPECT_EQ(blk, 0u);
  // 0x7fffffff covers bits 0 to 30, signals 1 to 31; the ignored SIGTERM (15) would show as bit
  // 14, 0x4000.
  EXPECT_EQ(ign & 0x7fffffffULL, 0u) << r.output;

  // Fields 1 and 5 of /proc/self/stat are the pid and the process group of cut itself, so equal
  // values mean the child leads its own group.
  Result<ChildProcess> child = ChildProcess::start({"cut", "-d", " ", "-f", "1,5", "/proc/self/stat"});
  ASSERT_TRUE(child.ok());
  char buf[64];
  Result<size_t> n = child->read(buf, sizeof buf, kGenerous);
  ASSERT_TRUE(n.ok());
  std::string pid = std::to_string(child->pid());
  EXPECT_EQ(std::string(buf, *n), pid + " " + pid + "\n");  // pid == process group
}

bool goneOrZombie(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  // The state letter follows the closing parenthesis of the command name; a zombie counts as gone
  // because it has already died.
  return line.find(") Z") != std::string::npos;
}

TEST(ChildProcess, KillingTheGroupEndsGrandchildrenToo) {
  // The shell prints the background sleep's pid and then waits, so the child stays alive until the
  // group is killed.
  Result<ChildProcess> child = ChildProcess::start({"sh", "-c", "sleep 1000 & echo $!; wait"});
  ASSERT_TRUE(child.ok());
  char buf[32];
  Result<size_t> n = child->read(buf, sizeof buf, kGenerous);
  ASSERT_TRUE(n.ok() && *n > 0);
  pid_t grandchild = std::stoi(std::string(buf, *n));

  EXPECT_EQ(child->read(buf, sizeof buf, milliseconds(20)).err(), ETIMEDOUT);
  EXPECT_EQ(child->wait(milliseconds(20)).err(), ETIMEDOUT);
  ExitStatus status = child->killGroup();
  EXPECT_TRUE(status.signaled());
  EXPECT_EQ(status.signal(), SIGKILL);
  EXPECT_TRUE(child->reaped());
  // The grandchild is reparented; give its new parent a moment to see it.
  for (int i = 0; i < 500 && !goneOrZombie(grandchild); ++i) {
    std::this_thread::sleep_for(milliseconds(10));
  }
  EXPECT_TRUE(goneOrZombie(grandchild));
}

TEST(RunCapture, HangingChildIsKilledAndPartialOutputKept) {
  // exec makes sleep the child itself, so the 200 ms time-out kills it after "partial" was already
  // written.
  CapturedRun r = run({"sh", "-c", "echo partial; exec sleep 1000"}, milliseconds(200));
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.output, "partial\n");
  EXPECT_TRUE(r.status.signaled());
}

TEST(RunCapture, OutputBeyondTheLimitIsDropped) {
  // A limit of 4 bytes keeps "0123", and the child still ends successfully rather than being
  // killed for writing more.
  Result<CapturedRun> r = runCapture({"sh", "-c", "echo 0123456789"}, kGenerous, 4);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->output, "0123");
  EXPECT_TRUE(r->status.success());
}

TEST(ChildProcess, DestroyingARunningChildReapsIt) {
  pid_t pid;
  {
    Result<ChildProcess> child = ChildProcess::start({"sleep", "1000"});
    ASSERT_TRUE(child.ok());
    pid = child->pid();
  }
  // kill with signal 0 succeeds on a zombie, so ESRCH shows the destructor both ended and reaped
  // the child.
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

TEST(ChildProcess, WaitWithoutAProcessDescriptorStillSeesTheEnd) {
  // Kernels before 5.3 have no pidfd_open: the wait falls back to looking.
  SysCalls t = realSysCalls();
  // ENOSYS from pidfd_open must leave start working, with no process descriptor, and wait must
  // still report exit 4.
  t.pidfd_open = [](pid_t, unsigned) {
    errno = ENOSYS;
    return -1;
  };
  ScopedSysCalls scope(t);
  auto child = ChildProcess::start({"sh", "-c", "exit 4"});
  ASSERT_TRUE(child.ok()) << child.status().message();
  EXPECT_FALSE(child->processFd().valid());
  auto status = child->wait(kGenerous);
  ASSERT_TRUE(status.ok()) << status.status().message();
  EXPECT_EQ(status->describe(), "exit 4");
}

TEST(RunAttached, SharesOurStreamsAndGivesTheEnd) {
  TempRuntimeDir tmp;
  // The child writes into this file because it shares our streams, so nothing is captured to
  // compare.
  const std::string out = tmp.file("out");
  struct Case {
    Args argv;
    std::string describe;
  };
  const Case cases[] = {
      {{"sh", "-c", "echo attached >>" + out + "; exit 3"}, "exit 3"},
      {{"sh", "-c", "kill -TERM $$"}, "signal 15"},
  };
  for (const Case& c : cases) {
    auto status = runAttached(c.argv);
    ASSERT_TRUE(status.ok()) << status.status().message();
    EXPECT_EQ(status->describe(), c.describe);
  }
  std::ifstream in(out);
  std::string line;
  EXPECT_TRUE(std::getline(in, line));
  EXPECT_EQ(line, "attached");

  // A missing program is an ENOENT error rather than a run with a failing status.
  auto missing = runAttached({"zav-no-such-program"});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.err(), ENOENT);
}

}  // namespace
}  // namespace zav::platform
