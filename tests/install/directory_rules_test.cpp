// The directories dialog's rules and the string table's filling, as tables.
#include "install/directory_rules.h"

#include <gtest/gtest.h>

#include "install/window_help.h"

namespace zav::install {
namespace {

// Drives C (short names) and D (long names); no others.
std::optional<NameKind> twoDrives(char letter) {
  // Only upper-case letters match here, so the accepted lower-case d: row in DirectoriesOk passes
  // only if the drive letter reaches this map upper-cased.
  if (letter == 'C') return NameKind::Short;
  if (letter == 'D') return NameKind::Long;
  return std::nullopt;
}

TEST(PathNames, ShortAndLongRules) {
  // Two hundred and fifty characters, used whole by the two length checks at the end of this test.
  const std::string long_tail(250, 'x');
  struct Row {
    const char* path;
    NameKind kind;
    bool valid;
    const char* why;
  } rows[] = {
      {"C:", NameKind::Short, true, "a drive alone"},
      {"C:\\", NameKind::Short, true, "a drive and its root"},
      {"C:\\KORVAL", NameKind::Short, true, "eight characters at most"},
      {"C:\\KORVALST", NameKind::Short, true, "exactly eight"},
      {"C:\\KORVALSTX", NameKind::Short, false, "nine characters"},
      {"C:\\KORVAL\\PROGRAMS1", NameKind::Short, false, "a nine-character lower level"},
      {"C:\\NAME.EXT", NameKind::Short, true, "8.3"},
      {"C:\\NAMENAME.EX", NameKind::Short, true, "eight and two"},
      {"C:\\NAME.EXTN", NameKind::Short, false, "extension of four"},
      {"C:\\A.B.C", NameKind::Short, false, "two dots"},
      {"C:\\.EXT", NameKind::Short, false, "no name before the dot"},
      {"C:\\MY DIR", NameKind::Short, false, "a blank"},
      {"C:\\DIR*", NameKind::Short, false, "a wildcard"},
      {"D:\\Program Files\\Korvalent Agent", NameKind::Long, true, "long names and blanks"},
      {"D:\\dir?", NameKind::Long, false, "a wildcard on long names"},
      {"D:\\a.b.c.d", NameKind::Long, true, "dots are fine on long names"},
      {"C:\\A\\\\B", NameKind::Short, false, "an empty level"},
      {"D:\\..\\etc", NameKind::Long, false, "a level up would leave the drive"},
      {"D:\\a/../../etc", NameKind::Long, false, "a slash is a separator on this system"},
      {"C:KORVAL", NameKind::Short, false, "relative to a current directory"},
      {"KORVAL", NameKind::Short, false, "no drive"},
  };
  // A failure prints the path and the reason of its row, so one wrong rule points at its own row.
  for (const auto& row : rows)
    EXPECT_EQ(validPathName(row.path, row.kind), row.valid) << row.path << ": " << row.why;

  EXPECT_TRUE(validPathName("D:\\" + long_tail.substr(0, 254), NameKind::Long)) << "254 in all";
  // A second level, \abcd, brings the same path to 258 characters, and it must then be refused.
  EXPECT_FALSE(validPathName("D:\\" + long_tail + "\\abcd", NameKind::Long)) << "255 from the first";
}

// The rows show the order of the checks: an empty entry gets 928 before any drive test, and a path
// with no drive gets 924 (drive) rather than 928 (name).
TEST(ToDirectory, MessagesInOrder) {
  struct Row {
    const char* entered;
    // Any other value is the message number the refusal must carry.
    int message;  // 0: accepted
    const char* value;
    const char* why;
  } rows[] = {
      {"", 928, "", "empty"},
      {"C:\\KORVAL\\", 0, "C:\\KORVAL", "a trailing backslash is cut"},
      {"c:\\korval", 0, "c:\\korval", "the previous value in other case"},
      {"Q:\\KORVAL", 924, "", "a drive the map does not have"},
      {"KORVAL", 924, "", "no drive at all"},
      {"C:\\KORVAL\\TOOLONGNAME", 928, "", "a nine-character level on a short-name drive"},
      {"D:\\Long Directory Name", 0, "D:\\Long Directory Name", "long names on HPFS"},
      {"C:\\", 0, "C:", "the root of a drive"},
  };
  for (const auto& row : rows) {
    // The previous value is C:\KORVAL, so c:\korval matches it in another case and keeps its own
    // case.
    const FieldCheck check = checkToDirectory(row.entered, "C:\\KORVAL", twoDrives);
    // Acceptance and a zero message go together, so every refusal must carry a message.
    EXPECT_EQ(check.ok, row.message == 0) << row.why;
    EXPECT_EQ(check.message, row.message) << row.why;
    // Every refusal in these rows carries title 925, whichever message it has.
    if (check.ok) EXPECT_EQ(check.value, row.value) << row.why;
    else EXPECT_EQ(check.title, 925) << row.why;
  }
}

TEST(ToDirectory, UnchangedValueOnAnUnknownDriveIsStillInvalid) {
  // The drive test is skipped for the previous value, the name test is not.
  const FieldCheck check = checkToDirectory("Q:\\KORVAL", "Q:\\KORVAL", twoDrives);
  EXPECT_FALSE(check.ok);
  // 928 rather than 924 shows that the name test, not the drive test, refused it.
  EXPECT_EQ(check.message, 928);
}

TEST(FromDirectory, ScriptOrPreviousValue) {
  // The match includes the trailing backslash, so C:\SRC passes only if the check adds the
  // backslash before asking.
  auto hasScript = [](const std::string& dir) { return dir == "C:\\SRC\\"; };
  struct Row {
    const char* entered;
    int message;
    const char* value;
    const char* why;
  } rows[] = {
      {"", 903, "", "empty"},
      {"a:\\", 0, "a:\\", "the previous value, whatever its case"},
      {"A:", 0, "A:\\", "the previous value without its backslash"},
      {"C:\\SRC", 0, "C:\\SRC\\", "a directory with a script gets its backslash"},
      {"C:\\EMPTY", 901, "", "no script there"},
  };
  for (const auto& row : rows) {
    const FieldCheck check = checkFromDirectory(row.entered, "A:\\", hasScript);
    EXPECT_EQ(check.message, row.message) << row.why;
    // Every refusal here carries title 902.
    if (check.ok) EXPECT_EQ(check.value, row.value) << row.why;
    else EXPECT_EQ(check.title, 902) << row.why;
  }
}


// One press of OK, the same in the window and in line mode: which box is
// shown, which field is restored, when the To directory is made.
TEST(DirectoriesOk, BoxesOutcomesAndCreation) {
  struct Row {
    const char* from;
    const char* to;
    bool exists;       // the To directory is there already
    bool confirm;      // the answer to the 926 question
    bool can_create;
    OkOutcome outcome;
    std::vector<std::string> boxes;  // "title|text" of the warnings, then "926|dir" questions
    bool created;
    const char* why;
  } rows[] = {
      {"A:\\", "Q:\\KORVAL", true, true, true, OkOutcome::kToRestored,
       {"925|The drive in the To Directory field is invalid.  To Directory was changed back to C:\\KORVAL."},
       false, "no drive Q"},
      {"A:\\", "", true, true, true, OkOutcome::kToRestored,
       {"925|The To Directory field is invalid.  It has been changed back to C:\\KORVAL."}, false, "To empty"},
      {"A:\\", "C:\\NEWDIR\\", false, false, true, OkOutcome::kStays, {"926|C:\\NEWDIR"}, false,
       "Cancel in the question creates nothing, the dialog stays"},
      {"A:\\", "C:\\NEWDIR", false, true, false, OkOutcome::kStays,
       {"926|C:\\NEWDIR", "925|Unable to create or change to directory: C:\\NEWDIR"}, false, "creation fails"},
      {"B:\\", "C:\\NEWDIR", false, true, true, OkOutcome::kFromRestored,
       {"926|C:\\NEWDIR", "902|No valid INSTALL.INI file was found in the B:\\ directory.  From Directory was "
                             "changed back to A:\\."},
       true, "To made first, then From refused"},
      {"", "C:\\KORVAL", true, true, true, OkOutcome::kFromRestored,
       {"902|The From Directory field must be the name of a directory which contains a valid INSTALL.INI file.  "
        "It has been changed back to A:\\."},
       false, "From empty"},
      {"E:\\PKG", "d:\\Program Files\\KV", true, true, true, OkOutcome::kAccepted, {}, false,
       "both accepted"},
  };
  // Each row starts with fresh boxes, flag and state, so no row sees what an earlier one left.
  for (const Row& row : rows) {
    std::vector<std::string> boxes;
    bool created = false;
    DirectoryAccess access;
    access.driveKind = twoDrives;
    access.hasScript = [](const std::string& dir) { return dir == "E:\\PKG\\"; };
    access.directoryExists = [&](const std::string&) { return row.exists; };
    // created is set only when creation is asked for, so it stays false both on Cancel and when
    // row.can_create is false.
    access.createDirectory = [&](const std::string&) { return created = row.can_create; };
    // The first callback records each warning as title|text, and the second records each 926
    // question and answers it with row.confirm.
    const DirectoriesBoxes ui{
        [&](const std::string& text, int title) { boxes.push_back(std::to_string(title) + "|" + text); },
        [&](const std::string& dir) {
          boxes.push_back("926|" + dir);
          return row.confirm;
        }};
    DirectoriesState state{"A:\\", "C:\\KORVAL", {}, {}};
    EXPECT_EQ(pressDirectoriesOk(row.from, row.to, state, access, ui), row.outcome) << row.why;
    EXPECT_EQ(boxes, row.boxes) << row.why;
    EXPECT_EQ(created, row.created) << row.why;
    // On acceptance the From value gains its backslash, while the To value keeps the case it was
    // typed in.
    if (row.outcome == OkOutcome::kAccepted) {
      EXPECT_EQ(state.from, "E:\\PKG\\") << row.why;
      EXPECT_EQ(state.to, "d:\\Program Files\\KV") << row.why;
    }
  }
}

TEST(Help, TableAndPanels) {
  struct Row {
    int window, control, panel;
  } rows[] = {{100, 108, 20}, {100, 112, 40}, {100, 103, 60}, {100, 116, 10}, {300, 106, 90},
              {200, 105, 10}, {400, 101, 70}, {400, 105, 80}, {400, 107, 10}, {800, 105, 0}};
  // 800/105 must give 0, while several other pairs share panel 10.
  for (const auto& row : rows)
    EXPECT_EQ(helpPanel(row.window, row.control), row.panel) << row.window << "/" << row.control;

  // Text before the first :panel line is dropped, and so is the :panel x block, which has no
  // number.
  const HelpFile help = HelpFile::parse(
      "ignored before the first panel\n:panel 10 Installing\r\nFirst line.\n\n:panel 60\nFrom.\n"
      ":panel x\nno number: skipped\n");
  // The title on the :panel line comes first, then an empty line, then the body. The \r and the
  // trailing empty line are gone.
  EXPECT_EQ(help.panel(10), "Installing\n\nFirst line.");
  EXPECT_EQ(help.panel(60), "From.");
  // Panel 20 is never defined, so there is no value for it.
  EXPECT_FALSE(help.panel(20).has_value());
}

}  // namespace
}  // namespace zav::install
