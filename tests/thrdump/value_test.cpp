// Item value decoding, name shortening and the document-class table.
#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "thrdump/thrtables.h"
#include "thrdump/thrvalue.h"

namespace {

// Builds a text item value: the two type bytes for text, then the payload unchanged.
std::string text(std::string_view payload) { return std::string("\x01\x00", 2) + std::string(payload); }

// Builds a number item value: two type bytes, then the double's bits least significant byte first,
// 10 bytes in all. For example, number(5.0).substr(0, 9) leaves a 7-byte payload.
std::string number(double d) {
  uint64_t bits = std::bit_cast<uint64_t>(d);
  std::string v("\x02\x00", 2);
  // Shifting by 8 * i puts bits 8i to 8i+7 into byte i.
  for (int i = 0; i < 8; ++i) v.push_back(static_cast<char>(bits >> (8 * i)));
  return v;
}

// A text needs both type bytes to be present. An empty payload is still a text, the first NUL ends
// it, and the limit cuts long payloads.
TEST(ThrValue, TextKeepsWithinLimitsAndShortValuesAreAbsent) {
  struct Case { std::string value; size_t limit; std::optional<std::string> want; const char* why; };
  const Case cases[] = {
      {text("Event"), 255, "Event", "plain text"},
      {text(""), 255, "", "empty payload is an empty text, not absent"},
      {std::string("\x01", 1), 255, std::nullopt, "shorter than its data type"},
      {"", 255, std::nullopt, "no bytes at all"},
      {text(std::string("Ev\0ent", 6)), 255, "Ev", "a NUL ends the text"},
      {text(std::string(300, 'x')), 255, std::string(255, 'x'), "values keep 255 characters"},
      {text(std::string(100, 'm')), 79, std::string(79, 'm'), "method texts keep 79"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(zav::thrdump::textValue(c.value.data(), c.value.size(), c.limit), c.want) << c.why;
}

// Numbers truncate toward zero and then clamp to the int32 bounds: 2147483648.0 becomes 2147483647
// and -1e300 becomes -2147483648. NaN of either sign and a payload shorter than 8 bytes give
// nothing.
TEST(ThrValue, NumbersTruncateAndClampNaNIsAbsent) {
  struct Case { std::string value; std::optional<int32_t> want; const char* why; };
  const Case cases[] = {
      {number(5.7), 5, "truncated towards zero"},
      {number(-5.7), -5, "negative truncated towards zero"},
      {number(2147483647.9), 2147483647, "largest int after truncation"},
      {number(-2147483648.0), std::numeric_limits<int32_t>::min(), "smallest int"},
      {number(2147483648.0), std::numeric_limits<int32_t>::max(), "above the int range: clamped"},
      {number(-1e300), std::numeric_limits<int32_t>::min(), "far below the int range: clamped"},
      {number(std::nan("")), std::nullopt, "NaN"},
      {number(-std::nan("")), std::nullopt, "NaN with its sign bit set"},
      {number(INFINITY), std::numeric_limits<int32_t>::max(), "infinity: clamped"},
      {number(-INFINITY), std::numeric_limits<int32_t>::min(), "minus infinity: clamped"},
      {number(5.0).substr(0, 9), std::nullopt, "payload of 7 bytes"},
      {std::string("\x02", 1), std::nullopt, "shorter than its data type"},
  };
  for (const auto& c : cases) EXPECT_EQ(zav::thrdump::numberValue(c.value.data(), c.value.size()), c.want) << c.why;
}

// CN= is removed only at the start and only in exactly that case. A later /X= becomes /, while a /
// with no = after it keeps the rest verbatim.
TEST(ThrValue, HierarchicalNamesAreShortened) {
  struct Case { const char* name; const char* want; const char* why; };
  const Case cases[] = {
      {"CN=Ops Desk/OU=Network/O=Acme", "Ops Desk/Network/Acme", "CN, OU and O joined by two /"},
      {"Ops Desk/O=Acme", "Ops Desk/Acme", "no leading CN="},
      {"CN=Ops/Acme", "Ops/Acme", "a / with no = after it keeps the rest"},
      {"CN=Ops/", "Ops/", "a trailing /"},
      {"cn=Ops/O=Acme", "cn=Ops/Acme", "CN= is matched exactly"},
      {"", "", "empty"},
  };
  for (const auto& c : cases) EXPECT_EQ(zav::thrdump::shortName(c.name), c.want) << c.why;
}

TEST(ThrTables, ClassLookupTakesTheFirstBitAndFallsBackToUnrecognized) {
  // The lowest set bit picks the entry: 0x804 has bits 0x4 and 0x800 and gives Form. 0x1000 and 0
  // have no named bit and fall back to Unrecognized Class.
  EXPECT_STREQ(zav::thrdump::className(zav::thrdump::classIndex(0x1)), "Document");
  EXPECT_STREQ(zav::thrdump::className(zav::thrdump::classIndex(0x804)), "Form");
  EXPECT_STREQ(zav::thrdump::className(zav::thrdump::classIndex(0x800)), "Replication Formula");
  EXPECT_STREQ(zav::thrdump::className(zav::thrdump::classIndex(0x1000)), "Unrecognized Class");
  EXPECT_STREQ(zav::thrdump::className(zav::thrdump::classIndex(0)), "Unrecognized Class");
}

// The tables as a listing, one statistic a line in brackets (so the stored
// trailing blank shows), each with its initial state unless it is the usual
// one (unset, condition blank, threshold 0).
std::string listing(const std::vector<zav::thrdump::Category>& cats) {
  // Each category line shows its statistic count and "found" when that flag is set. For example,
  // "Disk (49)" is followed by 49 bracketed names.
  std::string out;
  for (const auto& c : cats) {
    out += c.name + " (" + std::to_string(c.stats.size()) + ")" + (c.found ? " found" : "") + "\n";
    for (const auto& s : c.stats) {
      out += "  [" + s.name + "]";
      if (s.set != 0 || s.condition != ' ' || s.threshold != 0)
        out += " set " + std::to_string(s.set) + " condition '" + s.condition + "' threshold " +
               std::to_string(s.threshold);
      out += "\n";
    }
  }
  return out;
}

// The golden listing fixes the category order (OS, Stats, Mem, Sem, Disk, Server, Replica, Mail,
// Comm) and each table's order and size. It also fixes that no category starts found and that
// every statistic starts unset, with a blank condition and threshold 0.
TEST(ThrTables, CategoriesInReportOrderWithTheirTables) {
  const char* const golden = R"(OS (0)
Stats (0)
Mem (5)
  [Allocated]
  [Allocated.Process]
  [Allocated.Shared]
  [Free]
  [SwapFile.Size]
Sem (0)
Disk (49)
  [C.Free]
  [C.Size]
  [D.Free]
  [D.Size]
  [E.Free]
  [E.Size]
  [Fixed]
  [F.Free]
  [F.Size]
  [G.Free]
  [G.Size]
  [H.Free]
  [H.Size]
  [I.Free]
  [I.Size]
  [J.Free]
  [J.Size]
  [K.Free]
  [K.Size]
  [L.Free]
  [L.Size]
  [M.Free]
  [M.Size]
  [Swapdisk.Free]
  [SYS.AvailableBlocks]
  [SYS.AvailableDirectorySlots]
  [SYS.DriveNumber]
  [SYS.Free]
  [SYS.Name]
  [SYS.NotYetPurgableBlocks]
  [SYS.Number]
  [SYS.PurgableBlocks]
  [SYS.Size]
  [SYS.StartingBlock]
  [SYS.TotalBlocks]
  [SYS.TotalDirectorySlots]
  [Vol0.Free]
  [Vol0.Name]
  [Vol0.Size]
  [Vol1.Free]
  [Vol1.Name]
  [Vol1.Size]
  [Vol2.Free]
  [Vol2.Name]
  [Vol2.Size]
  [Vol3.Free]
  [Vol3.Name]
  [Vol3.Size]
  [Volumes]
Server (23)
  [Administrator]
  [BootID]
  [Coprocessor]
  [CPU.Count]
  [CPU.Type]
  [Description]
  [Name]
  [Path.Data]
  [Ports.RS232]
  [Sessions.Dropped]
  [Task]
  [Tasks]
  [Trans.PerMinute ]
  [Trans.PerMinute.Peak]
  [Trans.PerMinute.Peak.Time]
  [Trans.Total]
  [User]
  [Users]
  [Users.Peak]
  [Users.Peak.Time]
  [Version.Ledgra]
  [Version.NT]
  [Version.VRL]
Replica (5)
  [Docs.Added]
  [Docs.Deleted]
  [Docs.Updated]
  [Failed]
  [Successful]
Mail (7)
  [Dead]
  [Delivered]
  [TotalRouted]
  [TransferFailures]
  [Transferred]
  [Waiting]
  [WaitingRecipients]
Comm (1)
  [NumOld SessionsClosed]
)";
  EXPECT_EQ(listing(zav::thrdump::makeCategories()), golden);
}

// Bits 0x1 to 0x800 each name a class, while 0x2000 and 0x8000 fall back to Unrecognized Class.
TEST(ThrTables, EveryClassBitHasItsName) {
  struct Case { uint16_t bits; const char* want; };
  const Case cases[] = {
      {0x1, "Document"},     {0x2, "Help-About"},     {0x4, "Form"},          {0x8, "View"},
      {0x10, "Icon"},        {0x20, "Design Collection"}, {0x40, "ACL"},      {0x80, "Help index"},
      {0x100, "Help-Using"}, {0x200, "Macro"},        {0x400, "Shared Field"}, {0x800, "Replication Formula"},
      {0x2000, "Unrecognized Class"}, {0x8000, "Unrecognized Class"},
  };
  for (const auto& c : cases) EXPECT_STREQ(zav::thrdump::className(zav::thrdump::classIndex(c.bits)), c.want) << std::hex << c.bits;
  // The fallback name sits at index kClassCount - 1.
  EXPECT_STREQ(zav::thrdump::className(zav::thrdump::kClassCount - 1), "Unrecognized Class") << "the last entry";
}

}  // namespace
