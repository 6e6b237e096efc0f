// korvalst with install packages written the way the legacy installer's
// users wrote them: CR LF scripts and response files, opcodes and names in
// another case than on disk, relative copy targets and commands, includes
// with drive letters and backslashes, unquoted switch values. Each test runs
// the real installer, command processor and unpacker in a temporary drive map.
#include "install_e2e_fixture.h"

namespace zav::install {
namespace {

using namespace e2e;

// Line ends as the legacy editors wrote them.
std::string crlf(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

class LegacyPackage : public InstallE2E {
 protected:
  // A program of the package: it appends its name as called and its
  // arguments to C:\RUN.LOG.
  void program(const fs::path& p) {
    put(p, "#!/bin/sh\necho \"$(basename \"$0\") $*\" >> " + quote((root_ / "c" / "RUN.LOG").string()) + "\n", true);
  }
};

constexpr const char* kKvUnattended = "'/R:A:\\KV.RSP' '/S:A:\\' '/L1:C:\\INSTALL.LOG'";

// Copy targets, "MD" lines and commands relative to the install-to
// directory (the current one) and its drive, as the legacy installer took
// them; names matched regardless of case; a drive-letter include.
TEST_F(LegacyPackage, RelativeTargetsCommandsAndIncludesLandWhereTheyBelong) {
  program(root_ / "a" / "KVSETUP.EXE");
  program(root_ / "a" / "KVCONF.EXE");
  program(root_ / "a" / "KVLAST");
  put(root_ / "a" / "README.TXT", "readme");
  put(root_ / "a" / "SHARED.DLL", "shared");
  put(root_ / "c" / "CONFIG.SYS", "IFS=C:\\VRL\\HPFS.IFS\r\n");
  put(root_ / "a" / "install.ini",
      crlf("Vastel Korvalent Agent [AGENT]\n   Setup programs [SETUP]\n[==]\nKorvalent Program Disk 1\n[==]\n"
           "NULL AGENT\n"
           "   md BIN\n   MD \\SHARED\n   MD Doc\\Text\n"
           "   cl 1 1 kvsetup.exe\n"           // no target: the install-to directory
           "   CL 2 1 KVCONF.EXE BIN\n"        // relative: under the install-to directory
           "   CL 3 1 SHARED.DLL \\SHARED\n"   // the install-to drive's root
           "   CL 4 1 README.TXT Doc\\Text\n"
           "   CL 5 1 KVLAST Bin\n"
           "   SO OBJECTID=<KV_PROG>;EXENAME=%INSTALLTO\\KVSETUP.EXE <WP_PROGRAMSFOLDER> Korvalent Setup\n"
           "   COLB NOSUCH= DEVICE=%INSTALLTO\\BIN\\KVFS.SYS\n"
           "   COLB IFS= DEVICE=%INSTALLTO\\BIN\\KVNET.SYS\n"
           "NULL SETUP\n"
           "   RN KVSETUP.EXE bare\n"
           "   RN .\\KVSETUP.EXE dot\n"
           "   RN bin\\kvconf.exe relative\n"
           "   RN \\KORVAL\\BIN\\KVCONF.EXE rooted\n"
           "   RN BIN\\KVLAST no-extension\n"
           "   RN NOSUCH.EXE missing\n"
           "   RN2 BIN\\KVCONF.EXE rn2\n"));
  put(root_ / "a" / "KV.RSP", crlf("* Korvalent agent\npackage = AGENT\ninclude = C:\\RSP\\COMMON.RSP\n"));
  put(root_ / "c" / "rsp" / "Common.rsp", crlf("; shared settings\noptions = SETUP\nchangeconfig = T\n"));

  Outcome r = korvalst(kKvUnattended);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err << log();
  const fs::path k = root_ / "c" / "KORVAL";
  EXPECT_TRUE(fs::is_directory(k / "BIN"));
  EXPECT_TRUE(fs::exists(k / "kvsetup.exe"));  // named as the script names it
  EXPECT_TRUE(fs::exists(k / "BIN" / "KVCONF.EXE"));
  EXPECT_TRUE(fs::exists(k / "BIN" / "KVLAST"));
  EXPECT_EQ(slurp(root_ / "c" / "SHARED" / "SHARED.DLL"), "shared");
  EXPECT_EQ(slurp(k / "Doc" / "Text" / "README.TXT"), "readme");
  for (const char* stray : {"KVCONF.EXE", "SHARED.DLL", "README.TXT", "BIN", "Doc"})
    EXPECT_FALSE(fs::exists(root_ / "c" / stray)) << stray << " landed at the root of C:";
  EXPECT_THAT(r.out, HasSubstr("Copying A:\\KVCONF.EXE to C:\\KORVAL\\BIN\n"));
  EXPECT_THAT(r.out, HasSubstr("Copying A:\\SHARED.DLL to C:\\SHARED\n"));

  // Every command ran, RN2 first, each from where the command processor
  // finds it, whatever the case; the one that is nowhere is logged.
  EXPECT_EQ(slurp(root_ / "c" / "RUN.LOG"),
            "KVCONF.EXE rn2\nkvsetup.exe bare\nkvsetup.exe dot\nKVCONF.EXE relative\nKVCONF.EXE rooted\n"
            "KVLAST no-extension\n");
  EXPECT_THAT(log(), HasSubstr(") : Unable to execute command: CMD.EXE /C NOSUCH.EXE missing \n"));
  EXPECT_THAT(log(), Not(HasSubstr("Unable to execute command: CMD.EXE /C KVSETUP")));

  // Another of the system's folders is a folder of its name on the desktop.
  EXPECT_TRUE(fs::exists(root_ / "desktop" / "WP_PROGRAMSFOLDER" / "KV_PROG.desktop"));
  // The anchored line without its anchor is named in the log, not lost silently.
  EXPECT_EQ(slurp(root_ / "c" / "CONFIG.SYS"), "DEVICE=C:\\KORVAL\\BIN\\KVNET.SYS\r\nIFS=C:\\VRL\\HPFS.IFS\r\n");
  EXPECT_THAT(log(), HasSubstr(") : Not added to C:\\CONFIG.SYS, no statement begins with 'NOSUCH=': "
                               "DEVICE=C:\\KORVAL\\BIN\\KVFS.SYS\n"));
  EXPECT_THAT(log(), HasSubstr(") : Install completed.\n"));
}

// Files that could not be copied or unpacked do not stop the installation,
// but it does not report success: the log names them, the final box counts
// them and the exit status says so.
TEST_F(LegacyPackage, FailedCopiesAndUnpacksAreReported) {
  put(root_ / "a" / "GOOD.DAT", "good");
  put(root_ / "a" / "BLOCKED.DAT", "blocked");
  put(root_ / "a" / "NODRIVE.DAT", "nodrive");
  put(root_ / "a" / "BROKEN.TAR", "this is no archive");
  put(root_ / "c" / "KORVAL" / "DATA", "a file where the target directory should be");
  put(root_ / "c" / "CONFIG.SYS", "X=1\r\n");
  put(root_ / "a" / "install.ini",
      crlf("Agent [AGENT]\n[==]\nDisk 1\n[==]\nNULL AGENT\n"
           "   CL 1 1 GOOD.DAT\n   CL 2 1 BLOCKED.DAT DATA\n   CL 3 1 NODRIVE.DAT Q:\\KORVAL\n"
           "   UP 4 1 BROKEN.TAR TOOLS\n"
           "   SF OBJECTID=<KV_FOLDER> Korvalent\n   COL Y=2\n"));
  put(root_ / "a" / "KV.RSP", crlf("Package = AGENT\nChangeConfig = 1\n"));

  const std::string named = "3 files could not be copied or unpacked: A:\\BLOCKED.DAT to C:\\KORVAL\\DATA\\BLOCKED.DAT, "
                            "A:\\NODRIVE.DAT to Q:\\KORVAL\\NODRIVE.DAT, A:\\BROKEN.TAR to C:\\KORVAL\\TOOLS\n";
  Outcome r = korvalst(kKvUnattended);
  EXPECT_EQ(r.exit_code, 8) << r.out << r.err;
  EXPECT_THAT(r.err, HasSubstr("korvalst: 3 files could not be copied or unpacked."));
  EXPECT_THAT(log(), HasSubstr(") : Unable to copy A:\\BLOCKED.DAT to C:\\KORVAL\\DATA\\BLOCKED.DAT: "));
  EXPECT_THAT(log(), HasSubstr(") : Unable to unpack A:\\BROKEN.TAR to C:\\KORVAL\\TOOLS: UNPACK.EXE ended with exit 3"));
  EXPECT_THAT(log(), HasSubstr(") : " + named));
  EXPECT_THAT(log(), HasSubstr(") : Install completed.\n"));
  // The rest of the installation went on as before.
  EXPECT_EQ(slurp(root_ / "c" / "KORVAL" / "GOOD.DAT"), "good");
  EXPECT_TRUE(fs::exists(root_ / "desktop" / "Korvalent"));
  EXPECT_EQ(slurp(root_ / "c" / "CONFIG.SYS"), "X=1\r\n\r\nY=2\r\n");

  // Interactive: the final box counts them in place of the success sentence.
  fs::remove(root_ / "c" / "INSTALL.LOG");
  // Directories and package as shown, Yes to CONFIG.SYS, OK to overwrite CONFIG.RPS.
  r = korvalst("'/S:A:\\' '/L1:C:\\INSTALL.LOG'", "\n\n\nyes\nok\n");
  EXPECT_EQ(r.exit_code, 8) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("Vastel Korvalent Install Complete!: 3 files could not be copied or unpacked.  "
                               "See the install log.  Changes were made to CONFIG.SYS."));
  EXPECT_THAT(log(), HasSubstr(") : " + named));
}

// Line mode checks the directories with the window's rules and boxes and
// asks again; the 926 question is answered from the input, and at the end of
// input nothing is created. A cancel this early logs no "Install CANCELLED!".
TEST_F(LegacyPackage, LineModeChecksTheDirectories) {
  put(root_ / "a" / "install.ini", crlf("Agent [AGENT]\n[==]\nDisk 1\n[==]\nNULL AGENT\n   MD %INSTALLTO\\BIN\n"));
  const std::string input =
      "\nQ:\\KORVAL\n"          // no drive Q
      "\nD:\\NINECHARS\n"       // nine characters on an 8.3 drive
      "B:\\\nd:\\new\\\n"       // To is made after OK; From has no script
      "ok\n"                    // the 926 question
      "\n\n"                    // From back to A:\, To as accepted
      "\n";                     // the first package
  Outcome r = korvalst("'/S:A:\\' '/L1:C:\\INSTALL.LOG'", input);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr(
      "Invalid To Directory: The drive in the To Directory field is invalid.  To Directory was changed back to "
      "C:\\KORVAL.\n"
      "Directory to Install from: A:\\\nDirectory to Install to: C:\\KORVAL\n"));
  EXPECT_THAT(r.out, HasSubstr(
      "Invalid To Directory: The To Directory field is invalid.  It has been changed back to C:\\KORVAL.\n"));
  EXPECT_THAT(r.out, HasSubstr("Directory Does Not Exist: The directory d:\\new does not exist and will be created.\n"
                               "Invalid From Directory: No valid INSTALL.INI file was found in the B:\\ directory.  "
                               "From Directory was changed back to A:\\.\n"
                               "Directory to Install from: A:\\\nDirectory to Install to: d:\\new\\\n"));
  EXPECT_TRUE(fs::is_directory(root_ / "d" / "new" / "BIN"));
  EXPECT_FALSE(fs::exists(root_ / "d" / "NINECHARS"));

  // Nobody answers the question at the end of input.
  fs::remove(root_ / "c" / "INSTALL.LOG");
  r = korvalst("'/S:A:\\' '/L1:C:\\INSTALL.LOG'", "\nD:\\OTHER\n");
  EXPECT_EQ(r.exit_code, 4) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("No answer at the end of input: D:\\OTHER was not created.\n"));
  EXPECT_FALSE(fs::exists(root_ / "d" / "OTHER"));
  EXPECT_THAT(log(), Not(HasSubstr("Install CANCELLED!")));
}

// A switch ends at the next "/": an unquoted Linux path after /R: leaves
// the switch empty. The run stays unattended and says so instead of asking
// for directories; the quoted form works.
TEST_F(LegacyPackage, ResponseFileSwitchWithSlashes) {
  put(root_ / "a" / "install.ini", crlf("Agent [AGENT]\n[==]\nDisk 1\n[==]\nNULL AGENT\n   MD %INSTALLTO\\BIN\n"));
  put(root_ / "rsp" / "kv.rsp", crlf("Package = AGENT\n"));
  const std::string path = (root_ / "rsp" / "kv.rsp").string();
  Outcome r = korvalst(quote("/R:" + path) + " '/S:A:\\' '/L1:C:\\INSTALL.LOG'", "\n\n\n");
  EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
  EXPECT_THAT(r.err, HasSubstr("/R: names no response file"));
  EXPECT_THAT(r.out, Not(HasSubstr("Directory to Install from")));
  EXPECT_THAT(log(), HasSubstr(") : Unable to find response file: \n"));
  EXPECT_FALSE(fs::exists(root_ / "c" / "KORVAL"));

  r = korvalst(quote("/R:\"" + path + "\"") + " '/S:A:\\' '/L1:C:\\INSTALL.LOG'");
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(fs::is_directory(root_ / "c" / "KORVAL" / "BIN"));
}

}  // namespace
}  // namespace zav::install
