// The installer end to end: korvalst runs in a temporary drive map with the
// line-mode front end, as an unattended installation would.
#include <archive.h>
#include <archive_entry.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "install/command_line.h"
#include "install/drive_map.h"
#include "install/install_log.h"
#include "install/installer.h"
#include "install/plain_ui.h"
#include "platform/atomic_file.h"
#include "platform/fifo_event.h"
#include "platform/lock_file.h"
#include "platform/syscalls.h"

#include "install_e2e_fixture.h"

namespace zav::install {
namespace {

using namespace e2e;  // NOLINT: the fixture and its helpers

TEST_F(InstallE2E, SamplePackageUnattended) {
  fs::path pkg = fs::path(std::getenv("ZAV_SOURCE_DIR")) / "sim" / "package";
  fs::copy(pkg / "disk1", root_ / "a", fs::copy_options::recursive);
  fs::copy(pkg / "disk2", root_ / "b", fs::copy_options::recursive);
  fs::copy_file(pkg / "drivec" / "CONFIG.SYS", root_ / "c" / "CONFIG.SYS");
  writeTar(root_ / "a" / "PROGRAMS.TAR",
           {{"BIN/SETUP.CMD", slurp(pkg / "programs" / "BIN" / "SETUP.CMD")}, {"BIN/KVNET.SYS", "driver\n"}});
  fs::create_directories(root_ / "rt" / "SEM32" / "QTLK");
  auto sem = platform::FifoEvent::open((root_ / "rt" / "SEM32" / "QTLK" / "NETIPC.SEM").string());
  ASSERT_TRUE(sem.ok()) << sem.status().message();

  Outcome r = korvalst("'/R:A:\\SAMPLE.RSP' '/S:A:\\' '/L1:C:\\INSTALL.LOG'", "B:\\\n");
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.out,
            "Setting up for Install...\n0% Done\nStopping the Korvalent Network Interface...\n"
            "Copying A:\\KORVAL.EXE to C:\\KORVAL\\BIN\n0% Done\n"
            "Copying A:\\README.TXT to C:\\KORVAL\n16% Done\n"
            "Unpacking A:\\PROGRAMS.TAR to C:\\KORVAL\n33% Done\n50% Done\n66% Done\n"
            "Insert disk 'Korvalent Program Disk 2' into drive A, or choose an alternative drive/directory.\n"
            "Copying B:\\KVAGENT.CFG to C:\\KORVAL\\DATA\n83% Done\n");
  EXPECT_TRUE(*sem->wait(std::chrono::milliseconds(0)));  // posted once
  EXPECT_FALSE(*sem->wait(std::chrono::milliseconds(0)));

  std::string l = log();
  EXPECT_THAT(l, testing::StartsWith("Install Vastel Korvalent ("));
  EXPECT_THAT(l, HasSubstr(") : Command line used was: /R:A:\\SAMPLE.RSP /S:A:\\ /L1:C:\\INSTALL.LOG\n"));
  EXPECT_THAT(l, HasSubstr(") : unknown opcode 11\n"));
  EXPECT_THAT(l, HasSubstr(") : Install completed.\n"));

  fs::path k = root_ / "c" / "KORVAL";
  for (const char* f : {"BIN/KORVAL.EXE", "README.TXT", "BIN/SETUP.CMD", "DATA/KVAGENT.CFG", "UNPACK.EXE", "SAMPLE.RSP"})
    EXPECT_TRUE(fs::exists(k / f)) << f;
  EXPECT_FALSE(fs::exists(k / "DATA" / "KVHELP.TXT"));  // option HELP not chosen
  EXPECT_EQ(slurp(k / "DATA" / "COMMANDS.LOG"),
            "RN2 /R:/R:A:\\SAMPLE.RSP /S:A:\\ /L1:C:\\INSTALL.LOG\n"
            "RN /R:/R:A:\\SAMPLE.RSP /S:A:\\ /L1:C:\\INSTALL.LOG\n");
  EXPECT_THAT(slurp(root_ / "desktop" / "Vastel Korvalent" / "KV_MAIN.desktop"),
              HasSubstr("Exec=" + (k / "BIN" / "KORVAL.EXE").string() + "\n"));
  EXPECT_TRUE(fs::exists(root_ / "desktop" / "Startup" / "KV_START.desktop"));
  EXPECT_EQ(slurp(root_ / "c" / "CONFIG.RPS"), slurp(pkg / "drivec" / "CONFIG.SYS"));
  EXPECT_EQ(slurp(root_ / "c" / "CONFIG.SYS"),
            "DEVICE=C:\\KORVAL\\BIN\\KVFS.SYS\nIFS=C:\\VRL\\HPFS.IFS /CACHE:2048\n"
            "LIBPATH=.;C:\\VRL\\DLL;C:\\KORVAL\\DLL;\nSET PATH=C:\\VRL;C:\\VRL\\SYSTEM;C:\\KORVAL\\BIN;\n"
            "SET DPATH=C:\\VRL;\nREM SET KVOLD=C:\\OLD\nDEVICE=C:\\KORVAL\\BIN\\KVNET.SYS\n"
            "RUN=C:\\VRL\\PXLDISP.EXE 3\nRUN=C:\\KORVAL\\BIN\\KVD.EXE\nBASEDEV=IBM1FLPY.ADD\n\n"
            "RUN=C:\\KORVAL\\BIN\\KVALERT.EXE\n");
  EXPECT_EQ(slurp(root_ / "resp.log"), "");  // the response files had no problem
}

// Each phase finds what the earlier ones left: commands see the files and
// desktop objects, and CONFIG.SYS is changed last.
TEST_F(InstallE2E, FixedOrderAndCommandTexts) {
  put(root_ / "a" / "CHECK.SH",
      "#!/bin/sh\nd=$(dirname \"$0\")\n{ echo \"args: $*\"; "
      "[ -f \"$d/DATA/X.DAT\" ] && echo file; [ -d \"$d/MADE\" ] && echo dir; "
      "[ -f \"" + (root_ / "desktop" / "P.desktop").string() + "\" ] && echo object; "
      "[ -f \"" + (root_ / "c" / "CONFIG.RPS").string() + "\" ] || echo config-not-yet; } >> \"$d/ORDER.LOG\"\n",
      true);
  put(root_ / "a" / "X.DAT", "x");
  put(root_ / "c" / "CONFIG.SYS", "X=1\n");
  script("Disk\n",
         "   MD %INSTALLTO\\MADE\n   MD %INSTALLTO\\DATA\n   CL 1 1 CHECK.SH\n   CL 1 1 X.DAT %INSTALLTO\\DATA\n"
         "   SO OBJECTID=<P>;EXENAME=%INSTALLTO\\CHECK.SH <WP_DESKTOP> Program\n"
         "   RN %s\\CHECK.SH rn [%s] 100% %d %%s\n   RN2 CHECK.SH rn2 [%s] %n\n   COL Y=2\n");
  response("ChangeConfig = T\n");
  Outcome r = korvalst(kUnattended);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  std::string order = slurp(root_ / "c" / "KORVAL" / "ORDER.LOG");
  EXPECT_EQ(order,
            "args: rn2 [/R:/R:A:\\R.RSP /S:A:\\ /L1:C:\\INSTALL.LOG] %n\nfile\ndir\nobject\nconfig-not-yet\n"
            "args: rn [/R:/R:A:\\R.RSP /S:A:\\ /L1:C:\\INSTALL.LOG] 100% %d %s\nfile\ndir\nobject\nconfig-not-yet\n");
  EXPECT_EQ(slurp(root_ / "c" / "CONFIG.SYS"), "X=1\n\nY=2\n");
}

TEST_F(InstallE2E, DiskettePromptAnsweredWithAnotherDirectoryThenCancelled) {
  put(root_ / "b" / "DISK2" / "TWO.DAT", "two");
  put(root_ / "c" / "CONFIG.SYS", "X=1\n");
  script("First\nSecond\n",
         "   CL 1 2 TWO.DAT\n   CL 1 2 THREE.DAT\n   SF OBJECTID=<F> Folder\n   RN X.EXE\n   COL Y=2\n");
  response("ChangeConfig = 1\n");
  // The first prompt is answered with B:\DISK2 (a "\" is added); the second
  // (THREE.DAT is nowhere) gets end of input: cancel.
  Outcome r = korvalst(kUnattended, "B:\\DISK2\n");
  EXPECT_EQ(r.exit_code, 4) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("Insert disk 'Second' into drive A, or choose an alternative drive/directory.\n"
                               "Copying B:\\DISK2\\TWO.DAT to C:\\KORVAL\n0% Done\n"
                               "Insert disk 'Second' into drive A"));
  EXPECT_EQ(slurp(root_ / "c" / "KORVAL" / "TWO.DAT"), "two");
  EXPECT_THAT(log(), HasSubstr(") : Install CANCELLED!\n"));
  EXPECT_FALSE(fs::exists(root_ / "desktop" / "Folder"));
  EXPECT_EQ(slurp(root_ / "c" / "CONFIG.SYS"), "X=1\n");
  EXPECT_FALSE(fs::exists(root_ / "c" / "CONFIG.RPS"));
}

TEST_F(InstallE2E, DiskettesBeyondTheLabelsAndSkippedEntries) {
  put(root_ / "a" / "ONE.DAT", "1");
  put(root_ / "a" / "THREE.DAT", "3");
  script("Only\nTwo\n", "   CL 1 1 ONE.DAT\n   NCL 2 1 NOTHING\n   CCL 3 1 MISSING.DAT\n   CL 4 3 THREE.DAT\n");
  response();
  Outcome r = korvalst(kUnattended);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("Copying A:\\ONE.DAT to C:\\KORVAL\n0% Done\n25% Done\n50% Done\n"));
  EXPECT_THAT(r.out, Not(HasSubstr("Insert disk")));
  EXPECT_THAT(r.out, Not(HasSubstr("75% Done")));  // diskette 3 has no label
  EXPECT_FALSE(fs::exists(root_ / "c" / "KORVAL" / "THREE.DAT"));
}

TEST_F(InstallE2E, DiskFullAtACopyLeavesNoPartialFile) {
  drives_ += "";
  drives_ = "A=" + (root_ / "a").string() + ",C=" + (root_ / "c").string() + ":free=40";
  put(root_ / "a" / "SMALL.DAT", std::string(1000, 's'));
  put(root_ / "a" / "BIG.DAT", std::string(64 * 1024, 'b'));
  put(root_ / "c" / "CONFIG.SYS", "X=1\n");
  script("Disk\n", "   CL 1 1 SMALL.DAT\n   CL 1 1 BIG.DAT\n   SF OBJECTID=<F> Folder\n   COL Y=2\n");
  response("ChangeConfig = 1\n");
  Outcome r = korvalst(kUnattended);
  EXPECT_EQ(r.exit_code, 7) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("Disk full: The disk to which Vastel Korvalent is being installed is full."));
  EXPECT_TRUE(fs::exists(root_ / "c" / "KORVAL" / "SMALL.DAT"));
  EXPECT_FALSE(fs::exists(root_ / "c" / "KORVAL" / "BIG.DAT"));
  for (const auto& e : fs::directory_iterator(root_ / "c" / "KORVAL"))
    EXPECT_THAT(e.path().filename().string(), Not(HasSubstr(".~zavtmp.")));
  EXPECT_THAT(log(), HasSubstr("Unable to copy A:\\BIG.DAT to C:\\KORVAL\\BIG.DAT: "));
  EXPECT_THAT(log(), HasSubstr(") : Install CANCELLED!\n"));
  EXPECT_EQ(slurp(root_ / "c" / "CONFIG.SYS"), "X=1\n");
  EXPECT_FALSE(fs::exists(root_ / "desktop" / "Folder"));
}

TEST_F(InstallE2E, UnpackerFullDiskAndRefusedMembers) {
  // Room for UNPACK.EXE and 100 sectors more.
  const auto sectors = fs::file_size(root_ / "a" / "UNPACK.EXE") / 512 + 101;
  drives_ = "A=" + (root_ / "a").string() + ",C=" + (root_ / "c").string() + ":free=" + std::to_string(sectors);
  writeTar(root_ / "a" / "OK.TAR", {{"good/file.txt", "fine"}, {"../escape.txt", "no"}, {"/abs.txt", "no"},
                                    {"link", "->../../outside"}, {"link/through.txt", "no"}});
  writeTar(root_ / "a" / "BIG.TAR", {{"big.bin", std::string(200 * 1024, 'x')}});
  script("Disk\n", "   UP 1 1 OK.TAR\n   UP 1 1 BIG.TAR\n");
  response();
  Outcome r = korvalst(kUnattended);
  EXPECT_EQ(r.exit_code, 7) << r.out << r.err;
  EXPECT_EQ(slurp(root_ / "c" / "KORVAL" / "good" / "file.txt"), "fine");
  EXPECT_FALSE(fs::exists(root_ / "c" / "escape.txt"));
  EXPECT_FALSE(fs::is_symlink(root_ / "c" / "KORVAL" / "link"));
  EXPECT_FALSE(fs::exists(root_ / "outside"));
  EXPECT_FALSE(fs::exists(root_ / "c" / "KORVAL" / "big.bin"));
  EXPECT_THAT(log(), HasSubstr("Unable to unpack A:\\OK.TAR to C:\\KORVAL: UNPACK.EXE ended with exit 5"));
  EXPECT_THAT(log(), HasSubstr("Unable to unpack A:\\BIG.TAR to C:\\KORVAL: UNPACK.EXE ended with exit 2"));
}

TEST_F(InstallE2E, DiskFullAtTheConfigRewriteKeepsConfigSys) {
  // CONFIG.SYS on C: (3 sectors free): the backup (2 sectors) fits, the
  // longer new file does not. The changes then go to CONFIG.NEW on D:.
  drives_ = "A=" + (root_ / "a").string() + ",C=" + (root_ / "c").string() + ":free=3,D=" + (root_ / "d").string();
  std::string old_config = std::string(900, 'R') + "\n";
  put(root_ / "c" / "CONFIG.SYS", old_config);
  script("Disk\n", "   COL SET LONG=" + std::string(370, 'L') + "\n");
  response("ChangeConfig = 1\n");
  Outcome r = korvalst(kUnattended + std::string(" /T:D"));
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(slurp(root_ / "c" / "CONFIG.SYS"), old_config);
  EXPECT_EQ(slurp(root_ / "d" / "KORVAL" / "CONFIG.NEW"), "SET LONG=" + std::string(370, 'L') + "\n");
  EXPECT_THAT(log(), HasSubstr("Unable to write C:\\CONFIG.SYS: "));
  for (const auto& e : fs::directory_iterator(root_ / "c"))
    EXPECT_THAT(e.path().filename().string(), Not(HasSubstr(".~zavtmp.")));
}

// /TU: names the directory of the CONFIG.SYS to change, written the way a
// user types it (lower-case switch, no trailing "\\"): D:'s file is backed up
// and rewritten, the boot drive's is left alone.
TEST_F(InstallE2E, ConfigDirectoryFromTheCommandLine) {
  put(root_ / "c" / "CONFIG.SYS", "REM boot drive\r\n");
  put(root_ / "d" / "CONFIG.SYS", "REM other\r\nSET PATH=D:\\OS;\r\n");
  script("Disk\n", "   COL PATH=C:\\KORVAL\\BIN;\n   COL RUN=C:\\KORVAL\\BIN\\KVD.EXE\n");
  response("ChangeConfig = T\n");
  Outcome r = korvalst(kUnattended + std::string(" /tu:D:"));
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(slurp(root_ / "d" / "CONFIG.SYS"),
            "REM other\r\nSET PATH=D:\\OS;C:\\KORVAL\\BIN;\r\n\r\nRUN=C:\\KORVAL\\BIN\\KVD.EXE\r\n")
      << "the file's own line ends for the lines added";
  EXPECT_EQ(slurp(root_ / "d" / "CONFIG.RPS"), "REM other\r\nSET PATH=D:\\OS;\r\n");
  EXPECT_EQ(slurp(root_ / "c" / "CONFIG.SYS"), "REM boot drive\r\n");
  EXPECT_FALSE(fs::exists(root_ / "c" / "CONFIG.RPS"));
  EXPECT_THAT(log(), HasSubstr(") : Command line used was: /R:A:\\R.RSP /S:A:\\ /L1:C:\\INSTALL.LOG /tu:D:\n"));
}

// A CONFIG.RPS from an earlier installation: an unattended run overwrites it
// without asking; an interactive one asks, and Cancel sends the changes to
// CONFIG.NEW; a backup that cannot be written does the same, with a log line.
TEST_F(InstallE2E, ConfigRpsAlreadyPresent) {
  const std::string old_config = "X=1\r\n";
  const std::string old_backup = "FROM AN EARLIER INSTALL\r\n";
  const std::string question =
      "Overwrite CONFIG.RPS: File C:\\CONFIG.RPS already exists.  Select [Ok] to overwrite it, [Cancel] to save "
      "the changes to the file CONFIG.NEW in the C:\\KORVAL directory instead.\n";
  const std::string interactive = "'/S:A:\\' '/L1:C:\\INSTALL.LOG'";
  // Interactive answers: from and to directories as shown, OK to making the
  // install-to directory, the first package, Yes to the change, then the
  // answer to the overwrite question.
  struct Row {
    std::string args, input, drive_c;  // drive_c: C:'s options in the drive map
    bool asked;
    std::string config, backup, config_new, logged;
    const char* why;
  } rows[] = {
      {kUnattended, "", "", false, old_config + "\r\nY=2\r\n", old_config, "(absent)", "",
       "unattended: overwritten without a question"},
      {interactive, "\n\n\n\nyes\nok\n", "", true, old_config + "\r\nY=2\r\n", old_config, "(absent)", "",
       "OK: overwritten"},
      {interactive, "\n\n\n\nyes\ncancel\n", "", true, old_config, old_backup, "Y=2\n", "",
       "Cancel: CONFIG.NEW, both files left as they were"},
      {kUnattended + std::string(" /T:D"), "", ":free=0", false, old_config, old_backup, "Y=2\n",
       ") : Unable to back up C:\\CONFIG.SYS to C:\\CONFIG.RPS: ",
       "no room on C: for the backup: CONFIG.NEW in the install-to directory on D:"},
  };
  for (const Row& row : rows) {
    for (const char* d : {"c", "d"}) fs::remove_all(root_ / d);
    put(root_ / "c" / "CONFIG.SYS", old_config);
    put(root_ / "c" / "CONFIG.RPS", old_backup);
    fs::create_directories(root_ / "d");
    const std::string base = drives_;
    drives_ = "A=" + (root_ / "a").string() + ",C=" + (root_ / "c").string() + row.drive_c + ",D=" +
              (root_ / "d").string();
    script("Disk\n", "   COL Y=2\n");
    response("ChangeConfig = 1\n");
    Outcome r = korvalst(row.args, row.input);
    drives_ = base;
    EXPECT_EQ(r.exit_code, 0) << row.why << "\n" << r.out << r.err;
    EXPECT_EQ(r.out.find(question) != std::string::npos, row.asked) << row.why << "\n" << r.out;
    auto bytes = [](const fs::path& p) { return fs::exists(p) ? slurp(p) : std::string("(absent)"); };
    EXPECT_EQ(bytes(root_ / "c" / "CONFIG.SYS"), row.config) << row.why;
    EXPECT_EQ(bytes(root_ / "c" / "CONFIG.RPS"), row.backup) << row.why;
    const char* install_to = row.args.find("/T:D") != std::string::npos ? "d" : "c";
    EXPECT_EQ(bytes(root_ / install_to / "KORVAL" / "CONFIG.NEW"), row.config_new) << row.why;
    if (!row.logged.empty()) {
      EXPECT_THAT(log(), HasSubstr(row.logged)) << row.why;
    }
  }
}

TEST_F(InstallE2E, ConfigNewWhenChangesAreNotAccepted) {
  put(root_ / "c" / "CONFIG.SYS", "X=1\n");
  script("Disk\n", "   COLB X= BEFORE=1\n   COL MID=1\n   COLA X= AFTER=1\n   COLR X=*\n");
  response("ChangeConfig = Yes\n");  // not T or 1: not accepted
  ASSERT_EQ(korvalst(kUnattended).exit_code, 0);
  ASSERT_EQ(korvalst(kUnattended).exit_code, 0);  // appended again
  const std::string once = "REM Insert before 'X=' statement\nBEFORE=1\nMID=1\nREM Insert after 'X=' statement\nAFTER=1\n";
  EXPECT_EQ(slurp(root_ / "c" / "KORVAL" / "CONFIG.NEW"), once + once);
  EXPECT_EQ(slurp(root_ / "c" / "CONFIG.SYS"), "X=1\n");
}

TEST_F(InstallE2E, ExitStatuses) {
  script("Disk\n", "");
  // No response file.
  Outcome r = korvalst("'/R:A:\\NONE.RSP' '/S:A:\\' '/L1:C:\\INSTALL.LOG'");
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_THAT(log(), HasSubstr(") : Unable to find response file: A:\\NONE.RSP\n"));
  EXPECT_THAT(slurp(root_ / "resp.log"), HasSubstr("Message file respfile.msg not found"));
  // No script.
  response();
  fs::remove(root_ / "a" / "install.ini");
  r = korvalst(kUnattended);
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_THAT(log(), HasSubstr(") : Unable to find valid .INI file: A:\\install.ini\n"));
  EXPECT_THAT(r.out, HasSubstr("Install Vastel Korvalent: Unable to open install script.  Program will abort.\n"));
  // Another installer runs.
  script("Disk\n", "");
  fs::create_directories(root_ / "rt" / "SEM32" / "KORVAL");
  {
    auto lock = platform::LockFile::create((root_ / "rt" / "SEM32" / "KORVAL" / "INSTALL.SEM").string());
    ASSERT_TRUE(lock.ok());
    ASSERT_TRUE(*lock->tryLock());
    EXPECT_EQ(korvalst(kUnattended).exit_code, 3);
  }
  // The install-to directory cannot be made (no drive Q).
  r = korvalst(kUnattended + std::string(" /T:Q"));
  EXPECT_EQ(r.exit_code, 5);
  EXPECT_THAT(log(), HasSubstr(") : Unable to create or change to directory: Q:\\KORVAL\n"));
  // Both scripts: instnew.ini wins.
  put(root_ / "a" / "instnew.ini", "Product [P]\n[==]\nDisk\n[==]\nNULL P\n   MD %INSTALLTO\\NEW\n");
  EXPECT_EQ(korvalst(kUnattended).exit_code, 0);
  EXPECT_TRUE(fs::is_directory(root_ / "c" / "KORVAL" / "NEW"));
  EXPECT_EQ(korvalst("--help").exit_code, 0);
}

// A termination signal cancels like the Cancel button: here during the
// 5-second wait after the network interface's semaphore was posted.
TEST_F(InstallE2E, TerminationSignalCancels) {
  put(root_ / "a" / "X.DAT", "x");
  script("Disk\n", "   CL 1 1 X.DAT\n   SF OBJECTID=<F> Folder\n");
  response();
  fs::create_directories(root_ / "rt" / "SEM32" / "QTLK");
  auto sem = platform::FifoEvent::open((root_ / "rt" / "SEM32" / "QTLK" / "NETIPC.SEM").string());
  ASSERT_TRUE(sem.ok());
  put(root_ / "stdin", "");
  pid_t pid = fork();
  if (pid == 0) {
    std::string cmd = "cd " + quote(root_.string()) + " && exec env " + env() + "ZAV_TIME_SCALE=1 " +
                      quote(bin_ + "/korvalst") + " " + kUnattended + " < stdin > stdout 2>&1";
    execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_TRUE(*sem->wait(std::chrono::milliseconds(20000)));  // posted: the copy thread now waits
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 4) << slurp(root_ / "stdout");
  EXPECT_THAT(log(), HasSubstr(") : Install CANCELLED!\n"));
  EXPECT_FALSE(fs::exists(root_ / "c" / "KORVAL" / "X.DAT"));
  EXPECT_FALSE(fs::exists(root_ / "desktop" / "Folder"));
}

// Where a kill lands in KillAtFixedPointsLeavesWholeFilesOnly: right before
// or right after the rename that gives a file its final name.
enum class KillPoint { kBeforeRename, kAfterRename };

// The installation of the test's script, run by the same engine korvalst
// runs, in a child process whose system-call table kills it (SIGKILL) at
// `point` of the rename to a file named `name`. Returns the wait status.
int installKilledAt(const fs::path& root, const std::string& bin, const std::string& drives, const std::string& name,
                    KillPoint point) {
  const pid_t pid = fork();
  if (pid != 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
  }
  // The child: nothing here may report through the test framework.
  setenv("ZAV_DRIVES", drives.c_str(), 1);
  setenv("ZAV_RUNTIME_DIR", (root / "rt").c_str(), 1);
  setenv("ZAV_TIME_SCALE", "1000", 1);
  setenv("LOG_FILE", (root / "resp.log").c_str(), 1);
  if (chdir(root.c_str()) != 0) _exit(120);
  platform::SysCalls table = platform::realSysCalls();
  table.rename = [name, point, real = table.rename](const char* from, const char* to) {
    const bool hit = fs::path(to).filename() == name;
    if (hit && point == KillPoint::kBeforeRename) raise(SIGKILL);
    const int rc = real(from, to);
    if (hit) raise(SIGKILL);
    return rc;
  };
  platform::ScopedSysCalls killing(table);
  auto map = DriveMap::fromEnvironment();
  if (!map.ok()) _exit(121);
  InstallerSettings settings;
  settings.desktop_dir = (root / "desktop").string();
  settings.comspec = bin + "/zavcmd";
  settings.start_dir = root.string();
  InstallLog log((root / "c" / "INSTALL.LOG").string());
  std::istringstream in;
  std::ostringstream out;
  PlainUi ui(in, out);
  Installer installer(parseCommandLine({"/R:A:\\R.RSP", "/S:A:\\", "/L1:C:\\INSTALL.LOG"}), settings, *map, ui, log);
  _exit(exitCodeOf(installer.run()));
}

// The temporaries beside `target`, with their contents.
std::vector<std::string> temporariesOf(const fs::path& target) {
  std::vector<std::string> found;
  if (!fs::is_directory(target.parent_path())) return found;
  for (const auto& e : fs::directory_iterator(target.parent_path())) {
    if (e.path().string().rfind(platform::tempPrefix(target.string()), 0) == 0) found.push_back(slurp(e.path()));
  }
  return found;
}

// kill -9 right before and right after each rename that gives the copied
// file, the backup and CONFIG.SYS their final names: a final name holds
// either nothing (or the old file) or the whole new file, never a part, and
// the whole new text waits in its temporary until the rename.
TEST_F(InstallE2E, KillAtFixedPointsLeavesWholeFilesOnly) {
  std::string big;
  for (int i = 0; big.size() < (4u << 20); ++i) big += "block " + std::to_string(i) + std::string(500, 'z') + "\n";
  put(root_ / "a" / "BIG.DAT", big);
  std::string old_config;
  for (int i = 0; i < 5000; ++i) old_config += "SET V" + std::to_string(i) + "=" + std::string(40, 'v') + "\n";
  const std::string new_config = old_config + "\nPATH=C:\\K;\nNEW=1\n";
  script("Disk\n", "   CL 1 1 BIG.DAT\n   COL PATH=C:\\K;\n   COL NEW=1\n");
  response("ChangeConfig = 1\n");
  const fs::path copied = root_ / "c" / "KORVAL" / "BIG.DAT";
  const fs::path config = root_ / "c" / "CONFIG.SYS";
  const fs::path backup = root_ / "c" / "CONFIG.RPS";
  const char* const kAbsent = "(absent)";
  auto bytes = [&](const fs::path& p) { return fs::exists(p) ? slurp(p) : std::string(kAbsent); };
  struct Row {
    const char* name;
    KillPoint point;
    std::string copied, backup, config;  // what each final name holds afterwards
    std::string temporary;               // the one temporary the kill left, or "" for none
    const char* why;
  } rows[] = {
      {"BIG.DAT", KillPoint::kBeforeRename, kAbsent, kAbsent, old_config, big, "the copy is whole but not yet named"},
      {"BIG.DAT", KillPoint::kAfterRename, big, kAbsent, old_config, "", "the copy named, CONFIG.SYS not yet changed"},
      {"CONFIG.RPS", KillPoint::kBeforeRename, big, kAbsent, old_config, old_config, "the backup not yet named"},
      {"CONFIG.RPS", KillPoint::kAfterRename, big, old_config, old_config, "", "backed up, CONFIG.SYS still old"},
      {"CONFIG.SYS", KillPoint::kBeforeRename, big, old_config, old_config, new_config, "the new text waits whole"},
      {"CONFIG.SYS", KillPoint::kAfterRename, big, old_config, new_config, "", "CONFIG.SYS changed"},
  };
  for (const Row& row : rows) {
    fs::remove_all(root_ / "c");
    put(config, old_config);
    const int status = installKilledAt(root_, bin_, drives_, row.name, row.point);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << row.why << ": the kill point was never reached (status " << status << ")";
    EXPECT_EQ(bytes(copied), row.copied) << row.why;
    EXPECT_EQ(bytes(backup), row.backup) << row.why;
    EXPECT_EQ(bytes(config), row.config) << row.why;
    const fs::path target = root_ / "c" / (std::string(row.name) == "BIG.DAT" ? "KORVAL" : "") / row.name;
    const std::vector<std::string> temporaries = temporariesOf(target);
    if (row.temporary.empty()) {
      EXPECT_TRUE(temporaries.empty()) << row.why;
    } else {
      EXPECT_EQ(temporaries, std::vector<std::string>{row.temporary}) << row.why;
    }
    // Whatever name the kill landed at, a final name never holds a partial file.
    if (fs::exists(copied)) {
      EXPECT_EQ(fs::file_size(copied), big.size()) << row.why;
    }
  }
  // A complete run afterwards cleans what the killed ones left.
  put(config, old_config);
  const pid_t gone = fork();  // the killed run's process id: one that has ended
  if (gone == 0) _exit(0);
  waitpid(gone, nullptr, 0);
  put(platform::tempPrefix(copied.string()) + std::to_string(gone) + ".0", "left by a killed run");
  ASSERT_EQ(korvalst(kUnattended).exit_code, 0);
  for (const fs::path& dir : {root_ / "c", root_ / "c" / "KORVAL"}) {
    for (const auto& e : fs::directory_iterator(dir))
      EXPECT_THAT(e.path().filename().string(), Not(HasSubstr(".~zavtmp."))) << dir;
  }
  EXPECT_EQ(slurp(copied), big);
  EXPECT_EQ(slurp(config), new_config);
}

}  // namespace
}  // namespace zav::install
