// The settings tool run as a program against a live kernel segment in the
// test's own runtime directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "trace/kernel/zavgras.h"
#include "trace/kernel/zavgrasi.h"

namespace {

// Exit status of one tool run, -1 when it did not exit normally, and what it wrote on standard
// output.
struct ToolRun {
  int status;
  std::string out;
};

class ZavgsetTool : public ::testing::Test {
 protected:
  // Each test gets its own runtime and log directories through the environment, which every forked
  // holder and tool run inherits; ZAV_BIN_DIR must name the directory holding the built tool.
  void SetUp() override {
    char tmpl[] = "/tmp/zavgset-tool-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    chmod(dir_.c_str(), 0700);
    setenv("ZAV_RUNTIME_DIR", dir_.c_str(), 1);
    setenv("ZAV_LOG_DIR", (dir_ + "/logs").c_str(), 1);
    setenv("ZAV_POPUP", "none", 1);
    const char* bin = getenv("ZAV_BIN_DIR");
    ASSERT_NE(bin, nullptr) << "ZAV_BIN_DIR not set";
    tool_ = std::string(bin) + "/zavgset";
  }
  void TearDown() override {
    // Closing a holder's pipe ends its blocking read, so it exits and is reaped before the
    // directory is removed.
    for (auto [pid, fd] : holders_) {
      close(fd);
      waitpid(pid, nullptr, 0);
    }
    std::filesystem::remove_all(dir_);
  }

  // A program that registers as `name` with `options` and stays attached,
  // so the segment outlives each run of the tool.
  void startHolder(const char* name = "kazkv_agent", const char* options = "") {
    // ready carries the registration result back and hold keeps the child waiting; O_CLOEXEC keeps
    // these ends out of any later exec of the tool.
    int ready[2], hold[2];
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(hold, O_CLOEXEC), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (auto [other, fd] : holders_) close(fd);  // each holder ends when its own pipe closes
      close(ready[0]);
      close(hold[1]);
      ZRAS_VALUES_HANDLE h = nullptr;
      // A non-null handle means the registration succeeded; the child reports y or n, then blocks
      // until its pipe closes.
      ZAVGINITTRACE(name, options, &h);
      char c = h != nullptr ? 'y' : 'n';
      (void)!write(ready[1], &c, 1);
      (void)!read(hold[0], &c, 1);
      _exit(0);
    }
    close(ready[1]);
    close(hold[0]);
    holders_.emplace_back(pid, hold[1]);
    char c = 0;
    // Waiting for the byte means the segment exists and the registration is done before any tool
    // run.
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    ASSERT_EQ(c, 'y');
  }

  ToolRun run(std::vector<std::string> args) {
    int out[2];
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    pid_t pid = fork();
    // In the child, standard output goes into the pipe and the tool replaces the process; 127
    // marks a failed exec.
    if (pid == 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      std::vector<char*> argv{tool_.data()};
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(tool_.c_str(), argv.data());
      _exit(127);
    }
    // The parent's write end must be closed first, or the read loop below would never see end of
    // file.
    close(out[1]);
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // The tool ends with 1 on success and 0 on failure, as the cases below show.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
  }

  std::string dir_, tool_;
  std::vector<std::pair<pid_t, int>> holders_;
};

TEST_F(ZavgsetTool, UsageAndHelp) {
  // Without arguments, only the usage line is written; --help starts with the same line and lists
  // the options.
  ToolRun none = run({});
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out, "Usage: zavgset \"parms\"\n");
  ToolRun help = run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Usage: zavgset \"parms\"\n", 0), 0u);
  EXPECT_NE(help.out.find("-TRACE_LEVEL_1"), std::string::npos);
}

TEST_F(ZavgsetTool, PrintShowsTheDefaults) {
  // No holder runs here, so the tool's own run creates the segment and is the only application
  // listed. Its buffer shows 65536 less ZRAS_BUFFER_OFFSET and one byte, and the log path is
  // ZAV_LOG_DIR with a slash added.
  const uint32_t usable = 65536 - ZRAS_BUFFER_OFFSET - 1;
  const std::string expected =
      "\n                         Current RAS Kernel Settings\n\n"
      "             Path for Logs             : " + dir_ + "/logs/\n"
      "             Trace Log Name            : ZAVTRACE\n"
      "             Error Log Name            : ZAVERROR\n"
      "             Message Log Name          : ZAVMESSAGE\n"
      "\n"
      "             Max Trace Log Size        : 524288\n"
      "             Max Error Log Size        : 524288\n"
      "             Max Message Log Size      : 524288\n"
      "\n"
      "             Memory Buffer Size       : " + std::to_string(usable) + "\n"
      "             Max Data Size             : 0\n"
      "\n"
      "             Log Data to Disk          : True\n"
      "             Flush Interval            : 0\n"
      "             Notify on Flush           : False\n"
      "\n"
      "             Application #01           : RasControlTool\n"
      "\n";
  ToolRun r = run({"-PRINT"});
  // -PRINT exits with 1, the success code.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, expected);
}

struct ToolCase {
  const char* why;
  std::vector<std::string> args;
  int status;
  std::string output;       // exactly what the run writes
  std::string report_line;  // must then be in the PRINT report ("" for none)
};

// The holder keeps the segment alive, so each run sees the earlier ones: the second case expects
// the level 3 set by the first, and the PRINT case expects 4096000 from sizes because its own 600
// is not written back.
TEST_F(ZavgsetTool, OptionsReachTheLiveBlock) {
  startHolder();
  const std::string app = "             Application #01           : kazkv_agent\n";
  const std::string kinds = "                                       :    ";
  const ToolCase cases[] = {
      {"trace kinds and level", {"-APP", "kazkv_agent", "-ENTRY_TRACE", "-EXIT_TRACE", "-TRACE_LEVEL_3"}, 1, "",
       app + kinds + "Entry Trace\n" + kinds + "Exit Trace\n" + kinds + "Trace Level 3\n\n"},
      {"APP alone clears the kinds, keeps the level", {"/app", "KAZKV_AGENT"}, 1, "",
       app + kinds + "Trace Level 3\n\n"},
      {"sizes", {"-TRC_SIZE", "4000", "-ERR_SIZE", "1"}, 1, "",
       "             Max Trace Log Size        : 4096000\n             Max Error Log Size        : 524288\n"},
      {"PRINT stops the write-back", {"-TRC_SIZE", "600", "-PRINT"}, 1, "",
       "             Max Trace Log Size        : 4096000\n"},
      {"flush", {"-FLUSH"}, 1, "", ""},
      {"all options in one argument", {"-APP kazkv_agent  -GUI_TRACE -TRACE_LEVEL_2"}, 1, "",
       app + kinds + "GUI Trace\n" + kinds + "Trace Level 2\n\n"},
      {"a failure ends with 0", {"-FLUSH_NOTIFY", "yes"}, 0, "Error - Option: FLUSH_NOTIFY   - aParm: yes\n",
       "             Notify on Flush           : False\n"},
      {"not an option", {"TRC_SIZE"}, 0, "Error in argument list: arg# 1 - arg: TRC_SIZE\n", ""},
      {"path", {"-PATH", dir_ + "/other/"}, 1, "", "             Path for Logs             : " + dir_ + "/other/\n"},
  };
  for (const auto& c : cases) {
    ToolRun r = run(c.args);
    EXPECT_EQ(r.status, c.status) << c.why;
    // A run ending in -PRINT writes the report, so its output is not compared.
    if (c.args.back() != "-PRINT") {
      EXPECT_EQ(r.out, c.output) << c.why;
    }
    // A separate PRINT run must then show the expected line; ERR_SIZE 1 is out of range, so the
    // error size stays 524288.
    if (!c.report_line.empty()) {
      ToolRun report = run({"-PRINT"});
      EXPECT_NE(report.out.find(c.report_line), std::string::npos) << c.why << "\n" << report.out;
    }
  }
}

TEST_F(ZavgsetTool, InputFile) {
  startHolder();
  std::string path = dir_ + "/opts.txt";
  // A hash comment and CR LF line ends, which the tool must read like LF lines.
  std::ofstream(path) << "# agent tracing\r\nAPP = kazkv_agent\r\nAPI_TRACE\r\nTRACE_LEVEL_1\r\n";
  ToolRun r = run({"-INPUT_FILE", path});
  EXPECT_EQ(r.status, 1) << r.out;
  ToolRun report = run({"-PRINT"});
  EXPECT_NE(report.out.find(":    API Trace\n                                       :    Trace Level 1\n"),
            std::string::npos)
      << report.out;
}

// Registration options go through the settings object too, on creation and
// on attach (while registration holds the init lock).
TEST_F(ZavgsetTool, RegistrationOptions) {
  // Each holder registers with its own option string. The first creates the segment and applies
  // 4000 kB and entry tracing; the second attaches and adds its own kinds, level and a 1024 kB
  // error size (1048576). Both entries show in one report.
  startHolder("kazkv_agent", "-TRC_SIZE 4000 -APP kazkv_agent -ENTRY_TRACE");
  startHolder("kazkv_agent_rops", "-APP kazkv_agent_rops -EXIT_TRACE -TRACE_LEVEL_2 -ERR_SIZE 1024");
  ToolRun report = run({"-PRINT"});
  const std::string kinds = "                                       :    ";
  EXPECT_NE(report.out.find("Max Trace Log Size        : 4096000\n"), std::string::npos) << report.out;
  EXPECT_NE(report.out.find("Max Error Log Size        : 1048576\n"), std::string::npos) << report.out;
  EXPECT_NE(report.out.find("#01           : kazkv_agent\n" + kinds + "Entry Trace\n\n"), std::string::npos)
      << report.out;
  EXPECT_NE(report.out.find("#02           : kazkv_agent_rops\n" + kinds + "Exit Trace\n" + kinds +
                            "Trace Level 2\n\n"),
            std::string::npos)
      << report.out;
}

}  // namespace
