// The install script reader: components, labels, blocks, action lines,
// variables and test functions.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "install/install_script.h"

namespace zav::install {
namespace {

// Each field is filled by read(): log gathers every text logged by both parsing and action
// reading, in order.
struct Read {
  std::vector<std::string> log;
  InstallScript script;
  ScriptActions actions;
};

TestLibrary sampleLibrary() {
  // The sample library provides the test functions that block headers and action lines name
  // (ISVERSION, HASNET, ENVSET). ZAV_LIB_DIR must be set.
  return TestLibrary::load(std::string(std::getenv("ZAV_LIB_DIR")) + "/testins.dll");
}

// Parses `text` and then reads its actions for the selected keywords, by default only "A".
Read read(const std::string& text, std::vector<std::string> selected = {"A"},
          const char* dmipath = nullptr) {
  Read r;
  LogFn log = [&r](const std::string& t) { r.log.push_back(t); };
  r.script = InstallScript::parse(text, log);
  TestLibrary lib = sampleLibrary();
  // Boot drive, install-to, install-from and DMI path: the variables %BD, %INSTALLTO, %INSTALLFROM
  // and %DMI expand from these (see VariablesSettleOrTheLineIsSkipped). A null DMI path leaves
  // %DMI unexpanded.
  ScriptVariables vars{'C', "C:\\KORVAL", "A:\\", dmipath};
  r.actions = r.script.readActions(selected, vars, lib, log);
  return r;
}

// Matches on a substring, so a test can check one phrase of a longer log text.
bool logged(const Read& r, const std::string& text) {
  for (const auto& l : r.log) {
    if (l.find(text) != std::string::npos) return true;
  }
  return false;
}

TEST(InstallScript, ComponentsOptionsAndMissingBrackets) {
  // The component lines run up to the first "[==]", with option lines indented below them. Label
  // lines follow up to the second "[==]". "Half [open" has a "[" but no "]", while "Broken
  // component A" has neither.
  Read r = read(
      "; comment\n\nFirst component  [A]\n  Opt one [O1]\n   ; indented comment\n  Opt two [O2]\n"
      "Broken component A\nHalf [open\n[==]\nDisk one   \n  Disk two, second half  \r\n[==]\n");
  // Comment lines, whether indented or not, and blank lines do not become components or options.
  ASSERT_EQ(r.script.components().size(), 3u);
  EXPECT_EQ(r.script.components()[0].component.description, "First component");
  EXPECT_EQ(r.script.components()[0].component.keyword, "A");
  ASSERT_EQ(r.script.components()[0].options.size(), 2u);
  EXPECT_EQ(r.script.components()[0].options[1].keyword, "O2");
  EXPECT_EQ(r.script.components()[1].component.description, "Broken component A");
  EXPECT_EQ(r.script.components()[1].component.keyword, "");
  EXPECT_EQ(r.script.components()[2].component.keyword, "open");  // after the last "["
  EXPECT_EQ(r.script.components()[2].component.description, "Half [open");  // as read
  EXPECT_TRUE(logged(r, "no right bracket"));
  EXPECT_TRUE(logged(r, "no left bracket"));
  // Labels lose their trailing blanks (and line end) only.
  EXPECT_EQ(r.actions.labels, (std::vector<std::string>{"Disk one", "  Disk two, second half"}));
}

TEST(InstallScript, SixteenComponentsOptionsAndLabelsLogTheLimit) {
  std::string text;
  // Seventeen components and seventeen options, each one over the limit of 16.
  for (int i = 0; i < 17; ++i) text += "C" + std::to_string(i) + " [K" + std::to_string(i) + "]\n";
  for (int i = 0; i < 17; ++i) text += "  O" + std::to_string(i) + " [P" + std::to_string(i) + "]\n";
  text += "[==]\n";
  for (int i = 0; i < 16; ++i) text += "Label " + std::to_string(i) + "\n";
  // The 16th label fills the label section, so "NULL A" is read as a block header, and the later
  // "[==]" does not end the blocks: both MD lines apply.
  text += "NULL A\n   MD X\n[==]\nNULL A\n   MD Y\n";
  Read r = read(text);
  EXPECT_EQ(r.script.components().size(), 16u);
  EXPECT_TRUE(logged(r, "too many components"));
  EXPECT_EQ(r.actions.labels.size(), 16u);
  EXPECT_TRUE(logged(r, "Error, too many diskette lines"));
  // The lines after the 16th label are read as blocks.
  EXPECT_EQ(r.actions.directories, (std::vector<std::string>{"X", "Y"}));

  std::string opts = "C [K]\n";
  for (int i = 0; i < 16; ++i) opts += "  O [P" + std::to_string(i) + "]\n";
  Read o = read(opts + "[==]\n[==]\n");
  // All 16 options are kept even though the limit is logged.
  EXPECT_EQ(o.script.components()[0].options.size(), 16u);
  EXPECT_TRUE(logged(o, "too many options"));  // exactly 16 logs it too
}

TEST(InstallScript, BlocksApplyByKeywordAndTest) {
  // A header is an optional "!", a test function (with an optional argument in parentheses) and
  // keywords. Its indented lines apply only when a keyword is selected and the test passes. A
  // trailing "? TEST" guards a single line.
  const std::string text =
      "[==]\nD1\nD2\n[==]\n"
      "NULL A\n   MD a\n"
      "NULL B\n   MD b\n"
      "HASNET a\n   MD hasnet\n"        // keywords ignore case
      "!ISVERSION(3) A B\n   MD notv3\n"  // negated, with argument
      "ISVERSION(3) A\n   MD v3\n"
      "NOSUCHFUNC A\n   MD missing\n"
      "ISVERSION(2 A\n   MD broken\n"
      "NULL A\n   MD unguarded ? ISVERSION(2\n   MD last\n";
  Read r = read(text);
  // With "A" selected and the sample library: "a" and "hasnet" match A regardless of case,
  // ISVERSION(3) fails so its negation passes, "missing" has an unknown function, and "broken" has
  // an invalid test. The line guarded by the invalid test "ISVERSION(2" is dropped while its block
  // goes on.
  EXPECT_EQ(r.actions.directories, (std::vector<std::string>{"a", "hasnet", "notv3", "last"}));
  EXPECT_TRUE(logged(r, "invalid test function: ISVERSION(2"));
}

// The test is the header's first blank-delimited word: an argument with a
// blank leaves the test without its ")", which is logged, and the words
// after it are still the block's keywords.
TEST(InstallScript, HeaderTestIsItsFirstWord) {
  const std::string text =
      "Agent [AGENT]\r\n   Help [HELP]\r\n[==]\r\nDisk 1\r\n[==]\r\n"
      "!ENVSET(KV NO HELP) HELP AGENT\r\n   MD cut\r\n"
      "!ENVSET(KV_NO_HELP)\tHELP\r\n   MD whole\r\n";
  // Both AGENT and HELP are selected, so only the header's test decides each block.
  Read r = read(text, {"AGENT", "HELP"});
  // In the first header the blank inside the argument cuts the test to "!ENVSET(KV", which is
  // invalid, so "cut" is skipped. In the second header the tab separates the whole test from its
  // keyword.
  EXPECT_EQ(r.actions.directories, std::vector<std::string>{"whole"});
  EXPECT_TRUE(logged(r, "invalid test function: !ENVSET(KV"));
}

TEST(InstallScript, ActionLinesAndTheirErrors) {
  // Each file line is an opcode, a number, a disk number and a source, with an optional target and
  // an optional "? TEST" guard. The disk numbers 17 and 0 lie outside the accepted range and are
  // logged. Opcodes match regardless of case.
  const std::string text =
      "[==]\nD1\nD2\n[==]\nNULL A\n"
      "   CL 1 1 PROG.EXE\n"
      "   cl 2 2 DATA.DAT C:\\KORVAL\\DATA\n"
      "   UP 3 1 PKG.TAR ? ISVERSION(2)\n"
      "   CCL 4 1 SKIP.ME ? ISVERSION(9)\n"
      "   NCL 5 2 LISTED\n"
      "   CL 6 17 TOOFAR.EXE\n"
      "   CL 7 0 ZERO.EXE\n"
      "   DO this\n"
      "   XYZ what\n"
      "   DK\n   SECWARN\n   PXLOGSUP\n"
      "   RN2 BIN\\SETUP.EXE %s\n   RN %s\\X.EXE\n   RNH hidden\n"
      "   SO OBJECTID=<X> \"<WP DESK>\" Title\n"
      "   COLB IFS= DEVICE=X.SYS\n   COLA RUN=  RUN=Y.EXE a b\n   COLR REM *\n   COL SET X=1\n";
  Read r = read(text);
  // disks is indexed from 0 for disk 1. SKIP.ME is missing because its guard ISVERSION(9) fails.
  ASSERT_EQ(r.actions.disks[0].size(), 2u);
  EXPECT_EQ(r.actions.disks[0][0].source, "PROG.EXE");
  EXPECT_EQ(r.actions.disks[0][0].target, "");
  EXPECT_EQ(r.actions.disks[0][1].kind, FileKind::kUnpack);
  ASSERT_EQ(r.actions.disks[1].size(), 2u);
  EXPECT_EQ(r.actions.disks[1][0].target, "C:\\KORVAL\\DATA");
  EXPECT_EQ(r.actions.disks[1][1].kind, FileKind::kListed);
  EXPECT_TRUE(logged(r, "invalid disk number: CL 6 17 TOOFAR.EXE"));
  EXPECT_TRUE(logged(r, "invalid disk number: CL 7 0 ZERO.EXE"));
  // "DO" is logged as unknown opcode 11, while "XYZ" is logged as an invalid opcode with its whole
  // line.
  EXPECT_TRUE(logged(r, "unknown opcode 11"));
  EXPECT_TRUE(logged(r, "Error, invalid opcode: XYZ what"));
  EXPECT_FALSE(r.actions.stop_network);
  EXPECT_TRUE(r.actions.security_warning);
  EXPECT_TRUE(r.actions.pxlogsup);
  EXPECT_EQ(r.actions.rn2, std::vector<std::string>{"BIN\\SETUP.EXE %s"});
  EXPECT_EQ(r.actions.rn, std::vector<std::string>{"%s\\X.EXE"});
  EXPECT_EQ(r.actions.rnh.size(), 1u);
  EXPECT_EQ(r.actions.so, std::vector<std::string>{"OBJECTID=<X> \"<WP DESK>\" Title"});
  ASSERT_EQ(r.actions.colb.size(), 1u);
  // For COLB and COLA the first word is the anchor and the rest is the line, with the blanks
  // between them dropped.
  EXPECT_EQ(r.actions.colb[0].anchor, "IFS=");
  EXPECT_EQ(r.actions.colb[0].line, "DEVICE=X.SYS");
  EXPECT_EQ(r.actions.cola[0].line, "RUN=Y.EXE a b");
  EXPECT_EQ(r.actions.colr, std::vector<std::string>{"REM *"});
  EXPECT_EQ(r.actions.col, std::vector<std::string>{"SET X=1"});
}

TEST(InstallScript, VariablesSettleOrTheLineIsSkipped) {
  ScriptVariables v{'D', "D:\\KORVAL", "A:\\", nullptr};
  // With boot drive 'D', %SD becomes "D:\VRL" and %BD becomes "D".
  std::string line = "MD %SD\\SUB %BD %INSTALLTO %INSTALLFROM %DMI";
  ASSERT_TRUE(expandVariables(line, v));
  EXPECT_EQ(line, "MD D:\\VRL\\SUB D D:\\KORVAL A:\\ %DMI");  // unset DMIPATH stays

  // The install-to value names itself and the DMI value names %DMI, so repeated replacement never
  // reaches a fixed text.
  ScriptVariables loops{'C', "%INSTALLTO\\X", "A:\\", "x%DMI"};
  std::string l1 = "MD %DMI";
  EXPECT_FALSE(expandVariables(l1, loops));  // %DMI holding %DMI never settles
  std::string l2 = "MD %INSTALLTO";
  EXPECT_FALSE(expandVariables(l2, loops));

  // The %BD inside the install-to value is expanded on a later pass, which gives "C:\K".
  ScriptVariables nested{'C', "%BD:\\K", "A:\\", nullptr};
  std::string l3 = "MD %INSTALLTO";
  ASSERT_TRUE(expandVariables(l3, nested));
  EXPECT_EQ(l3, "MD C:\\K");

  // The line whose variables do not settle is logged and skipped. The next line is read as usual.
  Read r = read("[==]\nD\n[==]\nNULL A\n   MD %DMI\n   MD ok\n", {"A"}, "%DMI%DMI");
  EXPECT_EQ(r.actions.directories, std::vector<std::string>{"ok"});
  EXPECT_TRUE(logged(r, "variables do not settle"));

  // A value that ends in part of a name settles, however many passes it takes.
  ScriptVariables partial{'C', "C:\\K", "A:\\", "%DM"};
  // Each pass turns "%DMI" into "%DM", which joins the next "I" to form "%DMI" again. So 200
  // trailing I's take 201 passes to end at "%DM", and expansion is not capped below that.
  std::string l4 = "MD %DMI" + std::string(200, 'I');
  ASSERT_TRUE(expandVariables(l4, partial));
  EXPECT_EQ(l4, "MD %DM");
}

// A line that grows past 511 characters through its variables is carried
// out: the file opcodes take their words, the others their text cut at 383.
TEST(InstallScript, LinesLongAfterReplacementAreCarriedOut) {
  // 3 + 200 = 203 characters. The CL target becomes 203 + 1 + 203 = 407 characters.
  const std::string dir = "C:\\" + std::string(200, 'D');
  Read r;
  LogFn log = [&r](const std::string& t) { r.log.push_back(t); };
  r.script = InstallScript::parse(
      "[==]\nD\n[==]\nNULL A\n   CL 1 1 X.EXE %INSTALLTO\\%INSTALLTO\n"
      "   COL SET PATH=%INSTALLTO;%INSTALLTO;\n   RN %INSTALLTO\\BIN\\SETUP.EXE %INSTALLTO\n", log);
  ScriptVariables vars{'C', dir, "A:\\", nullptr};
  // An empty library is enough here, since no header or line names a test function.
  r.actions = r.script.readActions({"A"}, vars, TestLibrary(), log);
  // The log is only read for the message when the check fails, and then it holds at least one
  // entry.
  EXPECT_TRUE(r.log.empty()) << r.log.front();
  ASSERT_EQ(r.actions.disks[0].size(), 1u);
  // The file target is kept whole at 407 characters, while COL and RN text is cut to kCommandLimit
  // (417 and 421 characters before cutting).
  EXPECT_EQ(r.actions.disks[0][0].target, dir + "\\" + dir);
  ASSERT_EQ(r.actions.col.size(), 1u);
  EXPECT_EQ(r.actions.col[0], ("SET PATH=" + dir + ";" + dir + ";").substr(0, kCommandLimit));
  ASSERT_EQ(r.actions.rn.size(), 1u);
  EXPECT_EQ(r.actions.rn[0], (dir + "\\BIN\\SETUP.EXE " + dir).substr(0, kCommandLimit));
}

TEST(InstallScript, LongLinesAreCutAndLogged) {
  // 6 characters of "   MD " plus 600 x's gives a 606-character line.
  std::string longline = "   MD " + std::string(600, 'x');
  Read r = read("[==]\nD\n[==]\nNULL A\n" + longline + "\n   COL " + std::string(450, 'y') + "\n");
  ASSERT_EQ(r.actions.directories.size(), 1u);
  // The line is cut to 511 characters, and the 6 characters of "   MD " are not part of the
  // directory, which leaves 505.
  EXPECT_EQ(r.actions.directories[0].size(), 511u - 6u);
  EXPECT_TRUE(logged(r, "too long"));
  EXPECT_EQ(r.actions.col[0].size(), kCommandLimit);
}

}  // namespace
}  // namespace zav::install
