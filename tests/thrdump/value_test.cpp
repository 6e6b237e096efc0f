// Item value decoding, name shortening and the document-class table.
#include <bit>
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "thrdump/thrtables.h"
#include "thrdump/thrvalue.h"

namespace {

std::string text(std::string_view payload) { return std::string("\x01\x00", 2) + std::string(payload); }

std::string number(double d) {
  uint64_t bits = std::bit_cast<uint64_t>(d);
  std::string v("\x02\x00", 2);
  for (int i = 0; i < 8; ++i) v.push_back(static_cast<char>(bits >> (8 * i)));
  return v;
}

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
    EXPECT_EQ(thr::textValue(c.value.data(), c.value.size(), c.limit), c.want) << c.why;
}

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
  for (const auto& c : cases) EXPECT_EQ(thr::numberValue(c.value.data(), c.value.size()), c.want) << c.why;
}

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
  for (const auto& c : cases) EXPECT_EQ(thr::shortName(c.name), c.want) << c.why;
}

TEST(ThrTables, ClassLookupTakesTheFirstBitAndFallsBackToUnrecognized) {
  EXPECT_STREQ(thr::className(thr::classIndex(0x1)), "Document");
  EXPECT_STREQ(thr::className(thr::classIndex(0x804)), "Form");
  EXPECT_STREQ(thr::className(thr::classIndex(0x800)), "Replication Formula");
  EXPECT_STREQ(thr::className(thr::classIndex(0x1000)), "Unrecognized Class");
  EXPECT_STREQ(thr::className(thr::classIndex(0)), "Unrecognized Class");
}

TEST(ThrTables, CategoriesInReportOrderWithTheirTables) {
  auto cats = thr::makeCategories();
  std::string names;
  size_t stats = 0;
  for (const auto& c : cats) {
    names += c.name + " ";
    stats += c.stats.size();
  }
  EXPECT_EQ(names, "OS Stats Mem Sem Disk Server Replica Mail Comm ");
  EXPECT_EQ(stats, 5u + 49 + 23 + 5 + 7 + 1);
  EXPECT_EQ(cats[5].stats[12].name, "Trans.PerMinute ") << "the stored trailing blank";
}

}  // namespace
