// The front-end seam: the posted-message queue, the line-mode front end, the
// drive map and the safe text formatter.
#include <poll.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "install/drive_map.h"
#include "install/installer_ui.h"
#include "install/plain_ui.h"
#include "install/strings.h"
#include "platform/syscalls.h"

namespace zav::install {
namespace {

bool readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) == 1;
}

TEST(UiQueue, WakesWhileMessagesWaitAndRefusesWhenFull) {
  UiQueue q;
  EXPECT_FALSE(readable(q.wakeFd()));
  ASSERT_TRUE(q.tryPost(UiMessage::status("a")));
  ASSERT_TRUE(q.tryPost(UiMessage::percent("b")));
  EXPECT_TRUE(readable(q.wakeFd()));
  EXPECT_EQ(q.tryPop()->text, "a");
  EXPECT_TRUE(readable(q.wakeFd()));
  EXPECT_EQ(q.tryPop()->text, "b");
  EXPECT_FALSE(q.tryPop());
  EXPECT_FALSE(readable(q.wakeFd())) << "a reader that found the queue empty sleeps";
  for (size_t i = 0; i < UiQueue::kCapacity; ++i) ASSERT_TRUE(q.tryPost(UiMessage::close()));
  EXPECT_FALSE(q.tryPost(UiMessage::close()));
  EXPECT_FALSE(q.pop(0) == std::nullopt);
  EXPECT_TRUE(q.tryPost(UiMessage::close()));
}

// A copy posts a text for every file: within the quiet time after a wake-up
// texts write no wake-up of their own, but the reader is told to look again
// by then, and anything else still wakes it at once.
TEST(UiQueue, TextsWithinTheQuietTimeWakeNoOneButAreDueBeforeItEnds) {
  const std::chrono::milliseconds quiet(600000);  // no test step takes that long
  UiQueue q(quiet);
  ASSERT_TRUE(q.tryPost(UiMessage::status("first")));
  EXPECT_TRUE(readable(q.wakeFd())) << "the first text after a quiet spell wakes the reader";
  EXPECT_EQ(q.sleepLimitMs(), 0) << "a message waits";
  EXPECT_EQ(q.tryPop()->text, "first");
  EXPECT_FALSE(q.tryPop());
  const int limit = q.sleepLimitMs();
  EXPECT_GT(limit, 0);
  EXPECT_LE(limit, quiet.count());
  ASSERT_TRUE(q.tryPost(UiMessage::status("soon after")));
  ASSERT_TRUE(q.tryPost(UiMessage::percent("5% Done")));
  EXPECT_FALSE(readable(q.wakeFd())) << "texts right after a wake-up wait for the reader's next look";
  EXPECT_EQ(q.sleepLimitMs(), 0);
  EXPECT_EQ(q.tryPop()->text, "soon after");
  EXPECT_EQ(q.tryPop()->text, "5% Done");
  EXPECT_FALSE(q.tryPop());
  ASSERT_TRUE(q.tryPost(UiMessage::diskFull()));
  EXPECT_TRUE(readable(q.wakeFd())) << "every message but a text wakes the reader at once";
  EXPECT_EQ(q.tryPop()->kind, UiMessageKind::kDiskFull);
  EXPECT_FALSE(q.tryPop());
  // A writer faster than the reader's looks wakes it before the queue fills.
  for (size_t i = 0; i < UiQueue::kCapacity / 2; ++i) ASSERT_TRUE(q.tryPost(UiMessage::status("x")));
  EXPECT_TRUE(readable(q.wakeFd())) << "half a queue of texts wakes the reader";
}

// A reader asleep in pop() gets a text that was posted without a wake-up
// while it slept, with nothing posted after it: the post is made from
// inside the reader's poll, just before it sleeps.
TEST(UiQueue, ATextPostedWhileTheReaderSleepsIsDeliveredWithoutAWakeUp) {
  const std::chrono::milliseconds quiet(300);
  UiQueue q(quiet);
  ASSERT_TRUE(q.tryPost(UiMessage::status("woke")));
  ASSERT_EQ(q.pop(-1)->text, "woke");
  platform::SysCalls table = platform::realSysCalls();
  auto realPoll = table.poll;
  std::vector<int> timeouts;
  table.poll = [&](pollfd* fds, nfds_t n, int timeout) {
    if (timeouts.empty()) {
      q.post(UiMessage::status("Copying A:\\LAST.DAT to C:\\KORVAL"));
      EXPECT_FALSE(readable(q.wakeFd())) << "posted within the quiet time";
    }
    timeouts.push_back(timeout);
    return realPoll(fds, n, timeout < 0 ? 2000 : timeout);  // a fault fails, not hangs
  };
  platform::ScopedSysCalls injected(table);
  auto last = q.pop(-1);
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->text, "Copying A:\\LAST.DAT to C:\\KORVAL");
  ASSERT_FALSE(timeouts.empty());
  EXPECT_GE(timeouts.front(), 0) << "a reader must not sleep for ever while a text may be held back";
  EXPECT_LE(timeouts.front(), quiet.count());
}

struct RecordingAnswer : DiskPromptAnswer {
  std::vector<std::string> answers;
  void accept(const std::string& entered) override { answers.push_back(entered); }
  void cancel() override { answers.push_back("<cancel>"); }
};

TEST(PlainUi, ProgressPrintsEveryTextAndAnswersDiskPrompts) {
  std::istringstream in("\nB:\\DISK2\n");
  std::ostringstream out;
  PlainUi ui(in, out);
  UiQueue q;
  RecordingAnswer answer;
  std::thread poster([&] {
    q.post(UiMessage::status("Copying A:\\X to C:\\KORVAL"));
    q.post(UiMessage::needDisk("Insert disk 'One'", 1, "A:\\X", "A:\\"));
    q.post(UiMessage::needDisk("Insert disk 'Two'", 2, "A:\\Y", "A:\\"));
    q.post(UiMessage::needDisk("Insert disk 'Two'", 2, "A:\\Y", "A:\\"));  // end of input
    q.post(UiMessage::percent("50% Done"));
    q.post(UiMessage::close());
  });
  EXPECT_EQ(ui.runProgress(q, answer), kResultGoOn);
  poster.join();
  EXPECT_EQ(answer.answers, (std::vector<std::string>{"A:\\", "B:\\DISK2", "<cancel>"}));
  EXPECT_EQ(out.str(),
            "Setting up for Install...\n0% Done\nCopying A:\\X to C:\\KORVAL\n"
            "Insert disk 'One'\nInsert disk 'Two'\nInsert disk 'Two'\n50% Done\n");
}

TEST(PlainUi, DiskFullShowsTheBoxAndReturnsItsResult) {
  std::istringstream in;
  std::ostringstream out;
  PlainUi ui(in, out);
  UiQueue q;
  RecordingAnswer answer;
  q.post(UiMessage::diskFull());
  EXPECT_EQ(ui.runProgress(q, answer), kResultDiskFull);
  EXPECT_NE(out.str().find("Disk full: The disk to which"), std::string::npos);
}

TEST(PlainUi, BoxesReadOneLineEach) {
  struct Row {
    const char* input;
    Buttons buttons;
    Answer expected;
  };
  const Row rows[] = {
      {"", Buttons::kOk, Answer::kOk},            // one button: reads nothing
      {"\n", Buttons::kYesNo, Answer::kYes},      // Enter takes the default
      {"no\n", Buttons::kYesNo, Answer::kNo},
      {"Y\n", Buttons::kYesNo, Answer::kYes},
      {"", Buttons::kYesNo, Answer::kNo},         // end of input never says yes
      {"ok\n", Buttons::kOkCancel, Answer::kOk},
      {"cancel\n", Buttons::kOkCancel, Answer::kCancel},
      {"", Buttons::kOkCancel, Answer::kCancel},
  };
  for (const Row& r : rows) {
    std::istringstream in(r.input);
    std::ostringstream out;
    PlainUi ui(in, out);
    EXPECT_EQ(ui.messageBox("T", "a\n\n   b", r.buttons, Icon::kQuestion), r.expected) << r.input;
    EXPECT_EQ(out.str(), "T: a | b\n");
  }
}

TEST(FormatText, OnlyPercentSAndDoublePercentAreReplaced) {
  EXPECT_EQ(formatText("/C %s\\x %s %d %n %%s %s", {"C:\\K", "/R:a"}), "/C C:\\K\\x /R:a %d %n %s %s");
  EXPECT_EQ(formatText("%", {}), "%");
}

TEST(DriveMap, ParsesAndMapsLegacyPathsInsideTheRoot) {
  auto map = DriveMap::parse("a=/media/fd,C=/srv/c:hpfs:free=10");
  ASSERT_TRUE(map.ok()) << map.status().message();
  EXPECT_FALSE(map->isHpfs('A'));
  EXPECT_TRUE(map->isHpfs('c'));
  EXPECT_EQ(*map->toHost("C:\\KORVAL\\BIN"), "/srv/c/KORVAL/BIN");
  EXPECT_EQ(*map->toHost("c:\\..\\..\\etc\\passwd"), "/srv/c/etc/passwd");
  EXPECT_EQ(*map->toHost("\\X\\.\\Y/../Z", 'A'), "/media/fd/X/Z");
  EXPECT_EQ(*map->toHost("A:"), "/media/fd");
  EXPECT_EQ(map->toHost("D:\\X").err(), ENOENT);
  EXPECT_EQ(*map->toLegacy("/srv/c/KORVAL"), "C:\\KORVAL");
  EXPECT_EQ(*map->toLegacy("/srv/c"), "C:\\");
  EXPECT_FALSE(map->toLegacy("/srv/cc"));
  EXPECT_EQ(map->freeSectors('C'), 10u);
  EXPECT_TRUE(map->reserve('C', 5 * 512));
  EXPECT_FALSE(map->reserve('C', 5 * 512 + 1));
  map->release('C', 512);
  EXPECT_EQ(map->freeSectors('C'), 6u);
  for (const char* bad : {"C", "C=relative", "C=/x:free=-1", "C=/x:ntfs", "C=/x,c=/y", "1=/x"})
    EXPECT_FALSE(DriveMap::parse(bad).ok()) << bad;
}

// Paths as scripts and commands write them, taken against the install-to
// directory as the current one.
TEST(DriveMap, RelativeLegacyPathsAreTakenAgainstTheCurrentDirectory) {
  struct Row {
    const char* path;
    const char* expected;
    const char* why;
  } rows[] = {
      {"", "C:\\KORVAL", "no target: the current directory"},
      {"BIN", "C:\\KORVAL\\BIN", "relative"},
      {"BIN\\X.EXE", "C:\\KORVAL\\BIN\\X.EXE", "relative with a level"},
      {".\\X.EXE", "C:\\KORVAL\\.\\X.EXE", "dot stays for the mapping to drop"},
      {"\\SHARED", "C:\\SHARED", "rooted: the current drive"},
      {"/SHARED", "C:/SHARED", "a slash counts as a backslash"},
      {"D:\\DATA", "D:\\DATA", "absolute"},
      {"c:\\korval\\bin", "c:\\korval\\bin", "absolute in another case"},
      {"C:BIN", "C:\\KORVAL\\BIN", "drive-relative on the current drive"},
      {"D:BIN", "D:\\BIN", "drive-relative on another drive: its root"},
      {"D:", "D:\\", "another drive alone"},
  };
  for (const Row& r : rows) EXPECT_EQ(resolveLegacy(r.path, "C:\\KORVAL"), r.expected) << r.why;
  EXPECT_EQ(resolveLegacy("BIN", "C:\\"), "C:\\BIN") << "the current directory is a root";
}

TEST(DriveMap, FindsNamesRegardlessOfCase) {
  auto dir = std::filesystem::temp_directory_path() / ("zav-drive-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir / "Korval");
  auto map = DriveMap::parse("C=" + dir.string());
  EXPECT_EQ(*map->toHost("C:\\KORVAL\\new"), (dir / "Korval" / "new").string());
  std::filesystem::remove_all(dir);
}

// While names are remembered (the copy thread), a directory is read once:
// an exact name still wins, a name handed out for a new file is found again
// in any case, and forgetNames() sees what others created meanwhile.
TEST(DriveMap, RememberedNamesMatchLikeTheDirectory) {
  auto dir = std::filesystem::temp_directory_path() / ("zav-names-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  for (const char* n : {"both", "BOTH", "Read.Me"}) std::ofstream(dir / n) << n;
  auto map = DriveMap::parse("C=" + dir.string());
  auto name = [&](const char* legacy) {
    std::string path = *map->toHost(legacy);
    return path.substr(path.rfind('/') + 1);
  };
  map->rememberNames(true);
  EXPECT_EQ(name("C:\\BOTH"), "BOTH");
  EXPECT_EQ(name("C:\\both"), "both");
  EXPECT_EQ(name("C:\\READ.ME"), "Read.Me");
  EXPECT_EQ(name("C:\\New.Dat"), "New.Dat");
  EXPECT_EQ(name("C:\\NEW.DAT"), "New.Dat") << "the name handed out is the file's name";
  std::ofstream(dir / "other.txt") << "made by someone else";
  EXPECT_EQ(name("C:\\OTHER.TXT"), "OTHER.TXT") << "not read again while remembered";
  map->forgetNames();
  EXPECT_EQ(name("C:\\OTHER.TXT"), "other.txt");
  map->rememberNames(false);
  std::ofstream(dir / "later") << "x";
  EXPECT_EQ(name("C:\\LATER"), "later");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zav::install
