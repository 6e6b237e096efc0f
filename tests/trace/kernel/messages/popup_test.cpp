// The error pop-up driven through a pseudo-terminal, and its fallback for a
// program without a terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "trace/kernel/zavgras.h"

namespace {

const std::string kBottom = "+" + std::string(76, '-') + "+";

struct PopupRun {
  int answer;
  std::string screen;
};

// Reads what the child draws until `until` shows up (or a timeout).
bool readUntil(int fd, std::string& screen, const std::string& until) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (screen.find(until) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    screen.append(buf, static_cast<size_t>(n));
  }
  return true;
}

// Bytes process `pid` has read so far (its terminal's keys among them).
unsigned long long bytesRead(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  for (std::string field; io >> field;) {
    unsigned long long value = 0;
    io >> value;
    if (field == "rchar:") return value;
  }
  return 0;
}

// Waits until `pid` has read `total` bytes in all.
bool readBy(pid_t pid, unsigned long long total) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (bytesRead(pid) < total) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Shows message 17 with `options` on a pseudo-terminal and types `keys`
// once the pop-up is drawn; the answer is the child's exit status.
PopupRun popup(uint32_t options, const std::vector<std::string>& keys) {
  int master = -1;
  winsize size{40, 100, 0, 0};
  pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid == 0) {
    unsetenv("ZAV_POPUP");
    setenv("ZAV_MSG_PATH", "/nonexistent", 1);
    _exit(static_cast<int>(ZAVGISSUEERROR("MODX", 77, 17, "ZAVG001.MSG", options, "ZAVGINIT", 1234u)));
  }
  PopupRun run{-1, {}};
  if (pid < 0) return run;
  EXPECT_TRUE(readUntil(master, run.screen, kBottom)) << run.screen;
  if (options & 7) {
    EXPECT_TRUE(readUntil(master, run.screen, "\x1b[7m"));
  }
  for (size_t i = 0; i < keys.size(); ++i) {  // one key at a time, as typed
    const std::string& key = keys[i];
    const unsigned long long before = bytesRead(pid);
    EXPECT_EQ(write(master, key.data(), key.size()), static_cast<ssize_t>(key.size()));
    if (i + 1 < keys.size()) {  // the next key only once this one is read
      EXPECT_TRUE(readBy(pid, before + key.size())) << "key " << i << " never read";
    }
  }
  std::string rest;
  readUntil(master, rest, "\x1b[?1049l");  // the screen is given back
  run.screen += rest;
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);
  run.answer = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

const std::string kUp = "\x1b[A", kDown = "\x1b[B", kLeft = "\x1b[D", kRight = "\x1b[C";
const std::string kPgUp = "\x1b[5~", kPgDn = "\x1b[6~";

TEST(Popup, Choices) {
  struct Case {
    const char* why;
    uint32_t options;
    std::vector<std::string> keys;
    int answer;
  } cases[] = {
      {"no choice: Enter gives 4", 0, {"x", kDown, "\r"}, 4},
      {"one choice", 1, {"\r"}, 1},
      {"first row highlighted", 7, {"\r"}, 1},
      {"Up from the first goes to the last", 7, {kUp, "\r"}, 4},
      {"Down moves on", 7, {kDown, "\r"}, 2},
      {"Right and PgDn move on, wrapping", 7, {kRight, kPgDn, kDown, "\r"}, 1},
      {"Left and PgUp move back", 7, {kLeft, kPgUp, "\r"}, 2},
      {"Esc and other keys do nothing", 6, {"\x1b", "q", "\r"}, 2},
  };
  for (const auto& c : cases) EXPECT_EQ(popup(c.options, c.keys).answer, c.answer) << c.why;
}

TEST(Popup, Frame) {
  PopupRun r = popup(9, {"\r"});
  EXPECT_EQ(r.answer, 1);
  EXPECT_NE(r.screen.find("RAS Kernel Warning"), std::string::npos);
  EXPECT_NE(r.screen.find("Reported by MODX at detect point 77"), std::string::npos);
  EXPECT_NE(r.screen.find("ZAVGINIT at detect point 1234"), std::string::npos);
  EXPECT_NE(r.screen.find("Continue"), std::string::npos);
  EXPECT_EQ(r.screen.find("Retry"), std::string::npos);
  PopupRun all = popup(7, {"\r"});
  EXPECT_LT(all.screen.find("Continue"), all.screen.find("Retry"));
  EXPECT_LT(all.screen.find("Retry"), all.screen.find("Cancel"));
  EXPECT_NE(all.screen.find("RAS Kernel Error"), std::string::npos);
}

// Without a terminal the report is one line on standard error and the
// default answer comes back at once.
TEST(Popup, WithoutTerminal) {
  int err[2];
  ASSERT_EQ(pipe(err), 0);
  pid_t pid = fork();
  if (pid == 0) {
    setsid();  // no controlling terminal any more
    unsetenv("ZAV_POPUP");
    dup2(err[1], 2);
    _exit(static_cast<int>(ZAVGISSUEERROR("MODX", 77, 20, "ZAVG001.MSG", 7, "ZAVGFILE", 5u, 9)));
  }
  close(err[1]);
  std::string line;
  char buf[512];
  ssize_t n;
  while ((n = read(err[0], buf, sizeof buf)) > 0) line.append(buf, static_cast<size_t>(n));
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 4);
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
  EXPECT_NE(line.find("MODX"), std::string::npos);
  EXPECT_NE(line.find("ZAVGFILE at detect point 5"), std::string::npos) << line;
  EXPECT_NE(line.find("code 9"), std::string::npos) << line;
}

// A program with a terminal whose input comes from elsewhere (a pipeline, a
// test run) is not there to answer either.
TEST(Popup, InputNotATerminal) {
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    unsetenv("ZAV_POPUP");
    int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    _exit(static_cast<int>(ZAVGISSUEERROR("MODX", 77, 15, "ZAVG001.MSG", 7)));
  }
  std::string screen;
  EXPECT_TRUE(readUntil(master, screen, "\n"));
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);
  EXPECT_EQ(WEXITSTATUS(status), 4);
  EXPECT_EQ(screen.find("\x1b[?1049h"), std::string::npos) << screen;
  EXPECT_NE(screen.find("disk is full"), std::string::npos) << screen;
}

}  // namespace
