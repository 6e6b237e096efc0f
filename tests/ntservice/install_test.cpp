// Install and remove through a recording stand-in of the service manager,
// and the unit file checked by systemd-analyze where it is installed.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ntservice/service_manager.h"
#include "platform/child_process.h"

namespace zavsvc {
namespace {

using zav::platform::Status;

// Records every command; is-active answers from a script, then "inactive".
class RecordingManager : public ServiceManager {
 public:
  // Calls are kept in the order made. The scripted states are handed out front first.
  std::vector<std::string> calls;
  std::deque<std::string> states;
  std::string failing;  // a command that fails

  Status daemonReload() override { return record("daemon-reload"); }
  Status enable(const std::string& unit) override { return record("enable " + unit); }
  Status disable(const std::string& unit) override { return record("disable " + unit); }
  Status start(const std::string& unit) override { return record("start " + unit); }
  Status stop(const std::string& unit) override { return record("stop " + unit); }
  std::string isActive(const std::string& unit) override {
    record("is-active " + unit);
    if (states.empty()) return "inactive";
    std::string s = states.front();
    states.pop_front();
    return s;
  }

 private:
  // The failing command is matched as a prefix of the call, so "enable" fails "enable
  // zavhsvc.service". An empty failing string never matches, and a failed call still appears in
  // calls.
  Status record(const std::string& call) {
    calls.push_back(call);
    if (!failing.empty() && call.rfind(failing, 0) == 0) return Status::error(EIO, call + ": exit 1");
    return {};
  }
};

struct Capture {
  char* text = nullptr;
  size_t size = 0;
  // open_memstream lets the code under test write to an ordinary FILE*, while text and size follow
  // what has been written.
  std::FILE* out = open_memstream(&text, &size);
  ~Capture() {
    std::fclose(out);  // the stream itself is allocated; closing it leaves `text` for us to free
    std::free(text);
  }
  std::string str() {
    // The flush brings text and size up to date before they are copied.
    std::fflush(out);
    return std::string(text, size);
  }
};

class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/zav-svc-units.XXXXXX";
    // Each test gets a fresh directory to use as the unit directory, removed in TearDown.
    dir_ = mkdtemp(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string unitPath() const { return dir_ + "/zavhsvc.service"; }
  std::string dir_;
};

TEST_F(InstallTest, InstallWritesTheUnitReloadsAndEnables) {
  RecordingManager manager;
  Capture out;
  EXPECT_EQ(installService(manager, dir_, "/opt/zav/bin/zavhsvc", out.out), 0);
  // The reload must come before the enable.
  EXPECT_EQ(manager.calls, (std::vector<std::string>{"daemon-reload", "enable zavhsvc.service"}));
  std::ifstream unit(unitPath());
  std::stringstream text;
  text << unit.rdbuf();
  EXPECT_NE(text.str().find("\nExecStart=/opt/zav/bin/zavhsvc\n"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("\nType=notify\n"), std::string::npos);
  EXPECT_NE(out.str().find("zavhsvc installed"), std::string::npos) << out.str();
}

TEST_F(InstallTest, AFailingStepIsReportedAndFailsTheInstall) {
  RecordingManager manager;
  manager.failing = "enable";
  Capture out;
  EXPECT_EQ(installService(manager, dir_, "/opt/zav/bin/zavhsvc", out.out), 1);
  // The manager's own error text, here "enable zavhsvc.service: exit 1", is appended to the
  // report.
  EXPECT_NE(out.str().find("zavhsvc not installed: enable zavhsvc.service: exit 1"), std::string::npos) << out.str();
  Capture out2;
  // A unit directory that does not exist makes writing the unit file fail, and the install returns
  // 1.
  EXPECT_EQ(installService(manager, dir_ + "/missing-dir", "/x", out2.out), 1);
  EXPECT_NE(out2.str().find("writing the unit file failed"), std::string::npos) << out2.str();
}

TEST_F(InstallTest, RemoveWaitsOneMarkASecondUntilStoppedThenDeletes) {
  RecordingManager manager;
  Capture install;
  ASSERT_EQ(installService(manager, dir_, "/opt/zav/bin/zavhsvc", install.out), 0);
  manager.calls.clear();
  // Three scripted states and then the default "inactive" give four polls, and three one-second
  // sleeps, one per printed dot.
  manager.states = {"active", "deactivating", "deactivating"};
  std::vector<std::chrono::milliseconds> sleeps;
  Capture out;
  EXPECT_EQ(removeService(manager, dir_, out.out, [&](std::chrono::milliseconds d) { sleeps.push_back(d); }), 0);
  EXPECT_EQ(out.str(), "Stopping zavhsvc...\nzavhsvc stopped\nzavhsvc removed\n");
  EXPECT_EQ(sleeps, std::vector<std::chrono::milliseconds>(3, std::chrono::milliseconds(1000)));
  EXPECT_EQ(manager.calls, (std::vector<std::string>{"stop zavhsvc.service", "is-active zavhsvc.service",
                                                     "is-active zavhsvc.service", "is-active zavhsvc.service",
                                                     "is-active zavhsvc.service", "disable zavhsvc.service",
                                                     "daemon-reload"}));
  EXPECT_FALSE(std::filesystem::exists(unitPath()));
}

TEST_F(InstallTest, AServiceThatDoesNotStopIsReportedAfterTheLimit) {
  RecordingManager manager;
  manager.states = std::deque<std::string>(10, "deactivating");
  Capture out;
  // The 5 limits the number of marks. After five polls still deactivating, the service is reported
  // as not stopped, and removal goes on to disable and delete.
  EXPECT_EQ(removeService(manager, dir_, out.out, [](std::chrono::milliseconds) {}, 5), 0)
      << "it is disabled and deleted all the same";
  EXPECT_EQ(out.str(), "Stopping zavhsvc.....\nzavhsvc failed to stop\nzavhsvc removed\n");
  // Six of the ten states are used: one poll before the marks and one after each of the five. Four
  // are left.
  EXPECT_EQ(manager.states.size(), 4u) << "one poll before the marks and one after each";
}

// Each step that fails is reported and the later ones still run: the unit is
// gone afterwards whenever it can be deleted.
TEST_F(InstallTest, RemoveReportsEachFailingStepAndGoesOn) {
  const std::string unit = "zavhsvc.service";
  // A first poll that answers "inactive" prints "Stopping zavhsvc" with no dots. A failed stop
  // skips polling entirely. A failed disable or reload makes the result 1, and a unit name taken
  // by a directory blocks the deletion and the reload after it.
  struct Row {
    std::string failing;  // the manager command that fails
    bool unitIsADirectory;  // the unit's name taken by something unlink cannot remove
    int rc;
    std::string out;
    std::vector<std::string> calls;
    const char* why;
  } rows[] = {
      {"stop", false, 0, "stopping zavhsvc failed: stop " + unit + ": exit 1\nzavhsvc removed\n",
       {"stop " + unit, "disable " + unit, "daemon-reload"}, "no polling without a stop; removed all the same"},
      {"disable", false, 1,
       "Stopping zavhsvc\nzavhsvc stopped\ndisabling zavhsvc failed: disable " + unit + ": exit 1\nzavhsvc removed\n",
       {"stop " + unit, "is-active " + unit, "disable " + unit, "daemon-reload"}, "a unit left enabled fails remove"},
      {"daemon-reload", false, 1,
       "Stopping zavhsvc\nzavhsvc stopped\nreloading the service manager failed: daemon-reload: exit 1\nzavhsvc removed\n",
       {"stop " + unit, "is-active " + unit, "disable " + unit, "daemon-reload"}, "the manager not reloaded"},
      {"", true, 1, "Stopping zavhsvc\nzavhsvc stopped\nzavhsvc not removed: " + unitPath() + ": Is a directory\n",
       {"stop " + unit, "is-active " + unit, "disable " + unit}, "the unit file stays: no reload"},
  };
  for (const Row& row : rows) {
    // Each row starts from a freshly written unit file, or from a directory standing in its place.
    std::filesystem::remove_all(unitPath());
    if (row.unitIsADirectory) {
      std::filesystem::create_directories(unitPath() + "/x");
    } else {
      std::ofstream(unitPath()) << unitFileText("/opt/zav/bin/zavhsvc");
    }
    RecordingManager manager;
    manager.failing = row.failing;
    Capture out;
    EXPECT_EQ(removeService(manager, dir_, out.out, [](std::chrono::milliseconds) {}), row.rc) << row.why;
    EXPECT_EQ(out.str(), row.out) << row.why;
    EXPECT_EQ(manager.calls, row.calls) << row.why;
    EXPECT_EQ(std::filesystem::exists(unitPath()), row.unitIsADirectory) << row.why;
  }
}

TEST_F(InstallTest, TheUnitFilePassesSystemdAnalyzeVerify) {
  const char* bin = std::getenv("ZAV_BIN_DIR");
  ASSERT_NE(bin, nullptr);
  // The test needs ZAV_BIN_DIR to point at the built binary and is skipped where systemd-analyze
  // is absent. Stderr is folded into the captured output, so any warning fails the empty-output
  // check.
  if (system("command -v systemd-analyze >/dev/null 2>&1") != 0) GTEST_SKIP() << "systemd-analyze not installed";
  std::ofstream(unitPath()) << unitFileText(std::string(bin) + "/zavhsvc");
  auto run = zav::platform::runCapture({"sh", "-c", "systemd-analyze verify '" + unitPath() + "' 2>&1"},
                                       std::chrono::seconds(60));
  ASSERT_TRUE(run.ok());
  EXPECT_TRUE(run->status.success()) << run->output;
  EXPECT_EQ(run->output, "") << "no warnings either";
}

}  // namespace
}  // namespace zavsvc
