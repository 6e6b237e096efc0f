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
#include <thread>

#include "tmux_session.h"

namespace zav::install::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the installer's windows one at a time through tui_driver in a tmux session, on a temporary
// tree mapped as drives A:, C:, D: (long names) and S:, where S: holds an INSTALL.INI. start()
// passes the window name and its arguments and sets TUI_RESULT, the file where the driver writes
// the window's answer. Tests press keys and wait on the flattened screen with shows() or
// waitGone(). Once the driver has ended, they compare result() with the expected line. flat()
// applies the same flattening to a whole screen, so absences can be checked with find().
std::string flat(const std::string& screen) { return flatten(screen); }

class TuiWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    ZAV_REQUIRE_TMUX();
    char pattern[] = "/tmp/zav-tui-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    for (const char* d : {"a", "c", "d", "src"}) fs::create_directories(dir_ / d);
    std::ofstream(dir_ / "src" / "install.ini") << "Base [base]\n[==]\nDisk 1\n[==]\n";
  }
  // The session is dropped before the tree is removed; dir_ is empty when mkdtemp failed, and
  // removal is then skipped.
  void TearDown() override {
    session_.reset();
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // Starts tui_driver with `args` on an 80x24 terminal.
  TmuxSession& start(const std::vector<std::string>& args, int cols = 80, int rows = 24) {
    std::vector<std::string> argv{TUI_DRIVER};
    argv.insert(argv.end(), args.begin(), args.end());
    // Only D is marked :hpfs. The tests put long names on D: and expect a nine-character level on
    // C: to be refused.
    const std::string drives = "A=" + (dir_ / "a").string() + ",C=" + (dir_ / "c").string() +
                               ",D=" + (dir_ / "d").string() + ":hpfs,S=" +
                               (dir_ / "src").string();
    // Each call replaces session_, and the result file and the source directory reach the driver
    // as TUI_RESULT and TUI_SOURCE.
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
    // exitStatus() waits with its default timeout; if the driver never wrote the file, the answer
    // read is empty.
    EXPECT_TRUE(session_->exitStatus().has_value()) << "the driver did not end";
    std::ifstream in(result_file());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Waits for `text` on the (flattened) screen.
  bool shows(const std::string& text, std::chrono::milliseconds timeout = 10s) {
    if (session_->waitForText(text, timeout)) return true;
    ADD_FAILURE() << "never shown: " << text << "\nscreen:\n" << session_->screen();
    return false;
  }

  fs::path dir_;
  std::unique_ptr<TmuxSession> session_;
};

// Five bad pairs in turn: each shows a box naming the field and the value it restores, and after
// OK the next round types over both fields again.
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
    // In the last round From stays empty.
    t.type(round.from);
    t.keys({"Tab", "C-u"});
    t.type(round.to);
    t.keys({"Enter"});
    // Only the first round with D:\Long Name Dir asks about creating it. OK there creates it, so
    // the last round finds it and goes straight to the From error.
    if (std::string(round.to) == "D:\\Long Name Dir" && !fs::exists(dir_ / "d" / "Long Name Dir")) {
      ASSERT_TRUE(shows("The directory D:\\Long Name Dir does not exist and will be created."));
      t.keys({"Enter"});  // OK: every level is created
    }
    ASSERT_TRUE(shows(round.title));
    ASSERT_TRUE(shows(round.message));
    t.keys({"Enter"});
    // Waiting for the box to go keeps the next keys from reaching the box instead of the dialog.
    ASSERT_TRUE(t.waitGone(round.title));
    // The field that failed has the focus: from To, go back to From.
    if (std::string(round.title) == "Invalid To Directory") t.keys({"BTab"});
  }
  // The fields hold the previous values again: OK accepts them.
  EXPECT_TRUE(shows("A:\\"));
  // The last round restored From to A:\, and To kept D:\Long Name Dir, which that round accepted;
  // M-o ends the dialog with both.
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
  // After Cancel neither level exists yet.
  EXPECT_FALSE(fs::exists(dir_ / "c" / "NEW"));
  // Enter asks the same question again; OK then creates C:\NEW and C:\NEW\LEVEL2.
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

// Of the 300 x typed after D:\, only 237 fit: 3 + 237 = 240 characters.
TEST_F(TuiWindows, EntryFieldsHoldAtMost240Characters) {
  TmuxSession& t = start({"directories"});
  ASSERT_TRUE(shows("Directory to Install to:"));
  t.keys({"Tab", "C-u"});
  t.type("D:\\" + std::string(300, 'x'));
  t.keys({"Enter"});
  ASSERT_TRUE(shows("Directory Does Not Exist"));
  t.keys({"Enter"});
  EXPECT_EQ(result(), "result=0 from=A:\\ to=D:\\" + std::string(237, 'x') + "\n");
}

// Each argument is Label=key, optionally followed by :Label=key pairs for its options. The result
// names keys, each option ending in a semicolon.
TEST_F(TuiWindows, SelectionShowsOptionsOfTheChosenComponentOnly) {
  TmuxSession& t = start({"selection", "Base Product=base:Docs=docs,Tools=tools,Samples=samples",
                          "Agent Only=agent"});
  ASSERT_TRUE(shows("(*) Base Product ( ) Agent Only Options: [ ] Docs [ ] Tools [ ] Samples"));
  t.keys({"Down"});  // the radio buttons are one group: the arrow selects
  ASSERT_TRUE(shows("( ) Base Product (*) Agent Only"));
  // Agent Only has no options, so the whole options area is gone.
  EXPECT_EQ(flat(t.screen()).find("Options:"), std::string::npos);
  EXPECT_EQ(flat(t.screen()).find("[ ]"), std::string::npos);
  t.keys({"Up", "Tab", "Down", "Space"});  // back, then check Tools
  ASSERT_TRUE(shows("[ ] Docs [X] Tools [ ] Samples"));
  t.keys({"Enter"});
  EXPECT_EQ(result(), "result=0 component=base options=tools;\n");
}

// Checking A, moving to Two and back to One leaves A unchecked, so the result lists no options.
TEST_F(TuiWindows, SelectionSwitchingComponentsUnchecksOptions) {
  TmuxSession& t = start({"selection", "One=one:A=a", "Two=two:B=b"});
  ASSERT_TRUE(shows("[ ] A"));
  t.keys({"Tab", "Space", "BTab", "Down", "Up"});
  ASSERT_TRUE(shows("(*) One ( ) Two Options: [ ] A"));
  t.keys({"M-i"});
  EXPECT_EQ(result(), "result=0 component=one options=\n");
}

// Seven components, five visible: a v marks more below. End selects the last and scrolls, so a ^
// marks more above and Component 2 is off the list.
TEST_F(TuiWindows, SelectionScrollsPastFiveComponents) {
  std::vector<std::string> args{"selection"};
  for (int i = 1; i <= 7; ++i) args.push_back("Component " + std::to_string(i) + "=c" + std::to_string(i));
  TmuxSession& t = start(args);
  ASSERT_TRUE(shows("( ) Component 5 v"));
  EXPECT_EQ(flat(t.screen()).find("Component 6"), std::string::npos);
  t.keys({"End"});
  ASSERT_TRUE(shows("^"));
  ASSERT_TRUE(shows("(*) Component 7"));
  EXPECT_EQ(flat(t.screen()).find("Component 2 "), std::string::npos);
  t.keys({"Enter"});
  EXPECT_EQ(result(), "result=0 component=c7 options=\n");
}

// Each row gives the driver's arguments, a text to wait for, the keys and the expected answer.
// Directories rows return their unchanged defaults, and box rows answer by button name.
TEST_F(TuiWindows, CancelInEveryWindow) {
  struct Row {
    std::vector<std::string> args;
    const char* shown;
    std::vector<std::string> keys;
    const char* answer;
  } rows[] = {
      {{"directories"}, "Directory to Install to:", {"Escape"}, "result=1 from=A:\\ to=C:\\KORVAL\n"},
      {{"directories"}, "Directory to Install to:", {"M-c"}, "result=1 from=A:\\ to=C:\\KORVAL\n"},
      // Mnemonic letters alone work where the focus takes no text.
      {{"directories"}, "Directory to Install to:", {"Tab", "Tab", "c"},
       "result=1 from=A:\\ to=C:\\KORVAL\n"},
      {{"selection", "One=one"}, "(*) One", {"c"}, "result=1\n"},
      {{"selection", "One=one"}, "(*) One", {"Escape"}, "result=1\n"},
      {{"progress", "sleep:60000"}, "Setting up for Install...", {"Escape"}, "result=1\n"},
      {{"progress", "sleep:60000"}, "0% Done", {"Enter"}, "result=1\n"},
      {{"box", "Change CONFIG.SYS", "Add it?", "yesno"}, "Add it?", {"Escape"}, "answer=no\n"},
      {{"box", "Overwrite CONFIG.RPS", "Overwrite?", "okcancel"}, "Overwrite?", {"Escape"},
       "answer=cancel\n"},
      {{"box", "Change CONFIG.SYS", "Add it?", "yesno"}, "Add it?", {"Enter"}, "answer=yes\n"},
      {{"box", "Change CONFIG.SYS", "Add it?", "yesno"}, "Add it?", {"n"}, "answer=no\n"},
  };
  // Each row starts a new driver after deleting the last answer, so a driver that writes nothing
  // cannot pass on a stale file.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.args[0] + " " + row.keys.back());
    fs::remove(result_file());
    TmuxSession& t = start(row.args);
    ASSERT_TRUE(shows(row.shown));
    t.keys(row.keys);
    EXPECT_EQ(result(), row.answer);
  }
}

TEST_F(TuiWindows, ProgressShowsPostedTextsAndClosesOnClose) {
  const fs::path seen = dir_ / "seen";  // the close waits until the test has seen the texts
  start({"progress", "status:Copying A:\\PROG.EXE to C:\\KORVAL", "percent:40", "until:" + seen.string(),
         "close"});
  ASSERT_TRUE(shows("Vastel Korvalent Install - Installing..."));
  // The status and the percent are read together as one flattened text.
  ASSERT_TRUE(shows("Copying A:\\PROG.EXE to C:\\KORVAL 40% Done"));
  std::ofstream(seen).put('\n');
  EXPECT_EQ(result(), "result=0\n");
}

// Two prompts: the first is accepted with B:\DISK2, which the answer records with a backslash
// added; the second is cancelled. close still ends the window with result 0.
TEST_F(TuiWindows, DiskettePromptAnswersOkAndCancel) {
  TmuxSession& t = start({"progress", "disk:Disk 2", "disk:Disk 3", "close"});
  ASSERT_TRUE(shows("Insert disk 'Disk 2' into drive A, or choose an alternative drive/directory."));
  t.keys({"C-u"});
  t.type("B:\\DISK2");
  t.keys({"Enter"});
  ASSERT_TRUE(shows("Insert disk 'Disk 3'"));
  t.keys({"Escape"});
  ASSERT_TRUE(t.exitStatus().has_value());
  EXPECT_EQ(result(), "prompt=accept:B:\\DISK2\\\nprompt=cancel\nresult=0\n");
}

TEST_F(TuiWindows, CancelThePromptThenTheWindow) {
  // sleep:60000 keeps the window open long enough for both keys.
  TmuxSession& t = start({"progress", "disk:Disk 2", "sleep:60000"});
  ASSERT_TRUE(shows("Insert disk 'Disk 2'"));
  t.keys({"Escape"});  // the prompt: cancelled, the copy goes on ...
  ASSERT_TRUE(t.waitGone("Insert disk"));
  t.keys({"M-c"});  // ... until the window's own Cancel
  EXPECT_EQ(result(), "prompt=cancel\nresult=1\n");
}

// full posts the disk-full box; its OK ends the window with the result shown.
TEST_F(TuiWindows, DiskFullShowsItsBoxThenEnds) {
  TmuxSession& t = start({"progress", "full"});
  ASSERT_TRUE(shows("Disk full"));
  ASSERT_TRUE(shows("The disk to which Vastel Korvalent is being installed is full."));
  t.keys({"Enter"});
  EXPECT_EQ(result(), "result=4616\n");
}

TEST_F(TuiWindows, BoxTallerThanTheScreenScrollsAboveItsButtons) {
  std::string text = "The following lines need to be added to CONFIG.SYS:\n";
  // The header, a blank line and thirty SET lines make 32 text lines, more than the 24 rows.
  for (int i = 1; i <= 30; ++i) text += "\n   SET LINE" + std::to_string(i) + "=1";
  TmuxSession& t = start({"box", "Change CONFIG.SYS", text, "yesno"});
  ASSERT_TRUE(shows("SET LINE1=1"));
  ASSERT_TRUE(shows("[ Yes ] [ No ]"));
  // At first the last line is below the view while the buttons stay visible.
  EXPECT_EQ(flat(t.screen()).find("SET LINE30=1"), std::string::npos);
  t.keys({"End"});
  ASSERT_TRUE(shows("SET LINE30=1 [ Yes ] [ No ]"));
  t.keys({"Enter"});
  EXPECT_EQ(result(), "answer=yes\n");
}

// keysRead returns once the window has taken the Escape. Creating done then lets the commands end,
// and the window closes with result 0.
TEST_F(TuiWindows, WaitWindowShowsOnlyPleaseWait) {
  const fs::path done = dir_ / "done";  // the commands end when the test says so
  TmuxSession& t = start({"wait", "until:" + done.string()});
  ASSERT_TRUE(shows("Please Wait..."));
  const std::string screen = flat(t.screen());
  EXPECT_EQ(screen.find("Loading Data Files"), std::string::npos);
  EXPECT_EQ(screen.find("Cancel"), std::string::npos);
  // Escape, read by the window while the commands still run, has no effect.
  ASSERT_TRUE(t.keysRead({"Escape"}));
  std::ofstream(done).put('\n');
  EXPECT_EQ(result(), "up=1 result=0\n");
}

TEST_F(TuiWindows, ResizeRedrawsCentred) {
  TmuxSession& t = start({"directories"}, 80, 24);
  ASSERT_TRUE(shows("Directory to Install to:"));
  // Column of text in the first screen line holding it, or -1; the raw screen is used so the
  // columns are real.
  auto columnOf = [&t](const std::string& text) {
    std::stringstream in(t.screen());
    std::string line;
    while (std::getline(in, line)) {
      if (const auto at = line.find(text); at != std::string::npos) return static_cast<long>(at);
    }
    return -1L;
  };
  const long before = columnOf("Directory to Install to:");
  t.resize(120, 40);
  const auto end = std::chrono::steady_clock::now() + 10s;
  // Polls every 20 ms, for up to 10 s, until the redraw moves the text.
  while (columnOf("Directory to Install to:") == before && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(20ms);
  // Centred, the dialog moves by half the added width: (120 - 80) / 2 = 20 columns.
  EXPECT_EQ(columnOf("Directory to Install to:"), before + 20);
  t.keys({"Escape"});
  EXPECT_EQ(result(), "result=1 from=A:\\ to=C:\\KORVAL\n");
}

TEST_F(TuiWindows, F1ShowsThePanelOfTheFocusedControl) {
  // Three panels. F1 on a field shows that field's panel, while the window's own help is the
  // Installing panel.
  std::ofstream(dir_ / "src" / "INSTALL.HLP")
      << ":panel 10 Installing\nThe installer copies the product.\n"
      << ":panel 60 From\nWhere the product comes from.\n"
      << ":panel 70 To\nWhere the product goes.\n";
  TmuxSession& t = start({"directories"});
  ASSERT_TRUE(shows("Directory to Install to:"));
  // Tab moves the focus from From to To before F1.
  t.keys({"Tab", "F1"});
  ASSERT_TRUE(shows("Help for Install"));
  ASSERT_TRUE(shows("To Where the product goes."));
  t.keys({"Escape"});
  ASSERT_TRUE(t.waitGone("Help for Install"));
  t.keys({"Tab", "Tab", "Tab", "Enter"});  // the Help button itself: the window's help
  ASSERT_TRUE(shows("Installing The installer copies the product."));
  // Enter closes the help, and Escape cancels the dialog.
  t.keys({"Enter", "Escape"});
  EXPECT_EQ(result(), "result=1 from=A:\\ to=C:\\KORVAL\n");
}

TEST_F(TuiWindows, F1WithoutHelpFileDoesNothing) {
  TmuxSession& t = start({"directories"});
  ASSERT_TRUE(shows("Directory to Install to:"));
  // F1, then a letter typed into the focused From field: once the letter
  // shows, F1 has been handled before it.
  t.keys({"F1"});
  t.type("Z");
  ASSERT_TRUE(shows("A:\\Z"));
  EXPECT_EQ(flat(t.screen()).find("Help for Install"), std::string::npos);
  // BSpace removes the Z, so the dialog ends with From unchanged.
  t.keys({"BSpace"});
  ASSERT_TRUE(t.waitGone("A:\\Z"));
  t.keys({"Escape"});
  EXPECT_EQ(result(), "result=1 from=A:\\ to=C:\\KORVAL\n");
}

TEST_F(TuiWindows, FloodOfTextsIsDrawnAtMostEvery50Ms) {
  TmuxSession& t = start({"loopflood", "20000"});
  // Gives the flood up to 30 s to end.
  ASSERT_TRUE(t.exitStatus(30s).has_value());
  const std::string answer = result();
  std::smatch m;
  ASSERT_TRUE(std::regex_search(answer, m, std::regex("draws=(\\d+) ms=(\\d+)"))) << answer;
  // With ms = 1000, for example, the check below allows at most 1000 / 50 + 2 = 22 draws.
  const long draws = std::stol(m[1]), ms = std::stol(m[2]);
  // One draw when the window opens, then at most one per interval.
  EXPECT_LE(draws, ms / 50 + 2) << answer;
}

}  // namespace
}  // namespace zav::install::testing
