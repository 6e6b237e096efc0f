// The drive map when the file system refuses: a directory that cannot be
// listed leaves legacy names as the user wrote them (the file is then simply
// not found), and a file system that gives no figures has no free space
// rather than the installer guessing some.
#include <dirent.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "install/drive_map.h"
#include "platform/syscalls.h"

namespace zav::install {
namespace {

namespace fs = std::filesystem;
using platform::ScopedSysCalls;
using platform::SysCalls;

// Each test gets a drive C mapped to a fresh directory that holds KORVAL/README.TXT in upper case.
class DriveFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's
    // directories.
    root_ = fs::temp_directory_path() / ("zav-drive-faults-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "KORVAL");
    std::ofstream(root_ / "KORVAL" / "README.TXT") << "x";
  }
  void TearDown() override { fs::remove_all(root_); }

  DriveMap drives(const std::string& options = "") const {
    auto map = DriveMap::parse("C=" + root_.string() + options);
    EXPECT_TRUE(map.ok()) << map.status().message();
    // When parsing fails, the failure is reported and an empty map stands in, so the test can go
    // on.
    return map.ok() ? *map : *DriveMap::parse("");
  }

  fs::path root_;
};

TEST_F(DriveFaults, UnlistableDirectoryKeepsTheNamesAsWritten) {
  struct Case {
    const char* why;
    std::function<void(SysCalls&)> fail;
  };
  const Case cases[] = {
      {"opendir refused", [](SysCalls& t) {
         t.opendir = [](const char*) -> DIR* {
           errno = EACCES;
           return nullptr;
         };
       }},
      {"readdir failed part-way", [](SysCalls& t) {
         t.readdir = [](DIR*) -> dirent* {
           errno = EIO;
           return nullptr;
         };
       }},
  };
  const std::string found = (root_ / "KORVAL" / "README.TXT").string();
  const std::string asWritten = (root_ / "korval" / "readme.txt").string();
  for (const Case& c : cases) {
    for (bool remember : {false, true}) {
      const DriveMap map = drives();
      map.rememberNames(remember);
      // Before any fault, a listing finds the upper-case file for the lower-case name.
      EXPECT_EQ(*map.toHost("C:\\korval\\readme.txt"), found) << "before: " << c.why;
      // Forgetting the names makes the next lookup list the directory again instead of reusing
      // what it found.
      map.forgetNames();
      SysCalls t = platform::realSysCalls();
      c.fail(t);
      ScopedSysCalls scope(t);
      auto host = map.toHost("C:\\korval\\readme.txt");
      ASSERT_TRUE(host.ok()) << c.why;
      EXPECT_EQ(*host, asWritten) << c.why << (remember ? ", names remembered" : "");
      if (!remember) {
        // Only checked when names are not remembered, because there the exact-case path must
        // resolve without any listing.
        EXPECT_EQ(*map.toHost("C:\\KORVAL\\README.TXT"), found) << "an exact name needs no listing: " << c.why;
      }
    }
  }
}

TEST_F(DriveFaults, FileSystemWithoutFiguresHasNoFreeSpace) {
  const DriveMap plain = drives();
  const DriveMap quota = drives(":free=4096");
  // With the real statvfs, some space is reported.
  EXPECT_GT(plain.freeSectors('C'), 0u);
  SysCalls t = platform::realSysCalls();
  t.statvfs = [](const char*, struct statvfs*) {
    errno = EIO;
    return -1;
  };
  ScopedSysCalls scope(t);
  EXPECT_EQ(plain.freeSectors('C'), 0u);
  // The quota counts its own space and does not ask statvfs.
  EXPECT_EQ(quota.freeSectors('C'), 4096u) << "a quota is ours to count";
}

}  // namespace
}  // namespace zav::install
