// Where the program lies and the directory part of paths: the program's own
// directory is found through /proc/self/exe, and a link that cannot be read
// (or that does not fit) gives no name rather than a cut-off one.
#include "platform/program_path.h"

#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>

#include "platform/syscalls.h"

namespace zav::platform {
namespace {

TEST(DirName, AsDirnameGivesIt) {
  struct Case {
    const char* path;
    const char* dir;
  };
  const Case cases[] = {
      {"/usr/lib/libzavgras.so", "/usr/lib"},
      {"bin/zavhagnt", "bin"},
      {"zavhagnt", "."},
      {"", "."},
      {"/zavhagnt", "/"},
      {"/", "/"},
      {"//", "/"},
      {"a/b/", "a"},
      {"a//b", "a"},
      {"/a//b//", "/a"},
      {"./KAZKV.INI", "."},
      {"../share/ZAVG001.MSG", "../share"},
  };
  for (const Case& c : cases) EXPECT_EQ(dirName(c.path), c.dir) << "'" << c.path << "'";
}

TEST(ProgramPath, IsTheRunningTestProgram) {
  const std::string file = programFile();
  ASSERT_FALSE(file.empty());
  EXPECT_EQ(file.front(), '/');
  EXPECT_EQ(std::filesystem::path(file).filename(), "platform_test");
  EXPECT_EQ(programDir(), std::filesystem::path(file).parent_path().string());
}

TEST(ProgramPath, UnreadableOrOverlongLinkGivesNoName) {
  struct Case {
    std::function<ssize_t(const char*, char*, size_t)> readlink;
    const char* why;
  };
  const Case cases[] = {
      {[](const char*, char*, size_t) -> ssize_t { errno = EACCES; return -1; }, "no permission"},
      {[](const char*, char* buf, size_t size) -> ssize_t {
         std::memset(buf, 'x', size);
         return static_cast<ssize_t>(size);
       },
       "filled the whole buffer: may be cut off"},
  };
  for (const Case& c : cases) {
    SysCalls t = realSysCalls();
    t.readlink = c.readlink;
    ScopedSysCalls scope(t);
    EXPECT_EQ(programFile(), "") << c.why;
    EXPECT_EQ(programDir(), "") << c.why;
  }
}

TEST(CurrentDir, IsAbsoluteAndEmptyWhenItCannotBeTold) {
  EXPECT_EQ(currentDir(), std::filesystem::current_path().string());
  SysCalls t = realSysCalls();
  t.getcwd = [](char*, size_t) -> char* {
    errno = ENOENT;  // the directory was removed under us
    return nullptr;
  };
  ScopedSysCalls scope(t);
  EXPECT_EQ(currentDir(), "");
}

}  // namespace
}  // namespace zav::platform
