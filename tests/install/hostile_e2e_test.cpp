// The installer against what a careless operator or an attacker puts in its
// way: FIFOs and devices where files are expected, a termination signal at a
// prompt, a full disk at the CONFIG.SYS rewrite, a drive that does not exist,
// a second installer on the same drives, archives with escaping links, and
// user files that look like temporaries.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "install_e2e_fixture.h"
#include "platform/lock_file.h"

namespace zav::install {
namespace {

using namespace e2e;  // NOLINT: the fixture and its helpers

TEST_F(InstallE2E, FifosAndDevicesNeverHangOrExhaustTheInstaller) {
  // A diskette file that is a FIFO: refused as not a file, the run goes on.
  ASSERT_EQ(0, mkfifo((root_ / "a" / "X.DAT").c_str(), 0600));
  put(root_ / "a" / "Y.DAT", "y");
  script("Disk\n", "   CL 1 1 X.DAT\n   CL 1 1 Y.DAT\n");
  // A response file that includes a FIFO and /dev/zero.
  ASSERT_EQ(0, mkfifo((root_ / "a" / "INC.RSP").c_str(), 0600));
  response("include = INC.RSP\ninclude = /dev/zero\n");
  Outcome r = korvalst(kUnattended);
  EXPECT_NE(r.exit_code, 137) << "killed after hanging";
  EXPECT_THAT(log(), HasSubstr("Unable to copy A:\\X.DAT to C:\\KORVAL\\X.DAT: "));
  EXPECT_THAT(log(), HasSubstr("not a regular file"));
  EXPECT_EQ(slurp(root_ / "c" / "KORVAL" / "Y.DAT"), "y");
  // The response file itself a FIFO: it cannot be opened.
  ASSERT_EQ(0, mkfifo((root_ / "a" / "FIFO.RSP").c_str(), 0600));
  r = korvalst("'/R:A:\\FIFO.RSP' '/S:A:\\' '/L1:C:\\INSTALL.LOG'");
  EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
  EXPECT_THAT(log(), HasSubstr("Unable to find response file: A:\\FIFO.RSP\n"));
  // An install script that is a device.
  fs::remove(root_ / "a" / "install.ini");
  fs::create_symlink("/dev/zero", root_ / "a" / "install.ini");
  r = korvalst(kUnattended);
  EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
}

// At a line-mode diskette prompt the installer reads its input; a
// termination signal still ends it, as cancelled, and frees the lock.
TEST_F(InstallE2E, TerminationSignalAtAPromptCancelsAndFreesTheLock) {
  script("Disk\n", "   CL 1 1 MISSING.DAT\n");
  response();
  int input[2];
  ASSERT_EQ(0, pipe(input));
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(input[0], 0);
    close(input[1]);
    std::string cmd = "cd " + quote(root_.string()) + " && exec env " + env() + quote(bin_ + "/korvalst") +
                      " " + kUnattended + " > stdout 2>&1";
    execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(input[0]);
  // The prompt is out: the installer waits for a line that never comes.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (slurp(root_ / "stdout").find("Insert disk") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_THAT(slurp(root_ / "stdout"), HasSubstr("Insert disk"));
  kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  close(input[1]);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 4) << slurp(root_ / "stdout");
  EXPECT_THAT(log(), HasSubstr(") : Install CANCELLED!\n"));
  auto lock = platform::LockFile::open((root_ / "rt" / "SEM32" / "KORVAL" / "INSTALL.SEM").string());
  ASSERT_TRUE(lock.ok()) << lock.status().message();
  EXPECT_TRUE(*lock->tryLock()) << "the install lock was released";
}

TEST_F(InstallE2E, ConfigChangesSavedNowhereOnAFullDiskFailTheRun) {
  // C: holds CONFIG.SYS and the install-to directory; after the backup
  // (2 sectors) one sector is left, too little for CONFIG.SYS or CONFIG.NEW.
  drives_ = "A=" + (root_ / "a").string() + ",C=" + (root_ / "c").string() + ":free=3";
  fs::remove(root_ / "a" / "UNPACK.EXE");
  const std::string old_config = std::string(900, 'R') + "\n";
  put(root_ / "c" / "CONFIG.SYS", old_config);
  script("Disk\n", "   COL SET A=" + std::string(370, 'A') + "\n   COL SET B=" + std::string(370, 'B') + "\n");
  response("ChangeConfig = 1\n");
  Outcome r = korvalst(kUnattended);
  EXPECT_EQ(r.exit_code, 7) << r.out << r.err;
  EXPECT_EQ(slurp(root_ / "c" / "CONFIG.SYS"), old_config);
  EXPECT_FALSE(fs::exists(root_ / "c" / "KORVAL" / "CONFIG.NEW"));
  const char* said = "The changes to CONFIG.SYS could be saved neither in CONFIG.SYS nor in CONFIG.NEW: ";
  EXPECT_THAT(r.out, HasSubstr(std::string("Change CONFIG.SYS: ") + said));
  EXPECT_THAT(log(), HasSubstr(said));
  EXPECT_THAT(log(), Not(HasSubstr("Install completed.")));
  // Interactive, the final box says it too (no CONFIG.RPS to ask about).
  fs::remove(root_ / "c" / "CONFIG.RPS");
  r = korvalst("'/S:A:\\' '/L1:C:\\INSTALL.LOG'", "\n\n1\ny\n");
  EXPECT_EQ(r.exit_code, 7) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr(std::string("Vastel Korvalent Install Complete!: ") + said));
}

TEST_F(InstallE2E, InstallToOnADriveOfTheMapOnly) {
  put(root_ / "c" / "CONFIG.SYS", "X=1\n");
  script("Disk\n", "   COL SET K=%INSTALLTO\n");
  response("InstallTo = Z:\\NODRIVE\nChangeConfig = 1\n");
  Outcome r = korvalst(kUnattended);
  EXPECT_EQ(r.exit_code, 6) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("Invalid To Directory: The drive in the To Directory field is invalid.  "
                               "To Directory was changed back to C:\\KORVAL."));
  EXPECT_THAT(log(), HasSubstr(") : Unable to create or change to directory: Z:\\NODRIVE\n"));
  EXPECT_EQ(slurp(root_ / "c" / "CONFIG.SYS"), "X=1\n");
  for (const auto& e : fs::recursive_directory_iterator(root_ / "c"))
    EXPECT_EQ(e.path().filename().string().find(':'), std::string::npos) << e.path();
  // A drive of the map, written with the value, is where it goes.
  response("InstallTo = d:\\PROD\nChangeConfig = 1\n");
  r = korvalst(kUnattended);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(fs::is_directory(root_ / "d" / "PROD"));
  EXPECT_THAT(slurp(root_ / "c" / "CONFIG.SYS"), HasSubstr("SET K=D:\\PROD\n"));
}

TEST_F(InstallE2E, AnotherInstallerOnTheSameDriveKeepsThisOneOut) {
  // The other one runs with a runtime directory of its own: only the
  // drive's lock is shared.
  put(root_ / "a" / "X.DAT", "x");
  script("Disk\n", "   CL 1 1 X.DAT\n");
  response();
  {
    auto other = platform::LockFile::openDirectory((root_ / "c").string());
    ASSERT_TRUE(other.ok()) << other.status().message();
    ASSERT_TRUE(*other->tryLock());
    Outcome r = korvalst(kUnattended);
    EXPECT_EQ(r.exit_code, 3) << r.out << r.err;
    EXPECT_THAT(r.err, HasSubstr("another installation is running on drive C:"));
    EXPECT_FALSE(fs::exists(root_ / "c" / "KORVAL" / "X.DAT"));
  }
  EXPECT_EQ(korvalst(kUnattended).exit_code, 0) << "free again once the other one ends";
}

TEST_F(InstallE2E, UserFilesNamedLikeTemporariesSurviveAnInstall) {
  const pid_t gone = [] {
    pid_t p = fork();
    if (p == 0) _exit(0);
    waitpid(p, nullptr, 0);
    return p;
  }();
  const std::string dead = ".~zavtmp." + std::to_string(gone) + ".0";
  const std::string live = ".~zavtmp." + std::to_string(getpid()) + ".0";  // another installer's
  put(root_ / "a" / "X.DAT", "x");
  put(root_ / "c" / "CONFIG.SYS", "X=1\n");
  script("Disk\n", "   CL 1 1 X.DAT\n   CL 1 1 X.DAT C:\\KORVAL\\DATA\n   COL Y=2\n");
  response("ChangeConfig = 1\n");
  std::vector<fs::path> kept, removed;
  for (const fs::path& dir : {root_ / "c", root_ / "c" / "KORVAL", root_ / "c" / "KORVAL" / "DATA"}) {
    for (const char* name : {"X.~tmp", "NOTES.~tmp123.4", "REPORT.~tmp.TXT"}) kept.push_back(dir / name);
    kept.push_back(dir / ("X.DAT" + live));
    removed.push_back(dir / ("X.DAT" + dead));
  }
  for (const fs::path& p : kept) put(p, "the user's");
  for (const fs::path& p : removed) put(p, "half");
  Outcome r = korvalst(kUnattended);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  for (const fs::path& p : kept) EXPECT_EQ(slurp(p), "the user's") << p;
  for (const fs::path& p : removed) EXPECT_FALSE(fs::exists(p)) << p;
}

// Drive C: a small tmpfs (in a mount namespace of a child process, which runs
// the installer and keeps what it saw beside the drive). The archive's new
// file does not fit: the old one stays whole and the run is a full disk.
TEST_F(InstallE2E, UnpackOnAFullFileSystemKeepsTheOldFileAndFailsTheRun) {
  writeTar(root_ / "a" / "BIG.TAR", {{"BIG.BIN", std::string(3u << 20, 'n')}});
  script("Disk\n", "   UP 1 1 BIG.TAR\n");
  response();
  const auto room = fs::file_size(root_ / "a" / "UNPACK.EXE") + (512u << 10);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const std::string options = "size=" + std::to_string(room);
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", (root_ / "c").c_str(), "tmpfs", 0, options.c_str()) != 0)
      _exit(77);
    put(root_ / "c" / "KORVAL" / "BIG.BIN", "old");
    Outcome r = korvalst(kUnattended);
    std::string names;
    for (const auto& e : fs::directory_iterator(root_ / "c" / "KORVAL")) names += e.path().filename().string() + "\n";
    put(root_ / "seen" / "out", r.out);
    put(root_ / "seen" / "log", log());
    put(root_ / "seen" / "BIG.BIN", slurp(root_ / "c" / "KORVAL" / "BIG.BIN"));
    put(root_ / "seen" / "names", names);
    _exit(r.exit_code);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no right to mount a tmpfs here";
  EXPECT_EQ(WEXITSTATUS(status), 7) << slurp(root_ / "seen" / "out");
  EXPECT_EQ(slurp(root_ / "seen" / "BIG.BIN"), "old");
  EXPECT_THAT(slurp(root_ / "seen" / "names"), Not(HasSubstr(".~zavtmp.")));
  EXPECT_THAT(slurp(root_ / "seen" / "log"),
              HasSubstr("Unable to unpack A:\\BIG.TAR to C:\\KORVAL: UNPACK.EXE ended with exit 2"));
  EXPECT_THAT(slurp(root_ / "seen" / "log"), Not(HasSubstr("Install completed.")));
  EXPECT_THAT(slurp(root_ / "seen" / "out"), HasSubstr("Disk full: "));
}

TEST_F(InstallE2E, AnArchiveChainOfLinksLeadsNowhereOutside) {
  // Each link passes a look at its text; together they climb out of C:,
  // and a later copy would follow them.
  fs::create_directories(root_ / "outside");
  std::vector<std::pair<std::string, std::string>> members{{"x", "->."}, {"u0", "->x/.."}};
  for (int i = 1; i < 12; ++i) members.push_back({"u" + std::to_string(i), "->u" + std::to_string(i - 1) + "/.."});
  members.push_back({"ESC", "->u11/outside"});
  members.push_back({"ESC/planted.txt", "owned"});
  writeTar(root_ / "a" / "CHAIN.TAR", members);
  put(root_ / "a" / "X.DAT", "x");
  script("Disk\n", "   UP 1 1 CHAIN.TAR\n   CL 1 1 X.DAT C:\\KORVAL\\ESC\n");
  response();
  Outcome r = korvalst(kUnattended);
  EXPECT_NE(r.exit_code, 137) << r.out << r.err;
  EXPECT_TRUE(fs::is_empty(root_ / "outside"));
  for (const auto& e : fs::recursive_directory_iterator(root_ / "c"))
    EXPECT_FALSE(e.is_symlink() && fs::weakly_canonical(e.path()).string().rfind((root_ / "c").string(), 0) != 0)
        << e.path() << " leads outside C:";
  EXPECT_THAT(log(), HasSubstr("Unable to unpack A:\\CHAIN.TAR to C:\\KORVAL: UNPACK.EXE ended with exit 5"));
}

}  // namespace
}  // namespace zav::install
