// Whole-file replacement: every step failing in turn leaves the old file as
// it was and no temporary behind; success replaces a planted link, not its
// target.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>

#include <gtest/gtest.h>

#include "file_faults.h"
#include "platform/replace_file.h"
#include "platform/syscalls.h"
#include "temp_runtime.h"

namespace zav::platform {
namespace {

// Each row wraps one call-table entry with failFirst and that row's errno. The steps before it run
// for real. The result must carry the errno, its message must name the step, the old content must
// survive, and the directory must hold only the target.
TEST(ReplaceFile, EveryFailingStepKeepsTheOldFile) {
  struct Row {
    const char* step;
    int err;
    void (*inject)(SysCalls&, int);
  };
  const Row rows[] = {
      {"open", EACCES, [](SysCalls& t, int e) { t.open = failFirst(t.open, e); }},
      {"fchmod", EPERM, [](SysCalls& t, int e) { t.fchmod = failFirst(t.fchmod, e); }},
      {"write", ENOSPC, [](SysCalls& t, int e) { t.write = failFirst(t.write, e); }},
      {"fsync", EIO, [](SysCalls& t, int e) { t.fsync = failFirst(t.fsync, e); }},
      {"close", EIO, [](SysCalls& t, int e) { t.close = failFirst(t.close, e); }},
      {"rename", EXDEV, [](SysCalls& t, int e) { t.rename = failFirst(t.rename, e); }},
  };
  for (const Row& r : rows) {
    TempRuntimeDir dir;
    const std::string target = dir.file("HXSRVPNT.NAM");
    std::ofstream(target) << "OLDNAME";
    // The table starts as the real calls, so the injected entry is the only difference.
    SysCalls table = realSysCalls();
    r.inject(table, r.err);
    Status done;
    {
      // The injected table is scoped to this inner block, so the content read and the directory
      // count below are not routed through it.
      ScopedSysCalls injected(table);
      done = replaceFile(target, "NEWNAME");
    }
    EXPECT_FALSE(done.ok()) << r.step;
    EXPECT_EQ(done.err(), r.err) << r.step;
    EXPECT_NE(done.message().find(r.step), std::string::npos) << done.message();
    EXPECT_EQ(slurp(target), "OLDNAME") << r.step;
    // The target is the one expected entry, so any temporary left behind would make the count two.
    EXPECT_EQ(entries(dir.path()), 1u) << r.step << ": the temporary file is removed";
  }
}

TEST(ReplaceFile, WritesWholeWithItsModeAndReplacesALink) {
  TempRuntimeDir dir;
  const std::string victim = dir.file("victim"), target = dir.file("HXSRVPNT.NAM");
  std::ofstream(victim) << "keep";
  ASSERT_EQ(0, symlink(victim.c_str(), target.c_str()));
  // Under umask 077 a mode from ordinary creation would lose its group and other bits, so the
  // expected 0644 shows replaceFile sets the mode itself.
  const mode_t old = umask(077);
  const Status done = replaceFile(target, "SP01");
  umask(old);
  ASSERT_TRUE(done.ok()) << done.message();
  struct stat st {};
  // lstat does not follow links, so a link still standing here would fail S_ISREG instead of
  // reporting the victim's file.
  ASSERT_EQ(0, lstat(target.c_str(), &st));
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0644u) << "the umask does not narrow it";
  EXPECT_EQ(slurp(target), "SP01");
  EXPECT_EQ(slurp(victim), "keep");
  // The two entries are the untouched victim and the new regular file; no temporary remains.
  EXPECT_EQ(entries(dir.path()), 2u);
}

}  // namespace
}  // namespace zav::platform
