// ZAV_EXception records itself and owns its texts; the storage helpers; the
// trace helpers' decision on the registration handle.
#include <gtest/gtest.h>

#include <cstring>

#include "zav_record_log.h"
#include "share/zavgstor.h"
#include "share/zavgtrc.h"
#include "share/zavgxcep.h"

namespace {

// Each case starts from cleared records, so the single record asserted below can only have come
// from this construction. The form without data records the id 270 as minor and one item, the form
// with data records minor 0 and the message followed by the data, and null texts appear as empty
// items.
TEST(Exception, RecordIsWrittenAtConstruction) {
  struct Case {
    const char* why;
    bool withData;
    const char* message;
    const char* data;
    const char* module;
    uint16_t minor;
    std::vector<std::string> items;
  };
  const Case cases[] = {
      {"without data: minor is the id", false, "boom", nullptr,
       "ZAV_EXception::ZAV_EXception(const char*,unsigned long,Severity)", 270, {"boom"}},
      {"with data: minor 0, message then data", true, "boom", "RUNCMD text",
       "ZAV_EXception::ZAV_EXception(const char*,unsigned long,Severity,char*)", 0, {"boom", "RUNCMD text"}},
      {"null texts are recorded with length 0", true, nullptr, nullptr,
       "ZAV_EXception::ZAV_EXception(const char*,unsigned long,Severity,char*)", 0, {"", ""}},
  };
  for (const Case& c : cases) {
    zavClearRecords();
    // Constructed and never thrown: the record is still there.
    if (c.withData) {
      // The exception is destroyed at the end of this branch, before the records are read, so the
      // record has to be written by the constructor itself.
      ZAV_EXception e(c.message, 270, ZAV_EXception::recoverable, c.data);
    } else {
      ZAV_EXception e(c.message, 270, ZAV_EXception::recoverable);
    }
    // ASSERT stops the case when the count is wrong, so the index 0 below is never read out of
    // range.
    ASSERT_EQ(zavErrorRecords().size(), 1u) << c.why;
    const ZavRecord& r = zavErrorRecords()[0];
    EXPECT_EQ(r.module, c.module) << c.why;
    EXPECT_EQ(r.major, 3) << c.why;
    EXPECT_EQ(r.minor, c.minor) << c.why;
    EXPECT_EQ(r.level, 3u) << c.why;
    EXPECT_EQ(r.items, c.items) << c.why;
  }
}

// The caller's buffers are overwritten after construction, yet the getters must still return the
// old text, so the exception keeps its own copies, and a copy made from it keeps them too. Without
// data, getData returns null.
TEST(Exception, KeepsItsOwnCopiesOfTheTexts) {
  char message[32] = "original message";
  char data[32] = "original data";
  ZAV_EXception e(message, 8, ZAV_EXception::recoverable, data);
  std::strcpy(message, "overwritten");
  std::strcpy(data, "overwritten");
  EXPECT_STREQ(e.getMessage(), "original message");
  EXPECT_STREQ(e.getData(), "original data");
  ZAV_EXception copy = e;  // a thrown copy keeps them too
  EXPECT_STREQ(copy.getData(), "original data");
  EXPECT_EQ(ZAV_EXception("m", 1, ZAV_EXception::recoverable).getData(), nullptr);
}

// isRecoverable follows the severity set last, not the one given to the constructor, and changing
// the severity leaves the id 257 as it was.
TEST(Exception, SeverityDecidesRecoverable) {
  ZAV_EXception e("m", 257, ZAV_EXception::unrecoverable);
  EXPECT_FALSE(e.isRecoverable());
  e.setSeverity(ZAV_EXception::recoverable);
  EXPECT_TRUE(e.isRecoverable());
  EXPECT_EQ(e.getId(), 257u);
}

// Growing a block from 8 to 4096 bytes must keep its first 8 bytes, terminator included. OS_Free
// accepts null, and OS_Alloc(0) still returns a pointer that has to be freed.
TEST(Storage, AllocReallocFree) {
  auto* block = static_cast<char*>(OS_Alloc(8));
  ASSERT_NE(block, nullptr);
  std::memcpy(block, "1234567", 8);
  block = static_cast<char*>(OS_Realloc(block, 4096));
  ASSERT_NE(block, nullptr);
  EXPECT_STREQ(block, "1234567");
  OS_Free(block);
  OS_Free(nullptr);
  void* empty = OS_Alloc(0);
  EXPECT_NE(empty, nullptr);
  OS_Free(empty);
}

// Two failures are provoked here, a negative size and a realloc armed to fail, and the test
// expects one error record for each, two in all.
TEST(Storage, FailuresReturnNullAndKeepTheOldBlock) {
  zavClearRecords();
  EXPECT_EQ(OS_Alloc(-1), nullptr);
  auto* block = static_cast<char*>(OS_Alloc(4));
  std::memcpy(block, "abc", 4);
  OS_FailAllocationAfter(1);
  // A failed realloc returns null and leaves the old block valid, which is why block is not
  // reassigned here and can still be read and freed.
  EXPECT_EQ(OS_Realloc(block, 64), nullptr);
  EXPECT_STREQ(block, "abc");  // still the caller's
  OS_Free(block);
  EXPECT_EQ(zavErrorRecords().size(), 2u);
  // The count names which allocation fails: with 2, the first succeeds, the second returns null,
  // and the third succeeds again.
  OS_FailAllocationAfter(2);  // the second allocation from now fails
  void* first = OS_Alloc(1);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(OS_Alloc(1), nullptr);
  void* after = OS_Alloc(1);  // the fault fires once
  EXPECT_NE(after, nullptr);
  OS_Free(first);
  OS_Free(after);
}

// The global my_ras_handle points at a local control block whose options and level change per
// case. The scope's level is 2: a handle level of 2 or more with entry and exit tracing gives two
// records, entry only gives one, and level 1 or missing entry/exit options give none.
TEST(Trace, ScopeTracesOnlyWhatTheHandleAllows) {
  struct Case {
    const char* why;
    uint32_t options;
    uint32_t level;
    size_t records;
  };
  const Case cases[] = {
      {"entry and exit on, level high enough", ZRAS_ENTRY_TRACE | ZRAS_EXIT_TRACE, 2, 2},
      {"entry only", ZRAS_ENTRY_TRACE, 4, 1},
      {"level below the method's", ZRAS_ENTRY_TRACE | ZRAS_EXIT_TRACE, 1, 0},
      {"options off", ZRAS_API_TRACE, 4, 0},
  };
  ZRAS_TRACE_APPL_CB entry{};
  for (const Case& c : cases) {
    entry.trace_options = c.options;
    entry.trace_level = c.level;
    // The handle is cleared after each case, so no later code sees a pointer to this test's local
    // block.
    my_ras_handle = &entry;
    zavClearRecords();
    {
      // The inner block makes the scope's destructor run, writing the exit record with the result
      // -3 before the records are counted.
      ZAV_TraceScope scope("Test::method", 2, {"text", 7});
      scope.setResult(-3);
    }
    my_ras_handle = nullptr;
    ASSERT_EQ(zavTraceRecords().size(), c.records) << c.why;
    if (c.records == 2) {
      const ZavRecord& in = zavTraceRecords()[0];
      EXPECT_EQ(in.kind, ZRAS_DP_ENTRY);
      ASSERT_EQ(in.items.size(), 2u);
      EXPECT_EQ(in.items[0], "text");
      int seven = 0;
      // The integer item is held as its 4 raw bytes, so it is copied into an int rather than read
      // through a cast pointer.
      std::memcpy(&seven, in.items[1].data(), 4);
      EXPECT_EQ(seven, 7);
      const ZavRecord& out = zavTraceRecords()[1];
      EXPECT_EQ(out.kind, ZRAS_DP_EXIT);
      int result = 0;
      std::memcpy(&result, out.items.at(0).data(), 4);
      EXPECT_EQ(result, -3);
    }
  }
  zavClearRecords();
  { ZAV_TraceScope scope("Test::method", 1); }
  EXPECT_TRUE(zavTraceRecords().empty()) << "no handle: nothing is traced";
}

}  // namespace
