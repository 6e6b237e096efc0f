// Directory listings and canonical paths over the system-call table: a
// listing that fails part-way reports the failure (not a short list) and
// still closes the directory.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/file_io.h"
#include "platform/syscalls.h"
#include "temp_runtime.h"

namespace zav::platform {
namespace {

// Takes its argument by value and sorts, because directory order is not fixed.
std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ListDirectory, NamesWithoutDotEntries) {
  TempRuntimeDir tmp;
  std::ofstream(tmp.file("README.TXT")) << "x";
  std::ofstream(tmp.file(".directory")) << "x";
  ::mkdir(tmp.file("Sub Dir").c_str(), 0700);
  auto names = listDirectory(tmp.path());
  ASSERT_TRUE(names.ok()) << names.status().message();
  // "." and ".." are left out, while a hidden name, capitals and a space survive unchanged.
  EXPECT_EQ(sorted(*names), (std::vector<std::string>{".directory", "README.TXT", "Sub Dir"}));

  auto missing = listDirectory(tmp.file("gone"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.err(), ENOENT);
  // rfind at position 0 checks that the message starts with "opendir(<path>): ".
  EXPECT_EQ(missing.status().message().rfind("opendir(" + tmp.file("gone") + "): ", 0), 0u);
}

TEST(ListDirectory, FailedReadIsReportedAndTheDirectoryClosed) {
  TempRuntimeDir tmp;
  for (const char* name : {"a", "b", "c"}) std::ofstream(tmp.file(name)) << "x";
  SysCalls t = realSysCalls();
  int reads = 0;
  int closes = 0;
  auto realReaddir = t.readdir;
  // With three files plus "." and "..", the third readdir call always comes before the end, so the
  // failure is part-way.
  t.readdir = [&reads, realReaddir](DIR* d) -> dirent* {
    if (++reads == 3) {
      errno = EIO;
      return nullptr;
    }
    return realReaddir(d);
  };
  auto realClosedir = t.closedir;
  t.closedir = [&closes, realClosedir](DIR* d) {
    ++closes;
    return realClosedir(d);
  };
  ScopedSysCalls scope(t);
  auto names = listDirectory(tmp.path());
  ASSERT_FALSE(names.ok());
  EXPECT_EQ(names.err(), EIO);
  // Exactly one close shows the directory is released on the error path and not closed twice.
  EXPECT_EQ(closes, 1);
}

TEST(CanonicalPath, ResolvesLinksAndDotsOrNamesTheFailure) {
  TempRuntimeDir tmp;
  ::mkdir(tmp.file("real").c_str(), 0700);
  ASSERT_EQ(::symlink("real", tmp.file("link").c_str()), 0);
  auto expected = std::filesystem::canonical(tmp.file("real")).string();
  // "." is dropped, link resolves to real, ".." returns to the temporary directory and link
  // resolves again, giving the real directory.
  auto resolved = canonicalPath(tmp.path() + "/./link/../link");
  ASSERT_TRUE(resolved.ok()) << resolved.status().message();
  EXPECT_EQ(*resolved, expected);

  auto missing = canonicalPath(tmp.file("none"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.err(), ENOENT);
}

}  // namespace
}  // namespace zav::platform
