// ZAV_Buffer: byte-exact field and header texts, checkpoints, growth, statuses.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "buffer_fixture.h"
#include "buffer/zavgb.h"

namespace {

// Constructed before any test runs, so diagnostics stay off for this whole file.
QuietDiagnostics quiet;

// Builds a buffer with the single domain CONTROL at sequence number 1, an increment of 512 and a
// maximum of 26000.
ZAV_Buffer controlBuffer(int size = 512) {
  buffer_domains d = domainsOf({{"CONTROL", 1}});
  return ZAV_Buffer(size, 512, 26000, &d);
}

TEST(BufferText, FailureReplyIsByteExact) {
  ZAV_Buffer b = controlBuffer();
  ASSERT_EQ(b.addField("FUNC", "00", "FAIL", 0), 0);
  ASSERT_EQ(b.addField("RC", "00", "7D0", 0), 0);
  ASSERT_EQ(b.addField("MSGTEXT", "00", "INVALID RUN COMMAND", 0), 0);
  // The header is 8 hex digits of total length (0x59 = 89), the first argument as four digits,
  // then the eight-digit sequence number. Each field is a 4-hex name length that counts its own
  // four digits, the name, a two-character type, and a 4-hex value length that also counts itself,
  // then the value. For example, MSGTEXT gives 000B = 4 + 7 and its value gives 0017 = 4 + 19. The
  // total is 20 + 18 + 15 + 36 = 89.
  EXPECT_EQ(finishedText(b.finishBuffer(2, "CONTROL")),
            "000000590002000000010008FUNC000008FAIL0006RC0000077D0000BMSGTEXT000017INVALID RUN COMMAND");
  EXPECT_EQ(b.queryStatus("CONTROL"), ZAV_Buffer::sent);
}

TEST(BufferText, EmptyBufferFinishesAsBareHeader) {
  ZAV_Buffer b = controlBuffer();
  int length = -1;
  // With no fields written, getBufferData returns null and reports length 0.
  EXPECT_EQ(b.getBufferData(&length), nullptr);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(finishedText(b.finishBuffer(2, "CONTROL")), "00000014000200000001");
}

TEST(BufferText, FieldsAreFramedByTheirLengths) {
  struct Case {
    const char* name;
    const char* type;
    const char* value;
    const char* field;
    const char* why;
  };
  // A null or empty name or value is written as a bare length of 0004. Percent signs are copied
  // literally.
  const Case cases[] = {
      {"FUNC", "00", "NODATA", "0008FUNC00000ANODATA", "plain control field"},
      {"STATE", "00", "", "0009STATE000004", "empty value has length 0004"},
      {"", "00", "V", "000400" "0005V", "empty name is written all the same"},
      {nullptr, "00", nullptr, "000400" "0004", "null texts count as empty"},
      {"X", "1A", "ab%d%s", "0005X1A000Aab%d%s", "formatting characters are plain text"},
  };
  for (const Case& c : cases) {
    ZAV_Buffer b = controlBuffer();
    ASSERT_EQ(b.addField(c.name, c.type, c.value, 0), 0) << c.why;
    int length = 0;
    char* data = b.getBufferData(&length);
    EXPECT_EQ(std::string(data, length), c.field) << c.why;
  }
}

// The builder's in-line append and addField leave the same text, result,
// checkpoints and size, including every case the in-line way hands over
// (growth, a full buffer, bad type, empty name, bad checkpoint bits).
TEST(BufferText, InlineAppendMatchesAddField) {
  struct Case {
    int size;  // initial size; the maximum is 60 either way
    const char* name;
    const char* type;
    std::string value;
    int checkpoint;
    const char* why;
  };
  const Case cases[] = {
      {200, "FN", "00", "0BD004SYSTEM01", 0, "fits as it is"},
      {200, "CN", "00", "0803", 2, "marks a checkpoint"},
      {42, "FN", "00", "0BD004X", 0, "grows first"},
      {60, "FN", "00", std::string(20, 'v'), 0, "does not fit the maximum"},
      {200, "N", "0", "v", 0, "type of one character"},
      {200, "", "00", "v", 0, "empty name"},
      {200, "N", "00", "v", 9, "checkpoint bits out of range"},
  };
  for (const Case& c : cases) {
    buffer_domains d = domainsOf({{"NETA", 1}});
    ZAV_Buffer general(c.size, 8, 60, &d);
    ZAV_Buffer inlined(c.size, 8, 60, &d);
    const std::string_view v(c.value);
    // appendField receives the value in three pieces: characters 0-2, 3-6 and 7 onwards. A start
    // past the end yields an empty view instead of calling substr, which throws when the start is
    // beyond the size.
    auto part = [&](size_t from, size_t n) { return from < v.size() ? v.substr(from, n) : std::string_view(); };
    const int want = general.addField(c.name, c.type, c.value.c_str(), c.checkpoint);
    EXPECT_EQ(inlined.appendField(c.name, c.type, part(0, 3), part(3, 4), part(7, v.npos), c.checkpoint), want)
        << c.why;
    EXPECT_EQ(std::string(inlined.queryText(), inlined.queryOffset()),
              std::string(general.queryText(), general.queryOffset()))
        << c.why;
    EXPECT_EQ(inlined.querySize(), general.querySize()) << c.why;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(inlined.queryCheckpoint(i), general.queryCheckpoint(i)) << c.why;
  }
}

TEST(BufferText, TypeMustBeTwoCharacters) {
  for (const char* type : {"", "0", "000", static_cast<const char*>(nullptr)}) {
    ZAV_Buffer b = controlBuffer();
    // A type that is not exactly two characters is refused before anything is written. The offset
    // stays at the 20-character header, and the requested checkpoint bit 1 is not marked.
    EXPECT_EQ(b.addField("FUNC", type, "X", 1), ZAV_Buffer::kBadType) << (type ? type : "null");
    EXPECT_EQ(b.queryOffset(), 20);
    EXPECT_EQ(b.queryCheckpoint(0), 0);
  }
}

TEST(BufferText, LengthsMustFitFourHexDigits) {
  buffer_domains d = domainsOf({{"D", 1}});
  ZAV_Buffer b(100, 70000, 300000, &d);
  std::string longest(ZAV_Buffer::kMaxTextLength, 'v');
  ASSERT_EQ(b.addField("N", "00", longest.c_str(), 0), 0);
  // The value length sits after the header, "0005N" and the type. For kMaxTextLength characters it
  // reads FFFF, the largest four hex digits. One more character in either the value or the name
  // gives kFull even though the 300000 maximum has room.
  EXPECT_EQ(std::string(b.queryText() + 20 + 5 + 2, 4), "FFFF");
  int before = b.queryOffset();
  std::string tooLong(ZAV_Buffer::kMaxTextLength + 1, 'v');
  EXPECT_EQ(b.addField("N", "00", tooLong.c_str(), 0), ZAV_Buffer::kFull);
  EXPECT_EQ(b.addField(tooLong.c_str(), "00", "v", 0), ZAV_Buffer::kFull);
  EXPECT_EQ(b.queryOffset(), before);
}

TEST(BufferText, ClosingFieldLivesInTheReserveAndIsReplaced) {
  ZAV_Buffer b = controlBuffer();
  ASSERT_EQ(b.addField("A", "00", "1", 0), 0);
  // Passing a function closes the buffer with a FUNC field written into the reserve past the
  // offset. A second finish overwrites it, so the length is 0x32 = 20 + 12 + 18 while queryOffset
  // stays 32. The 0 sequence number in the second call left the 7 from the first call in the
  // header.
  b.finishBuffer(2, "CONTROL", "HAVEDATA", 7);
  EXPECT_EQ(finishedText(b.finishBuffer(2, "CONTROL", "DONE", 0)),
            "00000032000200000007" "0005A0000051" "0008FUNC000008DONE");
  EXPECT_EQ(b.queryOffset(), 32);
}

TEST(BufferText, FunctionLongerThanTheReserveIsRefused) {
  ZAV_Buffer b = controlBuffer();
  ASSERT_EQ(b.addField("A", "00", "1", 0), 0);
  std::string before = writtenText(b);
  // "NINECHARS" is one character longer than the eight-character reserve allows. The call fails
  // and changes no text, status or sequence number.
  EXPECT_EQ(b.finishBuffer(2, "CONTROL", "NINECHARS", 3), nullptr);
  EXPECT_EQ(writtenText(b), before);
  EXPECT_EQ(b.queryStatus("CONTROL"), ZAV_Buffer::inUse);
  EXPECT_EQ(b.querySequenceNumber("CONTROL"), 1);
}

// A buffer filled to the last byte its maximum allows still takes an
// eight-character closing field inside its allocation (ASan watches).
TEST(BufferText, FullBufferStillTakesItsClosingField) {
  buffer_domains d = domainsOf({{"D", 1}});
  ZAV_Buffer b(100, 100, 100, &d);
  ASSERT_EQ(addFieldOfLength(b, 58), 0);  // 20 + 58 + 22 = 100
  // Eleven characters is the smallest possible field (4 + 1 + 2 + 4), and even that is refused
  // once the maximum is reached.
  EXPECT_EQ(addFieldOfLength(b, 11), ZAV_Buffer::kFull);
  std::string text = finishedText(b.finishBuffer(2, "D", "COMPLETE", 0));
  EXPECT_EQ(text.size(), 100u);
  // The closing field takes 22 characters, with value length 0x0C = 4 + 8, and fills the buffer
  // exactly to 100.
  EXPECT_EQ(text.substr(78), "0008FUNC00000CCOMPLETE");
}

TEST(BufferText, UnknownDomainFinishesNothing) {
  ZAV_Buffer b = controlBuffer();
  // An unknown domain finishes nothing with either form, and the header stays all zeros.
  EXPECT_EQ(b.finishBuffer(2, "OTHER"), nullptr);
  EXPECT_EQ(b.finishBuffer(2, "OTHER", "COMPLETE", 4), nullptr);
  EXPECT_EQ(b.queryStatus("CONTROL"), ZAV_Buffer::inUse);
  EXPECT_EQ(std::string(b.queryText(), 20), std::string(20, '0'));
}

TEST(BufferText, SequenceNumberIsCutToEightDigits) {
  ZAV_Buffer b = controlBuffer();
  // The sequence number is written as hex, so 0x123456789 keeps its low eight digits "23456789".
  // An empty function still adds a 14-character FUNC field, which gives a length of 0x22 = 34.
  EXPECT_EQ(finishedText(b.finishBuffer(2, "CONTROL", "", 0x123456789LL)).substr(0, 20), "00000022000223456789");
}

TEST(BufferText, BlocksAreCopiedExactly) {
  ZAV_Buffer b = controlBuffer();
  const char block[] = {'0', '0', '0', '5', 'A', '\0', 'B', 'C'};
  // Blocks are copied byte for byte, including the embedded NUL. Zero or negative lengths and a
  // null pointer are refused, which leaves the offset at 20 + 8.
  ASSERT_EQ(b.addBlock(sizeof block, block), 0);
  EXPECT_EQ(writtenText(b).substr(20), std::string(block, sizeof block));
  EXPECT_EQ(b.addBlock(0, block), ZAV_Buffer::kBadBlock);
  EXPECT_EQ(b.addBlock(-3, block), ZAV_Buffer::kBadBlock);
  EXPECT_EQ(b.addBlock(4, nullptr), ZAV_Buffer::kBadBlock);
  EXPECT_EQ(b.queryOffset(), 28);
}

TEST(BufferCheckpoints, MarkAndRollBack) {
  ZAV_Buffer b = controlBuffer();
  ASSERT_EQ(b.addField("A", "00", "1", 3), 0);  // checkpoints 1 and 2 at 20
  EXPECT_EQ(b.queryCheckpoint(0), 20);
  EXPECT_EQ(b.queryCheckpoint(1), 20);
  // Bit value 8 is out of range. The field is still written (20 + 12 + 12 = 44), but no checkpoint
  // is marked and kBadCheckpoint is returned.
  EXPECT_EQ(b.addField("B", "00", "2", 8), ZAV_Buffer::kBadCheckpoint);  // written, nothing marked
  EXPECT_EQ(b.queryOffset(), 44);
  EXPECT_EQ(b.queryCheckpoint(2), 0);

  ZAV_Buffer c = controlBuffer();
  c.addField("A", "00", "1", 1);
  c.addField("B", "00", "2", 2);
  c.addField("C", "00", "3", 0);
  // Argument 1 selects the checkpoint that A marked at 20. B's checkpoint at 32 lies past the new
  // end, so it is cleared, and a later rollback to it reports kUnsetCheckpoint. 0, 3, 8 and -1 are
  // refused.
  EXPECT_EQ(c.returnToLastCheckpoint(1), 0);
  EXPECT_EQ(c.queryOffset(), 20);
  EXPECT_EQ(c.queryCheckpoint(1), 0);  // cleared: it lay behind the new end
  EXPECT_EQ(c.returnToLastCheckpoint(2), ZAV_Buffer::kUnsetCheckpoint);
  EXPECT_EQ(c.returnToLastCheckpoint(1), 0);  // the same rollback may repeat
  for (int which : {0, 3, 8, -1}) EXPECT_EQ(c.returnToLastCheckpoint(which), ZAV_Buffer::kBadCheckpoint);
}

TEST(BufferGrowth, CheckStorageSteps) {
  struct Case {
    int initial, increment, max, needed;  // offset is 20: need = needed + 42
    int rc, sizeAfter;
    const char* why;
  };
  // Worked sizes: 3958 + 42 = 4000 fits as it is, and 4100 grows by one step to 8000. 9000 is more
  // than one step, so the buffer grows straight to 9000. From 24000, a need of 24100 steps toward
  // 28000 but is capped at 26000. A need of exactly 26000 while growing is refused. With no
  // increment the buffer grows to 5042.
  const Case cases[] = {
      {4000, 4000, 26000, 3958, 0, 4000, "fits exactly"},
      {4000, 4000, 26000, 4058, 0, 8000, "one step"},
      {4000, 4000, 26000, 8958, 0, 9000, "more than a step: grow to need"},
      {4000, 4000, 26000, 26958, ZAV_Buffer::kFull, 4000, "more than the maximum"},
      {24000, 4000, 26000, 24058, 0, 26000, "last step stops at the maximum"},
      {24000, 4000, 26000, 25958, ZAV_Buffer::kFull, 24000, "need equal to the maximum is refused"},
      {26000, 4000, 26000, 25959, ZAV_Buffer::kFull, 26000, "already at the maximum"},
      {4000, 0, 26000, 5000, 0, 5042, "no increment: grow to need"},
  };
  for (const Case& c : cases) {
    buffer_domains d = domainsOf({{"D", 1}});
    ZAV_Buffer b(c.initial, c.increment, c.max, &d);
    EXPECT_EQ(b.checkStorage(c.needed), c.rc) << c.why;
    EXPECT_EQ(b.querySize(), c.sizeAfter) << c.why;
  }
}

TEST(BufferGrowth, AgentBufferGrowsInSteps) {
  buffer_domains d = domainsOf({{"D", 1}});
  ZAV_Buffer b(4000, 4000, 26000, &d);
  std::vector<int> sizes{b.querySize()};
  // Sizes are recorded each time they change. Growth goes in 4000-character steps, and the last
  // step is capped at the maximum, so queryBufferGrowth is 26000 - 4000.
  while (addFieldOfLength(b, 1000) == 0) {
    if (b.querySize() != sizes.back()) sizes.push_back(b.querySize());
  }
  EXPECT_EQ(sizes, (std::vector<int>{4000, 8000, 12000, 16000, 20000, 24000, 26000}));
  EXPECT_EQ(b.queryBufferGrowth(), 22000);
  std::string text = writtenText(b);
  // A 1000-character field has a value of 989 characters, so its value length is 993 = 0x3E1. Both
  // the first and the last field must read correctly after every reallocation.
  EXPECT_EQ(text.substr(20, 11), "0005N0003E1");  // contents survived every reallocation
  EXPECT_EQ(text.substr(text.size() - 1000, 11), "0005N0003E1");
}

TEST(BufferGrowth, TinySizesStillHoldHeaderAndReserve) {
  buffer_domains d = domainsOf({{"D", 1}});
  ZAV_Buffer b(5, 5, 5, &d);
  // Any smaller size is raised to kMinSize. That still holds the 20-character header and a
  // 22-character COMPLETE closing field, 42 in all. reinitBuffer applies the same floor.
  EXPECT_EQ(b.querySize(), ZAV_Buffer::kMinSize);
  EXPECT_EQ(finishedText(b.finishBuffer(2, "D", "COMPLETE", 0)).size(), 42u);
  b.reinitBuffer(1, 1, &d);
  EXPECT_EQ(b.querySize(), ZAV_Buffer::kMinSize);
}

TEST(BufferDomains, StatusesAndNumbersPerDomain) {
  buffer_domains d = domainsOf({{"A", 5}, {"B", 9}, {"C", 2}});
  ZAV_Buffer b(4000, 4000, 26000, &d);
  // The header takes domain B's own number 9, and only B becomes sent.
  EXPECT_EQ(finishedText(b.finishBuffer(2, "B")).substr(12), "00000009");
  EXPECT_EQ(b.queryStatus("A"), ZAV_Buffer::inUse);
  EXPECT_EQ(b.queryStatus("B"), ZAV_Buffer::sent);
  // Names are matched exactly, and an unknown name reads status 0 and sequence number 0.
  EXPECT_EQ(b.queryStatus("a"), 0);  // names are case-sensitive
  EXPECT_EQ(b.updateStatus("Z", 2), ZAV_Buffer::kUnknownDomain);
  EXPECT_EQ(b.updateStatus("A", 4), ZAV_Buffer::kBadStatus);
  EXPECT_EQ(b.querySequenceNumber("Z"), 0);

  // purgeDomain returns the domains that remain and shifts B from index 1 down to 0. Purging an
  // absent name leaves the count unchanged. abortBuffer marks the remaining domains invalid.
  EXPECT_EQ(b.purgeDomain("A"), 2);
  EXPECT_EQ(b.getDomain("B"), 0);
  EXPECT_EQ(b.querySequenceNumber("C"), 2);
  EXPECT_EQ(b.queryStatus("B"), ZAV_Buffer::sent);
  EXPECT_EQ(b.purgeDomain("A"), 2);  // absent: count unchanged
  b.abortBuffer();
  EXPECT_EQ(b.queryStatus("C"), ZAV_Buffer::invalid);
  EXPECT_EQ(b.purgeDomain("B"), 1);
  EXPECT_EQ(b.purgeDomain("C"), 0);
}

TEST(BufferDomains, ReinitEmptiesAndKeepsTheMaximum) {
  buffer_domains d = domainsOf({{"A", 5}});
  ZAV_Buffer b(4000, 4000, 26000, &d);
  b.addField("A", "00", "1", 1);
  b.finishBuffer(2, "A");
  buffer_domains e = domainsOf({{"B", 7}, {"C", 8}});
  // Size, initial size, increment and domains are replaced, but the maximum is kept. The offset
  // returns to 20, the checkpoints are cleared, and the new domains start in use with their own
  // numbers.
  b.reinitBuffer(8000, 2000, &e);
  EXPECT_EQ(b.querySize(), 8000);
  EXPECT_EQ(b.queryInitialSize(), 8000);
  EXPECT_EQ(b.queryIncrement(), 2000);
  EXPECT_EQ(b.queryMaxSize(), 26000);
  EXPECT_EQ(b.queryOffset(), 20);
  EXPECT_EQ(b.queryCheckpoint(0), 0);
  EXPECT_EQ(b.getDomain("A"), -1);
  EXPECT_EQ(b.queryStatus("C"), ZAV_Buffer::inUse);
  EXPECT_EQ(b.querySequenceNumber("C"), 8);
}

TEST(BufferDomains, CopyFinishedTextLeavesTheBufferAlone) {
  buffer_domains d = domainsOf({{"A", 3}});
  ZAV_Buffer b(4000, 4000, 26000, &d);
  b.addField("A", "00", "1", 0);
  std::string before = writtenText(b);
  std::string copy;
  // The copy has the header of a finish with no function: 0x20 = 20 + 12, the first argument as
  // 0001 and sequence 3. The buffer's text and status are unchanged, and an unknown domain returns
  // false.
  ASSERT_TRUE(b.copyFinishedText(1, "A", &copy));
  EXPECT_EQ(copy, "000000200001000000030005A0000051");
  EXPECT_EQ(writtenText(b), before);
  EXPECT_EQ(b.queryStatus("A"), ZAV_Buffer::inUse);
  EXPECT_FALSE(b.copyFinishedText(1, "B", &copy));
}

}  // namespace
