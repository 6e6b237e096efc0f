/*
 * Checks SharedMapping against real files in a temporary directory. openOrCreate creates the file
 * at the requested size with mode 0600 and reports created(). Later calls attach to the existing
 * file and may grow it but never shrink it. attach maps an existing file at its current size,
 * while a missing file gives ENOENT and a zero size gives EINVAL. A forked child shows that both
 * processes see the same memory.
 */
#include "platform/shared_mapping.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

#include "temp_runtime.h"

namespace zav::platform {
namespace {

TEST(SharedMapping, CreatedOnceThenAttached) {
  TempRuntimeDir tmp;
  std::string path = tmp.file("MEMORY");
  Result<SharedMapping> first = SharedMapping::openOrCreate(path, 10000);
  ASSERT_TRUE(first.ok()) << first.status().message();
  EXPECT_TRUE(first->created());
  EXPECT_EQ(first->size(), 10000u);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A smaller request attaches to the whole existing file.
  Result<SharedMapping> second = SharedMapping::openOrCreate(path, 100);
  ASSERT_TRUE(second.ok());
  EXPECT_FALSE(second->created());
  EXPECT_EQ(second->size(), 10000u);

  // A larger request grows it.
  Result<SharedMapping> third = SharedMapping::openOrCreate(path, 20000);
  ASSERT_TRUE(third.ok());
  EXPECT_EQ(third->size(), 20000u);
  // attach takes the file's current size, here the 20000 that the third call grew it to.
  EXPECT_EQ(SharedMapping::attach(path)->size(), 20000u);
}

TEST(SharedMapping, NothingToMapIsRefused) {
  TempRuntimeDir tmp;
  EXPECT_EQ(SharedMapping::attach(tmp.file("none")).err(), ENOENT);
  EXPECT_EQ(SharedMapping::openOrCreate(tmp.file("empty"), 0).err(), EINVAL);
}

TEST(SharedMapping, WritesAreSeenByAnotherProcess) {
  TempRuntimeDir tmp;
  std::string path = tmp.file("MEMORY");
  Result<SharedMapping> mine = SharedMapping::openOrCreate(path, 4096);
  ASSERT_TRUE(mine.ok());
  // The parent writes before forking, and the child opens the file independently by path, so a
  // match shows the file is shared rather than copied memory.
  static_cast<char*>(mine->data())[0] = 'P';
  pid_t pid = ::fork();
  if (pid == 0) {
    Result<SharedMapping> theirs = SharedMapping::attach(path);
    // The child uses _exit, so it does not run the parent's exit handlers. Exit code 1 covers both
    // a failed attach and a missing 'P'.
    if (!theirs.ok() || static_cast<char*>(theirs->data())[0] != 'P') ::_exit(1);
    std::strcpy(static_cast<char*>(theirs->data()) + 100, "from the child");
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_STREQ(static_cast<char*>(mine->data()) + 100, "from the child");
}

}  // namespace
}  // namespace zav::platform
