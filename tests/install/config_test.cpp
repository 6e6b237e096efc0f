// CONFIG.SYS merge rules, one row per rule and its edge cases.
#include <gtest/gtest.h>

#include "install/config_sys.h"

namespace zav::install {
namespace {

// Holds one merge case: the old file text, the four lists and the text expected back, with whether
// a change is reported. The lists come in the order the rows use them: COL lines, COLB and COLA
// anchor-and-line pairs, then COLR patterns.
struct Row {
  const char* why;
  std::string old_text;
  ConfigLists lists;
  std::string expected;
  bool changed;
};

// PATH-like values compare ignoring case. One ending in ";" that is already present is skipped,
// while one without it is appended anyway, so C:\A;C:\K plus C:\K gives C:\A;C:\K;C:\K.
TEST(ConfigSys, MergeRules) {
  // DEVICE, RUN, CALL and BASEDEV lines are matched by file name alone, so a line for the same
  // file elsewhere is replaced. A COL line that merges into no statement is added after one blank
  // line, and a last line without a line end first gets one: X=1 plus Y=2 gives X=1, a blank line,
  // then Y=2.
  const Row rows[] = {
      {"PATH value with ';' already present is not added again",
       "SET PATH=C:\\A;C:\\K\\BIN;\n", {{"PATH=C:\\k\\bin;"}, {}, {}, {}}, "SET PATH=C:\\A;C:\\K\\BIN;\n", false},
      {"PATH value without ';' is appended even when present",
       "SET PATH=C:\\A;C:\\K\n", {{"PATH=C:\\K"}, {}, {}, {}}, "SET PATH=C:\\A;C:\\K;C:\\K\n", true},
      {"a COL line beginning SET PATH is not merged but appended",
       "SET PATH=C:\\A\n", {{"SET PATH=C:\\K"}, {}, {}, {}}, "SET PATH=C:\\A\n\nSET PATH=C:\\K\n", true},
      {"LIBPATH and DPATH merge; CR LF line ends kept",
       "LIBPATH=.;C:\\D\r\nSET DPATH=C:\\X;\r\n", {{"LIBPATH=C:\\K\\DLL;", "DPATH=C:\\K;"}, {}, {}, {}},
       "LIBPATH=.;C:\\D;C:\\K\\DLL;\r\nSET DPATH=C:\\X;C:\\K;\r\n", true},
      {"DEVICE with the same file name in another directory is replaced",
       "DEVICE=C:\\OLD\\KV.SYS /A\nDEVICE=C:\\X\\OTHER.SYS\n", {{"DEVICE=D:\\NEW\\kv.sys /B"}, {}, {}, {}},
       "DEVICE=D:\\NEW\\kv.sys /B\nDEVICE=C:\\X\\OTHER.SYS\n", true},
      {"the same DEVICE line differing in case only and line end is no change",
       "device=c:\\k\\kv.sys\r\n", {{"DEVICE=C:\\K\\KV.SYS"}, {}, {}, {}}, "device=c:\\k\\kv.sys\r\n", false},
      {"RUN, CALL and BASEDEV by file name too",
       "RUN=C:\\A\\D.EXE\nCALL=C:\\B\\E.EXE\nBASEDEV=F.ADD\n",
       {{"RUN=X:\\D.EXE 1", "CALL=Y:\\E.EXE", "BASEDEV=F.ADD /V"}, {}, {}, {}},
       "RUN=X:\\D.EXE 1\nCALL=Y:\\E.EXE\nBASEDEV=F.ADD /V\n", true},
      {"COLB inserts before each anchor; the old copy is moved",
       "DEVICE=K.SYS\nIFS=A\nIFS=B\n", {{}, {{"IFS=", "device = k.sys"}}, {}, {}},
       "device = k.sys\nIFS=A\ndevice = k.sys\nIFS=B\n", true},
      {"COLA inserts after each anchor",
       "RUN=A\nX=1\n", {{}, {}, {{"run=", "RUN=B"}}, {}}, "RUN=A\nRUN=B\nX=1\n", true},
      {"COLB without its anchor keeps the old copy (nothing is lost)",
       "DEVICE=K.SYS\nX=1\n", {{}, {{"NOSUCH=", "DEVICE=K.SYS"}}, {}, {}}, "DEVICE=K.SYS\nX=1\n", false},
      {"COLA whose only anchor line is its own old copy keeps it",
       "RUN=K.EXE\n", {{}, {}, {{"RUN=", "RUN=K.EXE"}}, {}}, "RUN=K.EXE\n", false},
      {"COLR with '*' comments out what begins and ends alike, ignoring case and blanks",
       "SET KV = c:\\old\\x.dll\nSET KV=C:\\NEW\nSET KVX=C:\\OLD\\Y.DLL\n", {{}, {}, {}, {"set kv=C:\\OLD\\*.DLL"}},
       "REM SET KV = c:\\old\\x.dll\nSET KV=C:\\NEW\nSET KVX=C:\\OLD\\Y.DLL\n", true},
      {"left-over COL lines after a last line without line end",
       "X=1", {{"Y=2"}, {}, {}, {}}, "X=1\n\nY=2\n", true},
      {"lines of any length pass intact",
       std::string(5000, 'Q') + "\n", {{"PATH=C:\\K;"}, {}, {}, {}}, std::string(5000, 'Q') + "\n\nPATH=C:\\K;\n", true},
  };
  // Each row gets a default RouteDecision, and alert routing is checked on its own below.
  for (const Row& r : rows) {
    RouteDecision route;
    ConfigEdit e = editConfigSys(r.old_text, r.lists, route);
    EXPECT_EQ(e.text, r.expected) << r.why;
    EXPECT_EQ(e.changed, r.changed) << r.why;
  }
}

// COLB/COLA lines whose anchor begins no statement are named as not added;
// one that already stands in the file, or finds its anchor, is not.
TEST(ConfigSys, LinesWithoutTheirAnchorAreNamed) {
  // IFS=, NOSUCH= and CALL= match no statement, so their lines are named. DEVICE=OLD.SYS already
  // stands in the file, so it is not named even though BASEDEV= is absent. run= finds RUN=
  // ignoring case, so its line is added.
  ConfigLists l{{},
                {{"IFS=", "DEVICE=C:\\K\\KVFS.SYS"}, {"BASEDEV=", "DEVICE=OLD.SYS"}, {"NOSUCH=", "DEVICE=X.SYS"}},
                {{"run=", "RUN=C:\\K\\KVD.EXE"}, {"CALL=", "CALL=C:\\K\\KVC.CMD"}},
                {}};
  RouteDecision route;
  ConfigEdit e = editConfigSys("DEVICE=OLD.SYS\r\nRUN=C:\\VRL\\A.EXE\r\n", l, route);
  // The added line takes the file's CR LF ending.
  EXPECT_EQ(e.text, "DEVICE=OLD.SYS\r\nRUN=C:\\VRL\\A.EXE\r\nRUN=C:\\K\\KVD.EXE\r\n");
  std::vector<std::string> named;
  for (const AnchoredLine& a : e.not_added) named.push_back(a.anchor + " " + a.line);
  // Named lines come COLB first, then COLA, each in list order.
  EXPECT_EQ(named, (std::vector<std::string>{"IFS= DEVICE=C:\\K\\KVFS.SYS", "NOSUCH= DEVICE=X.SYS",
                                             "CALL= CALL=C:\\K\\KVC.CMD"}));
}

TEST(ConfigSys, AlertRouting) {
  struct Case {
    const char* line;
    bool offered, route;
    const char* expected;
  } cases[] = {
      {"RUN=C:\\VRL\\PXLDISP.EXE 1\n", true, true, "RUN=C:\\VRL\\PXLDISP.EXE 3\n"},
      {"RUN=C:\\VRL\\pxldisp\n", true, true, "RUN=C:\\VRL\\pxldisp 3\n"},      // no number counts as 0
      {"RUN=C:\\VRL\\PXLDISP.EXE 3 /Q\n", true, true, "RUN=C:\\VRL\\PXLDISP.EXE 3 /Q\n"},
      {"RUN=C:\\VRL\\PXLDISP.EXE 1\n", false, true, "RUN=C:\\VRL\\PXLDISP.EXE 1\n"},  // no PXLOGSUP
      {"RUN=C:\\VRL\\PXLDISP.EXE 1\n", true, false, "RUN=C:\\VRL\\PXLDISP.EXE 1\n"},
  };
  for (const Case& c : cases) {
    // Routing changes a PXLDISP RUN line's number to 3 only when it is both offered and chosen. A
    // missing number counts as 0, so " 3" is appended, and a line already at 3 is left as it is.
    RouteDecision route{c.offered, c.route, nullptr};
    EXPECT_EQ(editConfigSys(c.line, {}, route).text, c.expected) << c.line;
  }
  // Interactive: asked at each such line until the answer is Yes.
  int asked = 0;
  // The question is asked at each PXLDISP line until it answers Yes, and later lines change
  // without asking: the first line stays 1, while the second and third become 3.
  RouteDecision route{true, false, [&] { return ++asked == 2; }};
  auto e = editConfigSys("RUN=PXLDISP 1\nRUN=PXLDISP 2\nRUN=PXLDISP 0\n", {}, route);
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(e.text, "RUN=PXLDISP 1\nRUN=PXLDISP 3\nRUN=PXLDISP 3\n");
}

TEST(ConfigSys, ConfigNewAndQuestion) {
  ConfigLists l{{"SET A=1"}, {{"IFS=", "DEVICE=X"}}, {{"RUN=", "RUN=Y"}}, {"REM *"}};
  // CONFIG.NEW holds the COLB lines under a REM before-header, then the COL lines, then the COLA
  // lines under an after-header, and COLR patterns are not written.
  EXPECT_EQ(configNewText(l),
            "REM Insert before 'IFS=' statement\nDEVICE=X\nSET A=1\nREM Insert after 'RUN=' statement\nRUN=Y\n");
  // The question lists the COL, COLB and COLA lines, each indented three blanks, with no blank
  // line before them when there are several.
  EXPECT_EQ(configQuestion(l, "C:\\K"),
            "The following lines need to be added to CONFIG.SYS:\n   SET A=1\n   DEVICE=X\n   RUN=Y\n\n"
            "Select [Yes] to add them, [No] to save the changes to the file CONFIG.NEW in the C:\\K directory.");
  ConfigLists one{{"SET A=1"}, {}, {}, {}};
  // A single line takes the singular wording and one blank line above it.
  EXPECT_EQ(configQuestion(one, "C:\\K"),
            "The following line needs to be added to CONFIG.SYS:\n\n   SET A=1\n\n"
            "Select [Yes] to add it, [No] to save the changes to the file CONFIG.NEW in the C:\\K directory.");
  // A lone COLR pattern takes the one-line form; the pattern is not shown.
  ConfigLists pattern{{}, {}, {}, {"SET KVOLD=*"}};
  EXPECT_EQ(configQuestion(pattern, "C:\\K"),
            "The following line needs to be added to CONFIG.SYS:\n\n   \n\n"
            "Select [Yes] to add it, [No] to save the changes to the file CONFIG.NEW in the C:\\K directory.");
  // Blanks and case are ignored, and "*" stands for any middle, but the text must still end as the
  // pattern does: A*D fits ABCD while A*C does not.
  EXPECT_TRUE(sameStatement(" set path = a ", "SETPATH=A"));
  EXPECT_TRUE(sameStatement("ABCD", "A*D"));
  EXPECT_FALSE(sameStatement("ABCD", "A*C"));
}

}  // namespace
}  // namespace zav::install
