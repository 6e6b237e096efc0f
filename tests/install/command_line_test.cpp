// The installer's command line: argument lists as users and old scripts
// wrote them, and every option they give.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "install/command_line.h"

namespace zav::install {
namespace {

// The options as one line, so a row states all of them at once.
std::string describe(const InstallOptions& o) {
  // Every field is written with its label even when empty, and "|help" is added only when help is
  // set, so no options read R=|S=|T=|L1=|TU=|E=|G=|SN=.
  return "R=" + o.response_file + "|S=" + o.source + "|T=" + o.target_drive + "|L1=" + o.log_file +
         "|TU=" + o.config_dir + "|E=" + o.e + "|G=" + o.g + "|SN=" + o.sn + (o.help ? "|help" : "");
}

// The rows cover switch names in any case and quotes that keep blanks and slashes and are then
// removed. They also cover a blank or an unquoted "/" ending a value (/T:D/L1:C:\X.LOG gives T=D
// and L1=C:\X.LOG), a later switch overriding an earlier one, and /?, --help and -h setting help
// anywhere.
TEST(CommandLine, ArgumentListsAndTheOptionsTheyGive) {
  struct Row {
    std::vector<std::string> args;
    std::string options;
    const char* why;
  } rows[] = {
      {{"/R:A:\\R.RSP", "/S:A:\\", "/L1:C:\\INSTALL.LOG"}, "R=A:\\R.RSP|S=A:\\|T=|L1=C:\\INSTALL.LOG|TU=|E=|G=|SN=",
       "the unattended line of the old scripts"},
      {{"/r:a:\\r.rsp", "/tu:D:", "/l1:c:\\i.log", "/Sn:x"}, "R=a:\\r.rsp|S=|T=|L1=c:\\i.log|TU=D:|E=|G=|SN=x",
       "switch names in any case; values keep theirs"},
      {{"/S:\"C:\\My Files\\\"", "/T:D"}, "R=|S=C:\\My Files\\|T=D|L1=|TU=|E=|G=|SN=",
       "quotes hold a blank and are removed"},
      {{"/S:C:\\My Files"}, "R=|S=C:\\My|T=|L1=|TU=|E=|G=|SN=",
       "a blank ends the value even inside one argument: the text is read as one line"},
      {{"/S:C:\\My", "Files"}, "R=|S=C:\\My|T=|L1=|TU=|E=|G=|SN=", "the words after a blank are no value"},
      {{"/T:D/L1:C:\\X.LOG/TU:D:\\"}, "R=|S=|T=D|L1=C:\\X.LOG|TU=D:\\|E=|G=|SN=",
       "a switch ends at the next \"/\""},
      {{"/S:\"A:/x y\""}, "R=|S=A:/x y|T=|L1=|TU=|E=|G=|SN=", "a \"/\" inside quotes is part of the value"},
      {{"/S:\"A:\\D\"IR"}, "R=|S=A:\\DIR|T=|L1=|TU=|E=|G=|SN=", "quotes may stop in the middle of a value"},
      {{"/T:C", "/T:D"}, "R=|S=|T=D|L1=|TU=|E=|G=|SN=", "a later switch wins"},
      {{"/R:", "/S:\"\""}, "R=|S=|T=|L1=|TU=|E=|G=|SN=", "empty values (an empty /R: still asks for an unattended run)"},
      {{"/X:1", "/Q", "plain", "-T:D", "/E:e", "/G:g"}, "R=|S=|T=|L1=|TU=|E=e|G=g|SN=",
       "unknown switches and words ignored; E and G stored"},
      {{"/T"}, "R=|S=|T=|L1=|TU=|E=|G=|SN=", "a name without its colon is another switch"},
      {{"/?"}, "R=|S=|T=|L1=|TU=|E=|G=|SN=|help", "the legacy help switch"},
      {{"/R:A:\\R.RSP", "--help"}, "R=A:\\R.RSP|S=|T=|L1=|TU=|E=|G=|SN=|help", "--help anywhere"},
      {{"-h"}, "R=|S=|T=|L1=|TU=|E=|G=|SN=|help", "-h"},
      {{}, "R=|S=|T=|L1=|TU=|E=|G=|SN=", "nothing given"},
  };
  // Each row is parsed on its own, and its why names the row that fails.
  for (const Row& row : rows) EXPECT_EQ(describe(parseCommandLine(row.args)), row.options) << row.why;
}

TEST(CommandLine, TheArgumentTextIsKeptForTheLogAndUnattendedFollowsR) {
  const InstallOptions o = parseCommandLine({"/R:A:\\R.RSP", "/S:\"A:\\my dir\"", "/L1:C:\\I.LOG"});
  // The kept text joins the arguments with one blank and leaves their quotes in place.
  EXPECT_EQ(o.arguments, "/R:A:\\R.RSP /S:\"A:\\my dir\" /L1:C:\\I.LOG") << "quotes kept, one blank between";
  EXPECT_TRUE(o.unattended());
  // Without /R the run is not unattended.
  EXPECT_FALSE(parseCommandLine({"/S:A:\\"}).unattended());
  // An unquoted Linux path leaves /R: empty; the run stays unattended, so
  // the installer says the response file is missing instead of asking.
  const InstallOptions cut = parseCommandLine({"/R:/home/u/kv.rsp"});
  // The value ends at the "/" right after the colon, leaving nothing, yet the given /R still makes
  // the run unattended.
  EXPECT_EQ(cut.response_file, "");
  EXPECT_TRUE(cut.unattended());
}

}  // namespace
}  // namespace zav::install
