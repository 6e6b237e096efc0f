// The installer's windows on a real terminal: tui_driver runs one window in
// a tmux session, the test types keys and reads the screen and the answer.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "tmux_session.h"

namespace zav::install::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The screen as one line of words: frame characters gone, blanks joined, so
// a text that a box wrapped over several rows reads as one.
std::string flat(const std::string& screen) {
  std::string out;
  bool blank = false;
  for (unsigned char c : screen) {
    const bool keep = c >= 0x21 && c < 0x7f && c != '|';
    if (!keep) {
      blank = true;
      continue;
    }
    if (blank && !out.empty()) out += ' ';
    blank = false;
    out += static_cast<char>(c);
  }
  return out;
}

class TuiWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TmuxSession::available()) GTEST_SKIP() << "tmux is not installed";
    char pattern[] = "/tmp/zav-tui-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    for (const char* d : {"a", "c", "d", "src"}) fs::create_directories(dir_ / d);
    std::ofstream(dir_ / "src" / "install.ini") << "Base [base]\n[==]\nDisk 1\n[==]\n";
  }
  void TearDown() override {
    session_.reset();
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // Starts tui_driver with `args` on an 80x24 terminal.
  TmuxSession& start(const std::vector<std::string>& args, int cols = 80, int rows = 24) {
    std::vector<std::string> argv{TUI_DRIVER};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string drives = "A=" + (dir_ / "a").string() + ",C=" + (dir_ / "c").string() +
                               ",D=" + (dir_ / "d").string() + ":hpfs,S=" +
                               (dir_ / "src").string();
    session_ = std::make_unique<TmuxSession>(
        argv,
        std::vector<std::string>{"ZAV_DRIVES=" + drives, "TUI_RESULT=" + result_file(),
                                 "TUI_SOURCE=" + (dir_ / "src").string(), "TERM=screen"},
        dir_.string(), cols, rows);
    return *session_;
  }

  std::string result_file() const { return (dir_ / "result").string(); }
  // What the window answered, once the driver has ended.
  std::string result() {
    EXPECT_TRUE(session_->exitStatus().has_value()) << "the driver did not end";
    std::ifstream in(result_file());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Waits for `text` on the (flattened) screen.
  bool shows(const std::string& text, std::chrono::milliseconds timeout = 10s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    do {
      if (flat(session_->screen()).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < end);
    ADD_FAILURE() << "never shown: " << text << "\nscreen:\n" << session_->screen();
    return false;
  }

  fs::path dir_;
  std::unique_ptr<TmuxSession> session_;
};

TEST_F(TuiWindows, DirectoriesDialogWarnsAndRestoresEachField) {
  TmuxSession& t = start({"directories"});
  ASSERT_TRUE(shows("Directory to Install to:"));
  struct Round {
    const char* from;
    const char* to;
    const char* message;
    const char* title;
  } rounds[] = {
      {"A:\\", "Q:\\KORVAL",
       "The drive in the To Directory field is invalid. To Directory was changed back to "
       "C:\\KORVAL.",
       "Invalid To Directory"},
      {"A:\\", "C:\\KORVAL\\NINECHARS",
       "The To Directory field is invalid. It has been changed back to C:\\KORVAL.",
       "Invalid To Directory"},
      {"A:\\", "", "The To Directory field is invalid. It has been changed back to C:\\KORVAL.",
       "Invalid To Directory"},
      {"C:\\", "D:\\Long Name Dir",
       "No valid INSTALL.INI file was found in the C:\\ directory. From Directory was changed "
       "back to A:\\.",
       "Invalid From Directory"},
      {"", "D:\\Long Name Dir",
       "The From Directory field must be the name of a directory which contains a valid "
       "INSTALL.INI file. It has been changed back to A:\\.",
       "Invalid From Directory"},
  };
  for (const auto& round : rounds) {
    SCOPED_TRACE(round.message);
    // The focus is on From; C-u empties a field.
    t.keys({"C-u"});
    t.type(round.from);
    t.keys({"Tab", "C-u"});
    t.type(round.to);
    t.keys({"Enter"});
    if (std::string(round.to) == "D:\\Long Name Dir" && !fs::exists(dir_ / "d" / "Long Name Dir")) {
      ASSERT_TRUE(shows("The directory D:\\Long Name Dir does not exist and will be created."));
      t.keys({"Enter"});  // OK: every level is created
    }
    ASSERT_TRUE(shows(round.title));
    ASSERT_TRUE(shows(round.message));
    t.keys({"Enter"});
    ASSERT_TRUE(t.waitGone(round.title));
    // The field that failed has the focus: from To, go back to From.
    if (std::string(round.title) == "Invalid To Directory") t.keys({"BTab"});
  }
  // The fields hold the previous values again: OK accepts them.
  EXPECT_TRUE(shows("A:\\"));
  t.keys({"M-o"});
  EXPECT_EQ(result(), "result=0 from=A:\\ to=D:\\Long Name Dir\n");
  EXPECT_TRUE(fs::is_directory(dir_ / "d" / "Long Name Dir"));
}

TEST_F(TuiWindows, MissingToDirectoryIsCreatedOnlyAfterOk) {
  TmuxSession& t = start({"directories"});
  ASSERT_TRUE(shows("Directory to Install to:"));
  t.keys({"Tab", "C-u"});
  t.type("C:\\NEW\\LEVEL2");
  t.keys({"Enter"});
  ASSERT_TRUE(shows("The directory C:\\NEW\\LEVEL2 does not exist and will be created."));
  t.keys({"Escape"});  // Cancel: the dialog stays, nothing is made
  ASSERT_TRUE(t.waitGone("Directory Does Not Exist"));
  EXPECT_FALSE(fs::exists(dir_ / "c" / "NEW"));
  t.keys({"Enter"});
  ASSERT_TRUE(shows("Directory Does Not Exist"));
  t.keys({"Enter"});
  // From is still the value the dialog opened with, so it needs no script.
  EXPECT_EQ(result(), "result=0 from=A:\\ to=C:\\NEW\\LEVEL2\n");
  EXPECT_TRUE(fs::is_directory(dir_ / "c" / "NEW" / "LEVEL2"));
}

TEST_F(TuiWindows, FromWithAScriptIsTakenWithItsBackslash) {
  TmuxSession& t = start({"directories"});
  ASSERT_TRUE(shows("Directory to Install to:"));
  t.keys({"C-u"});
  t.type("s:\\");
  t.keys({"Tab", "C-u"});
  t.type("D:\\");
  t.keys({"Enter"});
  EXPECT_EQ(result(), "result=0 from=s:\\ to=D:\n");
}

}  // namespace
}  // namespace zav::install::testing
