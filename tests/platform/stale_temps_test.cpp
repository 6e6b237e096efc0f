// Stale temporaries: only a temporary of our own naming whose process is
// gone is removed; a user's file that looks like one, and the temporaries of
// a writer still running, stay.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/atomic_file.h"
#include "temp_runtime.h"

namespace zav::platform {
namespace {

// The id of a process that has ended (and been reaped).
pid_t goneProcess() {
  // The child exits at once and the parent reaps it, so the returned id belongs to no running
  // process we know of.
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  int status = 0;
  waitpid(pid, &status, 0);
  return pid;
}

// tempOwner reads "<name>.~zavtmp.<pid>.<counter>" and returns the pid, or 0 unless the whole name
// matches. That means a non-empty name before the marker, decimal fields, a pid with no leading
// zero, not 0 and within pid range, and nothing after the counter. Example:
// "A.DAT.~zavtmp.1234.17" gives 1234.
TEST(StaleTemps, TheNameIsReadExactly) {
  const struct {
    const char* name;
    pid_t owner;
    const char* why;
  } rows[] = {
      {"A.DAT.~zavtmp.1234.0", 1234, "our own form"},
      {"A.DAT.~zavtmp.1234.17", 1234, "a later counter"},
      {"X.~tmp", 0, "a user's file named like an old temporary"},
      {"X.~tmp1234.0", 0, "the old form is not ours any more"},
      {"A.DAT.~zavtmp.", 0, "no process id"},
      {"A.DAT.~zavtmp.1234", 0, "no counter"},
      {"A.DAT.~zavtmp.1234.0.bak", 0, "something after the counter"},
      {"A.DAT.~zavtmp.12x4.0", 0, "not a number"},
      {"A.DAT.~zavtmp.01234.0", 0, "a leading zero is not how we write it"},
      {"A.DAT.~zavtmp.0.0", 0, "no process has id 0"},
      {"A.DAT.~zavtmp.99999999999.0", 0, "beyond any process id"},
      {".~zavtmp.1234.0", 0, "no name before the marker"},
  };
  for (const auto& r : rows) EXPECT_EQ(tempOwner(r.name), r.owner) << r.name << ": " << r.why;
}

TEST(StaleTemps, OnlyTemporariesOfAGoneProcessAreRemoved) {
  TempRuntimeDir dir;
  const std::string gone = std::to_string(goneProcess());
  const std::string alive = std::to_string(getpid());
  const struct {
    std::string name;
    bool removed;
    const char* why;
  } rows[] = {
      {"KORVAL.EXE.~zavtmp." + gone + ".3", true, "left by a killed run"},
      {"KORVAL.EXE.~zavtmp." + alive + ".3", false, "a writer still running (another installer)"},
      {"X.~tmp", false, "the user's file"},
      {"NOTES.~tmp" + gone + ".1", false, "the user's file in the old form"},
      {"KORVAL.EXE", false, "the file itself"},
  };
  // Every row is created as a regular file, so only its name decides whether it is removed.
  for (const auto& r : rows) std::ofstream(dir.file(r.name)) << "data";
  // A directory with a stale temporary's name must survive.
  const std::string dir_named_like_temp = dir.file("SUB.~zavtmp." + gone + ".4");
  ASSERT_EQ(0, mkdir(dir_named_like_temp.c_str(), 0700));
  const std::string link_temp = dir.file("L.~zavtmp." + gone + ".5");
  // The link points at KORVAL.EXE, so the checks below show the link is removed without its target
  // being followed.
  ASSERT_EQ(0, symlink("KORVAL.EXE", link_temp.c_str()));
  removeStaleTemps(dir.path());
  // The expected set is exact: only the first row, whose name carries the gone pid in the current
  // form, is removed.
  for (const auto& r : rows) EXPECT_EQ(!std::filesystem::exists(dir.file(r.name)), r.removed) << r.name << ": " << r.why;
  EXPECT_TRUE(std::filesystem::is_directory(dir_named_like_temp)) << "only files and links are removed";
  // is_symlink inspects the link itself, whereas exists would follow it to KORVAL.EXE and still be
  // true.
  EXPECT_FALSE(std::filesystem::is_symlink(link_temp)) << "a link made under a temporary name is ours";
  EXPECT_TRUE(std::filesystem::exists(dir.file("KORVAL.EXE"))) << "the link's target stays";
}

}  // namespace
}  // namespace zav::platform
