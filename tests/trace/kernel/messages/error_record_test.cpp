// Error records as they land in the error log, byte for byte.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "trace/kernel/zavgras.h"

namespace {

// Reads a little-endian 16-bit value from a record held in a string; each char is cast to uint8_t
// first so bytes above 0x7F are not sign-extended. Example: bytes 0x39 0x00 give 57.
uint16_t u16(const std::string& r, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(r[at]) | static_cast<uint8_t>(r[at + 1]) << 8);
}
// Builds a little-endian 32-bit value from two 16-bit halves, the low half at `at` and the high
// half two bytes later.
uint32_t u32(const std::string& r, size_t at) { return u16(r, at) | static_cast<uint32_t>(u16(r, at + 2)) << 16; }

// The tests of this suite share one directory, one trace initialisation and one error log, so a
// running offset into the log lets each test see only the records it caused.
class ErrorRecords : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/zaverr-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    chmod(dir_.c_str(), 0700);
    std::filesystem::create_directory(dir_ + "/logs");
    setenv("ZAV_RUNTIME_DIR", dir_.c_str(), 1);
    setenv("ZAV_LOG_DIR", (dir_ + "/logs").c_str(), 1);
    setenv("ZAV_POPUP", "none", 1);
    // With a mask of 0 nothing is removed from the mode the log is created with, so
    // LogIsCreated0640 sees exactly that mode.
    umask(0);
    ZRAS_VALUES_HANDLE handle = nullptr;
    ZAVGINITTRACE("error_record_test", "", &handle);
    ASSERT_NE(handle, nullptr);
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(dir_); }

  // The records appended since the last call.
  std::vector<std::string> newRecords() {
    // Re-reads the whole log and skips the `seen_` bytes earlier calls already returned; `seen_`
    // is static, so the offset carries over from one test to the next.
    std::ifstream in(dir_ + "/logs/ZAVERROR.LOG", std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    std::string data = all.str().substr(seen_);
    seen_ += data.size();
    std::vector<std::string> records;
    // Splits on each record's leading 16-bit length; a length below 4, or one running past the
    // data, ends the split.
    for (size_t at = 0; at + 2 <= data.size();) {
      uint16_t length = u16(data, at);
      if (length < 4 || at + length > data.size()) break;
      records.push_back(data.substr(at, length));
      at += length;
    }
    return records;
  }

  static std::string dir_;
  static size_t seen_;
};
std::string ErrorRecords::dir_;
size_t ErrorRecords::seen_ = 0;

TEST_F(ErrorRecords, LayoutOfOneRecord) {
  const uint32_t item = 0xA1B2C3D4;
  const time_t before = time(nullptr);
  ZAVGLOGERROR("ABCDE", 0x1234, 0x5678, 99, 3, 1, &item, 4u);
  auto records = newRecords();
  ASSERT_EQ(records.size(), 1u);
  const std::string& r = records[0];
  ASSERT_EQ(r.size(), 57u);  // 4 + (36 + 5) + (8 + 4)
  EXPECT_EQ(u16(r, 0), 57);
  EXPECT_EQ(u16(r, 2), 0x1001);
  // The second part's length 41 covers its 32 bytes of header and fields plus the 5 name
  // characters "ABCDE".
  EXPECT_EQ(u16(r, 4), 41);
  EXPECT_EQ(u16(r, 6), 0x0013);
  tm now{};
  localtime_r(&before, &now);
  EXPECT_EQ(static_cast<uint8_t>(r[8]), now.tm_mday);
  EXPECT_EQ(static_cast<uint8_t>(r[9]), now.tm_mon + 1);
  EXPECT_EQ(u16(r, 10), now.tm_year + 1900);
  // Only the hour's range is checked, since the time of day can move on between `before` and the
  // write.
  EXPECT_LT(static_cast<uint8_t>(r[12]), 24);
  EXPECT_EQ(u32(r, 16), static_cast<uint32_t>(getpid()));
  EXPECT_EQ(u32(r, 20), static_cast<uint32_t>(gettid()));
  EXPECT_EQ(u16(r, 24), 0x1234);
  EXPECT_EQ(u16(r, 26), 0x5678);
  EXPECT_EQ(u32(r, 28), 99u);
  EXPECT_EQ(u32(r, 32), 0u);
  // The name is padded with NULs: "ABCDE" plus four zeros fills offsets 36 to 44, and the item
  // part starts at 45.
  EXPECT_EQ(r.substr(36, 9), std::string("ABCDE\0\0\0\0", 9));
  // Item part: its length 12 is 8 header bytes plus the 4 data bytes; the item's address in 32
  // bits follows at 49, then its bytes at 53.
  EXPECT_EQ(u16(r, 45), 12);
  EXPECT_EQ(u16(r, 47), 0x0004);
  EXPECT_EQ(u32(r, 49), static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&item)));
  EXPECT_EQ(u32(r, 53), item);
}

TEST_F(ErrorRecords, LengthsAndItems) {
  const long page = sysconf(_SC_PAGESIZE);
  // A PROT_NONE page: any direct read of it would fault, so the item taken from it shows how
  // unreadable bytes are stored.
  void* hole = mmap(nullptr, page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(hole, MAP_FAILED);
  const std::string big(70000, 'b');
  const char* name40 = "M123456789012345678901234567890123456789";
  // The sixth argument is the number of pointer/length pairs that follow: 0, 1, 2 and 2 in these
  // four calls.
  ZAVGLOGERROR(name40, 0, 1, 1, 3, 0);
  ZAVGLOGERROR("U", 0, 2, 2, 3, 1, hole, 5u);
  ZAVGLOGERROR("T", 0, 3, 3, 3, 2, "ab", 2u, "xyz", 3u);
  ZAVGLOGERROR("", 0, 4, 4, 3, 2, "ab", 2u, big.data(), static_cast<uint32_t>(big.size()));
  auto r = newRecords();
  ASSERT_EQ(r.size(), 4u);
  // A module name of 40 characters keeps its first 32; no items.
  EXPECT_EQ(r[0].size(), 4u + 36 + 32);
  // 68 is the 36 fixed bytes plus the 32 name characters kept.
  EXPECT_EQ(u16(r[0], 4), 68);
  EXPECT_EQ(r[0].substr(36, 33), std::string(name40, 32) + '\0');
  // Unreadable bytes are stored as '?'.
  EXPECT_EQ(r[1].substr(r[1].size() - 5), "?????");
  // Items in argument order.
  EXPECT_EQ(r[2].size(), 4u + 37 + 10 + 11);
  // Name "T" makes the second part 37 bytes, so the first item starts at 4 + 37 = 41 and its data
  // follows its 8-byte header; the second item starts at 41 + 10 = 51 and is 8 + 3 = 11 bytes
  // long.
  EXPECT_EQ(r[2].substr(41 + 8, 2), "ab");
  EXPECT_EQ(u16(r[2], 51), 11);
  EXPECT_EQ(r[2].substr(51 + 8), "xyz");
  // A record can never outgrow its 16-bit length: the item that crosses
  // the limit is cut.
  EXPECT_EQ(r[3].size(), 65535u);
  EXPECT_EQ(u16(r[3], 0), 65535);
  // With an empty name the first item starts at 40 and takes 10 bytes, so the cut second item at
  // 50 gets length 65485 and the record ends at exactly 65535.
  EXPECT_EQ(u16(r[3], 50), 65535 - 50);
  munmap(hole, page);
}

TEST_F(ErrorRecords, LogIsCreated0640) {
  ZAVGLOGERROR("MODE", 0, 0, 0, 3, 0);
  struct stat st {};
  ASSERT_EQ(stat((dir_ + "/logs/ZAVERROR.LOG").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // Called only to move `seen_` past this record, so a later test does not count it as its own.
  newRecords();
}

}  // namespace
