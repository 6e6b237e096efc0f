// korvalst with its windows on a real terminal (tmux): the sample package
// installed interactively, and Cancel in each window with the exit status
// and the log. The engine's own behaviour is tested in line mode
// (e2e_test.cpp); here the windows drive it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tmux_session.h"

namespace zav::install::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Runs korvalst under tmux against a temporary tree standing in for drives A:, B: and C:, a
// desktop directory and a runtime directory, then presses keys and waits for screen texts. SetUp
// fills the tree with the sample package and makes the semaphore FIFO. start() launches korvalst
// with environment variables pointing into the tree. shows() and acceptDirectories() are the
// shared waiting steps, and log() reads the INSTALL.LOG written on C:. One test walks the full
// install; the other cancels in four windows in turn, restarting korvalst each time.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The sample package on drives A: (disk 1) and B: (disk 2), C: the boot drive
// (long names) with its CONFIG.SYS; the network interface's semaphore
// exists, so the installer waits for it to stop.
class KorvalstWindows : public ::testing::Test {
 public:
  // Each test gets its own tree: mkdtemp replaces the XXXXXX in pattern in place, so root_ is read
  // from the array only after the call has succeeded.
  void SetUp() override {
    ZAV_REQUIRE_TMUX();
    char pattern[] = "/tmp/zav-tuie2e-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    for (const char* d : {"a", "b", "c", "desktop", "rt/SEM32/QTLK"}) fs::create_directories(root_ / d);
    fs::permissions(root_ / "rt", fs::perms::owner_all, fs::perm_options::replace);
    // The package, the binaries and testins.dll come from ZAV_SOURCE_DIR, ZAV_BIN_DIR and
    // ZAV_LIB_DIR in the test's environment.
    const fs::path pkg = fs::path(std::getenv("ZAV_SOURCE_DIR")) / "sim" / "package";
    bin_ = std::getenv("ZAV_BIN_DIR");
    fs::copy(pkg / "disk1", root_ / "a", fs::copy_options::recursive);
    fs::copy(pkg / "disk2", root_ / "b", fs::copy_options::recursive);
    fs::copy_file(pkg / "drivec" / "CONFIG.SYS", root_ / "c" / "CONFIG.SYS");
    fs::copy_file(bin_ + "/UNPACK.EXE", root_ / "a" / "UNPACK.EXE");
    fs::copy_file(std::string(std::getenv("ZAV_LIB_DIR")) + "/testins.dll", root_ / "a" / "testins.dll");
    // PROGRAMS.TAR on disk A is built from sim/package/programs; -C with . stores the files at the
    // archive's root, and any nonzero tar status fails the setup.
    ASSERT_EQ(std::system(("tar -cf " + (root_ / "a" / "PROGRAMS.TAR").string() + " -C " +
                           (pkg / "programs").string() + " .").c_str()),
              0);
    ASSERT_EQ(::mkfifo((root_ / "rt" / "SEM32" / "QTLK" / "NETIPC.SEM").c_str(), 0600), 0);
    // Held open like the network interface would, so a post is accepted.
    netipc_ = ::open((root_ / "rt" / "SEM32" / "QTLK" / "NETIPC.SEM").c_str(), O_RDWR | O_CLOEXEC);
  }
  // The session is dropped before the FIFO is closed and the tree removed; netipc_ stays -1 and
  // root_ stays empty when SetUp stopped before setting them, and those steps are then skipped.
  void TearDown() override {
    session_.reset();
    if (netipc_ >= 0) ::close(netipc_);
    if (!root_.empty()) fs::remove_all(root_);
  }

  // Starts korvalst with its windows; the time scale shortens the network
  // interface's 5 s to 1 s.
  TmuxSession& start() {
    // For example A=<root>/a,B=<root>/b,C=<root>/c:hpfs; only C carries the :hpfs suffix.
    const std::string drives = "A=" + (root_ / "a").string() + ",B=" + (root_ / "b").string() +
                               ",C=" + (root_ / "c").string() + ":hpfs";
    // Replaces any earlier session. The log goes to C:\INSTALL.LOG, which log() reads as
    // root_/c/INSTALL.LOG, and korvalst runs with root_ as its working directory.
    session_ = std::make_unique<TmuxSession>(
        std::vector<std::string>{bin_ + "/korvalst", "/S:A:\\", "/L1:C:\\INSTALL.LOG"},
        std::vector<std::string>{"ZAV_DRIVES=" + drives, "ZAV_BOOT=C",
                                 "ZAV_DESKTOP_DIR=" + (root_ / "desktop").string(),
                                 "ZAV_RUNTIME_DIR=" + (root_ / "rt").string(),
                                 "COMSPEC=" + bin_ + "/zavcmd", "ZAV_TIME_SCALE=5",
                                 "TERM=screen"},
        root_.string());
    return *session_;
  }

  // Waits for text on the screen. On timeout it adds a non-fatal failure with the whole screen and
  // returns false, so callers wrap it in ASSERT_TRUE to stop.
  bool shows(const std::string& text, std::chrono::milliseconds timeout = 15s) {
    if (session_->waitForText(text, timeout)) return true;
    ADD_FAILURE() << "never shown: " << text << "\nscreen:\n" << session_->screen();
    return false;
  }

  // Directories dialog accepted (C:\KORVAL created after the question).
  void acceptDirectories(TmuxSession& t) {
    // The two fields are matched as one string because the screen is compared as flattened text.
    ASSERT_TRUE(shows("Directory to Install from: A:\\ Directory to Install to: C:\\KORVAL"));
    t.keys({"Enter"});
    ASSERT_TRUE(shows("The directory C:\\KORVAL does not exist and will be created."));
    t.keys({"Enter"});
  }

  std::string log() const { return slurp(root_ / "c" / "INSTALL.LOG"); }

 protected:
  fs::path root_;
  std::string bin_;
  int netipc_ = -1;
  std::unique_ptr<TmuxSession> session_;
};

TEST_F(KorvalstWindows, SamplePackageThroughEveryWindow) {
  TmuxSession& t = start();
  acceptDirectories(t);
  ASSERT_TRUE(shows("(*) Vastel Korvalent Agent ( ) Vastel Korvalent Console Options: "
                    "[ ] Network interface support [ ] Alert routing"));
  t.keys({"Down"});
  ASSERT_TRUE(shows("(*) Vastel Korvalent Console Options: [ ] Help files"));
  t.keys({"Up", "Enter"});  // the agent, no options
  ASSERT_TRUE(shows("Vastel Korvalent Install - Installing..."));
  ASSERT_TRUE(shows("Stopping the Korvalent Network Interface..."));
  ASSERT_TRUE(shows("Insert disk 'Korvalent Program Disk 2' into drive A, or choose an "
                    "alternative drive/directory."));
  t.keys({"C-u"});
  t.type("B:\\");
  t.keys({"Enter"});
  // On failure, the exit status (waited for up to 1 s, -1 if korvalst is still running) and the
  // log show how far the install got.
  ASSERT_TRUE(shows("Change CONFIG.SYS")) << "exit " << t.exitStatus(1s).value_or(-1) << "\n" << log();
  ASSERT_TRUE(shows("The following lines need to be added to CONFIG.SYS:"));
  t.keys({"M-y"});
  ASSERT_TRUE(shows("Vastel Korvalent Install Complete!"));
  ASSERT_TRUE(shows("Changes were made to CONFIG.SYS. Please remove any diskettes and reboot the "
                    "system for these changes to take effect. TO PREVENT UNAUTHORIZED USE"));
  t.keys({"Enter"});
  EXPECT_EQ(t.exitStatus(), 0);
  EXPECT_THAT(log(), HasSubstr(") : Install completed.\n"));
  EXPECT_TRUE(fs::exists(root_ / "c" / "KORVAL" / "DATA" / "KVAGENT.CFG"));
  EXPECT_TRUE(fs::exists(root_ / "c" / "CONFIG.RPS"));
  char posted = 0;
  EXPECT_EQ(::read(netipc_, &posted, 1), 1) << "the network interface was told to stop";
}

// Each row names a window, a step that reaches it and the keys that cancel there.
TEST_F(KorvalstWindows, CancelInEachWindowEndsWithStatusAndLog) {
  struct Row {
    const char* window;
    std::function<void(KorvalstWindows&, TmuxSession&)> reach;
    std::vector<std::string> keys;
  } rows[] = {
      {"directories", [](KorvalstWindows& f, TmuxSession&) {
         ASSERT_TRUE(f.shows("Directory to Install to:"));
       }, {"Escape"}},
      {"selection", [](KorvalstWindows& f, TmuxSession& t) {
         f.acceptDirectories(t);
         ASSERT_TRUE(f.shows("(*) Vastel Korvalent Agent"));
       }, {"M-c"}},
      {"diskette prompt", [](KorvalstWindows& f, TmuxSession& t) {
         f.acceptDirectories(t);
         ASSERT_TRUE(f.shows("(*) Vastel Korvalent Agent"));
         t.keys({"Enter"});
         ASSERT_TRUE(f.shows("Insert disk 'Korvalent Program Disk 2'"));
       }, {"Escape"}},
      {"progress during the network interface's wait", [](KorvalstWindows& f, TmuxSession& t) {
         f.acceptDirectories(t);
         ASSERT_TRUE(f.shows("(*) Vastel Korvalent Agent"));
         t.keys({"Enter"});
         ASSERT_TRUE(f.shows("Stopping the Korvalent Network Interface..."));
       }, {"Escape"}},
  };
  // The fixture is set up once for all rows, so each row clears the KORVAL directory and the log
  // before start() replaces the session.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.window);
    fs::remove_all(root_ / "c" / "KORVAL");
    fs::remove(root_ / "c" / "INSTALL.LOG");
    TmuxSession& t = start();
    row.reach(*this, t);
    // An ASSERT inside reach only returns from the lambda; HasFatalFailure carries that failure
    // out here and ends the test.
    if (HasFatalFailure()) return;
    t.keys(row.keys);
    EXPECT_EQ(t.exitStatus(), 4) << "5636: cancelled";
    // The entry belongs to a cancel once copying has begun, not to the first two dialogs.
    const bool copying = row.window != std::string("directories") && row.window != std::string("selection");
    EXPECT_EQ(log().find(") : Install CANCELLED!\n") != std::string::npos, copying);
    EXPECT_FALSE(fs::exists(root_ / "c" / "CONFIG.RPS")) << "nothing after the copy was done";
  }
}

}  // namespace
}  // namespace zav::install::testing
