/*
 * Exercises runtimeDir, which takes ZAV_RUNTIME_DIR or, failing that, XDG_RUNTIME_DIR plus "/zav".
 * It creates the directory and any missing parents with mode 0700. It refuses relative paths,
 * non-directories, directories writable by group or others or owned by another user, and paths
 * reached through another user's link. mapLegacyName turns backslash-separated legacy names into
 * paths under a given root and refuses any name that could leave it or hide a component.
 * resourcePath joins the two, creating private parents but not the resource. TempRuntimeDir sets
 * ZAV_RUNTIME_DIR to a fresh directory and unsets it on destruction, so tests that need another
 * value set it after constructing one.
 */
#include "platform/runtime_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include <gtest/gtest.h>

#include "temp_runtime.h"

namespace zav::platform {
namespace {

// Masks with 07777 so only permission, setuid, setgid and sticky bits are compared, e.g. 0700 for
// a private directory. A failed stat is recorded as a test failure and returns 0, because the
// struct was zeroed.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// The trailing slash in the variable is dropped: the result equals the path without it, and the
// intermediate parent "a" is also created 0700.
TEST(RuntimeDir, MissingDirectoryIsCreatedPrivateWithItsParents) {
  TempRuntimeDir tmp;
  std::string nested = tmp.path() + "/a/b/rt";
  ::setenv("ZAV_RUNTIME_DIR", (nested + "/").c_str(), 1);
  Result<std::string> rt = runtimeDir();
  ASSERT_TRUE(rt.ok()) << rt.status().message();
  EXPECT_EQ(*rt, nested);
  EXPECT_EQ(modeOf(nested), 0700u);
  EXPECT_EQ(modeOf(tmp.path() + "/a"), 0700u);
}

// ZAV_RUNTIME_DIR must be unset here because TempRuntimeDir has just set it, and it would
// otherwise take precedence.
TEST(RuntimeDir, FallsBackToXdgRuntimeDir) {
  TempRuntimeDir tmp;
  ::unsetenv("ZAV_RUNTIME_DIR");
  ::setenv("XDG_RUNTIME_DIR", tmp.path().c_str(), 1);
  Result<std::string> rt = runtimeDir();
  ASSERT_TRUE(rt.ok()) << rt.status().message();
  EXPECT_EQ(*rt, tmp.path() + "/zav");
  ::unsetenv("XDG_RUNTIME_DIR");
}

// Directories another user could tamper with are refused, whatever else holds.
TEST(RuntimeDir, UnsafeDirectoriesAreRefused) {
  struct Case {
    const char* why;
    mode_t mode;
    bool foreign_owner;
  };
  // The sticky case shows that the sticky bit does not excuse world write access.
  const Case cases[] = {
      {"world-writable", 0777, false},
      {"group-writable", 0770, false},
      {"sticky but world-writable (like /tmp)", 01777, false},
      {"owned by another user", 0700, true},
  };
  for (const Case& c : cases) {
    TempRuntimeDir tmp;
    std::string dir = tmp.path() + "/rt";
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(dir.c_str(), c.mode), 0);
    if (c.foreign_owner) {
      // Only root can give a directory away; others test against "/".
      if (::geteuid() == 0) {
        ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
      } else {
        dir = std::string(1, '/');  // assigning "/" trips a false GCC 12 -Wrestrict
      }
    }
    ::setenv("ZAV_RUNTIME_DIR", dir.c_str(), 1);
    Result<std::string> rt = runtimeDir();
    ASSERT_FALSE(rt.ok()) << c.why;
    EXPECT_EQ(rt.err(), EPERM) << c.why;
    // The refusal message must contain the refused path itself, "/" included when that is what was
    // tested.
    EXPECT_NE(rt.status().message().find(dir), std::string::npos) << rt.status().message();
  }
}

// A link on the way to the runtime directory is only as safe as its owner:
// another user could re-point it at any time, so only ours and root's count.
TEST(RuntimeDir, LinksOfOtherUsersAreRefusedWhereverTheyStand) {
  struct Case {
    const char* why;
    const char* link;    // made inside the test directory, pointing at "real"
    const char* rt;      // ZAV_RUNTIME_DIR, relative to the test directory
    bool foreign_link;   // the link is given to uid 65534 (root only)
    bool accepted;
  };
  // Accepted cases use links we own. The refused cases need root to lchown the link to another uid
  // and are skipped otherwise.
  const Case cases[] = {
      {"our own link to our own directory", "mine", "mine", false, true},
      {"our link in the middle of the path", "mid", "mid/rt", false, true},
      {"another user's link as the directory itself (/tmp/zav-<uid>)", "planted", "planted", true, false},
      {"another user's link in the middle of the path", "mid", "mid/rt", true, false},
  };
  for (const Case& c : cases) {
    if (c.foreign_link && ::geteuid() != 0) continue;  // only root can give a link away
    TempRuntimeDir tmp;
    ASSERT_EQ(::mkdir(tmp.file("real").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(tmp.file("real/rt").c_str(), 0700), 0);
    // Every case links its name to "real", so "mid/rt" resolves to the "real/rt" directory made
    // just above.
    ASSERT_EQ(::symlink(tmp.file("real").c_str(), tmp.file(c.link).c_str()), 0);
    if (c.foreign_link) {
      ASSERT_EQ(::lchown(tmp.file(c.link).c_str(), 65534, 65534), 0);
    }
    ::setenv("ZAV_RUNTIME_DIR", tmp.file(c.rt).c_str(), 1);
    Result<std::string> rt = runtimeDir();
    EXPECT_EQ(rt.ok(), c.accepted) << c.why << ": " << rt.status().message();
    if (!c.accepted) {
      EXPECT_EQ(rt.err(), EPERM) << c.why;
      // Whether the link is the directory itself or a middle component, the message must read
      // "symbolic link" followed by the link's full path.
      EXPECT_NE(rt.status().message().find("symbolic link " + tmp.file(c.link)), std::string::npos)
          << rt.status().message();
    }
  }
}

// Mode 0755 lets others read and enter but not write, and it passes, so read access alone is not
// refused.
TEST(RuntimeDir, PrivateButReadableDirectoryIsAccepted) {
  TempRuntimeDir tmp;
  ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
  EXPECT_TRUE(runtimeDir().ok());
}

// A regular file yields ENOTDIR rather than EPERM, because the check for a directory is what
// fails.
TEST(RuntimeDir, RegularFileIsRefused) {
  TempRuntimeDir tmp;
  std::string file = tmp.file("plain");
  ASSERT_EQ(::close(::creat(file.c_str(), 0600)), 0);
  ::setenv("ZAV_RUNTIME_DIR", file.c_str(), 1);
  EXPECT_EQ(runtimeDir().err(), ENOTDIR);
}

// No TempRuntimeDir exists in this test to unset the variable, so the test clears it itself.
TEST(RuntimeDir, RelativePathIsRefused) {
  ::setenv("ZAV_RUNTIME_DIR", "relative/rt", 1);
  EXPECT_EQ(runtimeDir().err(), EINVAL);
  ::unsetenv("ZAV_RUNTIME_DIR");
}

// The leading backslash is optional, backslashes become slashes, and case and dots inside names
// are kept. Empty input, empty, "." or ".." components, a trailing separator, a doubled leading
// backslash or a forward slash give EINVAL.
TEST(LegacyName, MapsUnderTheRoot) {
  struct Case {
    const char* legacy;
    const char* path;  // nullptr: refused
    const char* why;
  };
  const Case cases[] = {
      {"\\pipe\\KAZPIPE", "/rt/pipe/KAZPIPE", "the pipe"},
      {"\\SEM32\\OXM\\ZAVG\\RAS\\INIT", "/rt/SEM32/OXM/ZAVG/RAS/INIT", "deep name"},
      {"\\SEM32\\KORVAL\\INSTALL.SEM", "/rt/SEM32/KORVAL/INSTALL.SEM", "dot inside a name"},
      {"\\sem32\\Mixed", "/rt/sem32/Mixed", "case kept"},
      {"BRLXSV", "/rt/BRLXSV", "no leading backslash"},
      {"", nullptr, "empty"},
      {"\\", nullptr, "only the backslash"},
      {"\\pipe\\", nullptr, "trailing separator"},
      {"\\a\\\\b", nullptr, "empty component"},
      {"\\..", nullptr, "leaves the root"},
      {"\\pipe\\..\\..\\etc", nullptr, "climbs out"},
      {"\\a\\.\\b", nullptr, "dot component"},
      {"\\a/../b", nullptr, "slash must not hide a '..'"},
      {"\\\\x", nullptr, "double leading backslash"},
  };
  for (const Case& c : cases) {
    // The root is a fixed string here and nothing on disk is touched.
    Result<std::string> path = mapLegacyName("/rt", c.legacy);
    if (c.path == nullptr) {
      EXPECT_EQ(path.err(), EINVAL) << c.why;
    } else {
      ASSERT_TRUE(path.ok()) << c.why << ": " << path.status().message();
      EXPECT_EQ(*path, c.path) << c.why;
    }
  }
}

// The root comes from ZAV_RUNTIME_DIR as set by TempRuntimeDir. Every parent is created with mode
// 0700, but the final name is only returned, not created.
TEST(LegacyName, ResourcePathCreatesPrivateParents) {
  TempRuntimeDir tmp;
  Result<std::string> path = resourcePath("\\SHAREMEM\\OXM\\ZAVG\\RAS\\MEMORY");
  ASSERT_TRUE(path.ok()) << path.status().message();
  EXPECT_EQ(*path, tmp.path() + "/SHAREMEM/OXM/ZAVG/RAS/MEMORY");
  EXPECT_EQ(modeOf(tmp.path() + "/SHAREMEM/OXM/ZAVG/RAS"), 0700u);
  EXPECT_FALSE(std::filesystem::exists(*path));
}

}  // namespace
}  // namespace zav::platform
