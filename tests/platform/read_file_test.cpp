// Bounded reads of input files: only regular files are read, nothing blocks
// on a FIFO or a device, and a file past the caller's limit is refused.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/read_file.h"
#include "platform/syscalls.h"
#include "temp_runtime.h"

namespace zav::platform {
namespace {

TEST(ReadFile, ReadsRegularFilesAndRefusesTheRest) {
  TempRuntimeDir dir;
  std::ofstream(dir.file("small"), std::ios::binary) << std::string("ab\0\r\n", 5);
  std::ofstream(dir.file("ten")) << "0123456789";
  std::ofstream(dir.file("eleven")) << "0123456789A";
  std::ofstream(dir.file("empty"));
  ASSERT_EQ(0, mkfifo(dir.file("fifo").c_str(), 0600));
  ASSERT_EQ(0, mkdir(dir.file("dir").c_str(), 0700));
  ASSERT_EQ(0, symlink(dir.file("ten").c_str(), dir.file("link").c_str()));
  struct Row {
    std::string path;
    int flags;
    int err;              // 0: read
    const char* content;  // when read
    const char* why;
  } rows[] = {
      {dir.file("small"), 0, 0, nullptr, "bytes come back as they are, NUL and CR included"},
      {dir.file("ten"), 0, 0, "0123456789", "exactly the limit is allowed"},
      {dir.file("eleven"), 0, EFBIG, nullptr, "one byte past the limit is refused"},
      {dir.file("empty"), 0, 0, "", "an empty file is a file"},
      {dir.file("fifo"), 0, EINVAL, nullptr, "a FIFO without a writer neither blocks nor is read"},
      {"/dev/zero", 0, EINVAL, nullptr, "an endless device is refused, not read to exhaustion"},
      {dir.file("dir"), 0, EINVAL, nullptr, "a directory is not a file"},
      {dir.file("missing"), 0, ENOENT, nullptr, "the open's own error is kept"},
      {dir.file("link"), 0, 0, "0123456789", "a link to a file is followed by default"},
      {dir.file("link"), O_NOFOLLOW, ELOOP, nullptr, "the caller's O_NOFOLLOW is honoured"},
  };
  for (const Row& r : rows) {
    auto text = readFile(r.path, 10, r.flags);
    if (r.err == 0) {
      ASSERT_TRUE(text.ok()) << r.why << ": " << text.status().message();
      EXPECT_EQ(*text, r.content ? std::string(r.content) : std::string("ab\0\r\n", 5)) << r.why;
    } else {
      ASSERT_FALSE(text.ok()) << r.why;
      EXPECT_EQ(text.err(), r.err) << r.why << ": " << text.status().message();
      EXPECT_NE(text.status().message().find(r.path), std::string::npos) << r.why;
    }
  }
}

TEST(ReadFile, AFifoWithAWriterIsStillRefused) {
  TempRuntimeDir dir;
  const std::string fifo = dir.file("include.rsp");
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(1, write(writer, "x", 1));
  auto fd = openRegularFile(fifo);
  EXPECT_EQ(fd.err(), EINVAL);
  close(writer);
  close(reader);
}

// A copy that has looked at its source (the existence test) opens it
// without looking again: what it saw refuses a device unopened, and the
// opened descriptor's own status decides when the name changed meanwhile.
TEST(ReadFile, ALookedAtFileIsOpenedOnWhatTheLookSawAndTheDescriptorDecides) {
  TempRuntimeDir dir;
  const std::string name = dir.file("F1.DAT");
  std::ofstream(name) << "0123";
  struct stat looked {};
  ASSERT_EQ(0, stat(name.c_str(), &looked));
  struct stat opened {};
  auto fd = openRegularFile(name, looked, &opened);
  ASSERT_TRUE(fd.ok()) << fd.status().message();
  EXPECT_EQ(opened.st_size, 4);
  EXPECT_EQ(opened.st_ino, looked.st_ino);

  struct stat device {};
  ASSERT_EQ(0, stat("/dev/zero", &device));
  SysCalls table = realSysCalls();
  auto realOpen = table.open;
  int opens = 0;
  table.open = [&](const char* path, int flags, mode_t mode) {
    ++opens;
    return realOpen(path, flags, mode);
  };
  {
    ScopedSysCalls injected(table);
    EXPECT_EQ(openRegularFile("/dev/zero", device, &opened).err(), EINVAL);
  }
  EXPECT_EQ(opens, 0) << "a device seen by the look is not even opened";

  // Looked at as a file, then replaced by a FIFO with a writer.
  ASSERT_EQ(0, unlink(name.c_str()));
  ASSERT_EQ(0, mkfifo(name.c_str(), 0600));
  const int reader = open(name.c_str(), O_RDONLY | O_NONBLOCK);
  const int writer = open(name.c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(writer, 0);
  auto swapped = openRegularFile(name, looked, &opened);
  EXPECT_EQ(swapped.err(), EINVAL) << "the descriptor's own type decides";
  close(writer);
  close(reader);
  ASSERT_EQ(0, unlink(name.c_str()));
  EXPECT_EQ(openRegularFile(name, looked, &opened).err(), ENOENT) << "a file gone since the look";
}

TEST(ReadFile, AFileGrowingPastTheLimitWhileReadIsRefused) {
  TempRuntimeDir dir;
  std::ofstream(dir.file("growing")) << std::string(100, 'x');
  // The file looks small when looked at, then yields more than the limit.
  SysCalls table = realSysCalls();
  auto real = table.fstat;
  table.fstat = [real](int fd, struct stat* st) {
    int r = real(fd, st);
    if (r == 0) st->st_size = 1;
    return r;
  };
  ScopedSysCalls injected(table);
  auto text = readFile(dir.file("growing"), 50);
  EXPECT_EQ(text.err(), EFBIG) << text.status().message();
}

}  // namespace
}  // namespace zav::platform
