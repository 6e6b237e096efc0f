// ZAV_TextWriter against snprintf: every form the generator and the name
// builders use, with edge values (0, the largest, negative, wider than the
// minimum width) and fields too small for the text, must give the same bytes
// and the same whole length.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <functional>
#include <string>

#include "share/zavg_text_writer.h"

namespace {

// field is the text up to the first NUL; length is the whole length the text would have had, which
// snprintf also returns when the text is cut.
struct Result {
  std::string field;
  std::size_t length;
};

// The field has one extra byte set to '#' beyond the size the writer is given, and that byte must
// still be '#' afterwards to show nothing was written past the limit.
Result viaWriter(std::size_t size, const std::function<void(ZAV_TextWriter&)>& write) {
  std::string field(size + 1, '#');
  ZAV_TextWriter writer(field.data(), size);
  write(writer);
  EXPECT_EQ(field[size], '#') << "wrote past the field";
  return {std::string(field.c_str()), writer.length()};
}

template <typename... Args>
Result viaPrintf(std::size_t size, const char* format, Args... args) {
  std::string field(size + 1, '#');
  // snprintf writes at most size-1 characters plus the NUL into the same sized field, giving the
  // reference bytes and the uncut length.
  int length = std::snprintf(field.data(), size, format, args...);
  return {std::string(field.c_str()), static_cast<std::size_t>(length)};
}

void expectSame(const Result& writer, const Result& printf, const std::string& what) {
  EXPECT_EQ(writer.field, printf.field) << what;
  EXPECT_EQ(writer.length, printf.length) << what;
}

TEST(TextWriter, NumbersMatchPrintf) {
  // Casts of -1 and -255 cover values that wrap to large unsigned numbers. Sizes as small as 1 cut
  // most forms: "%08X" of 0xABCD in 5 bytes gives "0000" with length 8.
  const unsigned hexValues[] = {0u, 1u, 0xFu, 0x10u, 0xFFu, 0x100u, 0xABCDu, 0xFFFFu, 0x10000u, 0x7FFFFFFFu,
                                0xFFFFFFFFu, static_cast<unsigned>(-1L), static_cast<unsigned>(-255L)};
  // Each width goes with the form at the same index, so hex(value, 4) must match "%04X".
  const int widths[] = {1, 2, 4, 8};
  const char* forms[] = {"%X", "%02X", "%04X", "%08X"};
  for (std::size_t size : {1u, 2u, 3u, 5u, 9u, 16u}) {
    for (unsigned value : hexValues) {
      for (int i = 0; i < 4; ++i) {
        std::string what = std::string(forms[i]) + " of " + std::to_string(value) + " in " + std::to_string(size);
        expectSame(viaWriter(size, [&](ZAV_TextWriter& w) { w.hex(value, widths[i]); }),
                   viaPrintf(size, forms[i], value), what);
      }
      expectSame(viaWriter(size, [&](ZAV_TextWriter& w) { w.lowerHex(value); }), viaPrintf(size, "%x", value),
                 "%x of " + std::to_string(value));
    }
    for (int value : {0, 1, -1, 128, 133, 999, INT_MAX, INT_MIN}) {
      expectSame(viaWriter(size, [&](ZAV_TextWriter& w) { w.decimal(value); }), viaPrintf(size, "%d", value),
                 "%d of " + std::to_string(value) + " in " + std::to_string(size));
    }
  }
}

TEST(TextWriter, TextsAndMixedFormsMatchPrintf) {
  const std::string long300(300, 'p');
  // A 300-character text is longer than the 128 that text(t, 128) and "%.128s" take, so the cap is
  // checked as well as the field size.
  for (std::size_t size : {1u, 2u, 8u, 13u, 14u, 128u, 256u}) {
    std::string in = " in " + std::to_string(size);
    for (const std::string& t : {std::string(), std::string("WS1"), std::string(130, 'q'), long300}) {
      expectSame(viaWriter(size, [&](ZAV_TextWriter& w) { w.text(t.c_str()); }), viaPrintf(size, "%s", t.c_str()),
                 "%s" + in);
      expectSame(viaWriter(size, [&](ZAV_TextWriter& w) { w.text("Process.").text(t.c_str(), 128); }),
                 viaPrintf(size, "Process.%.128s", t.c_str()), "%.128s" + in);
      expectSame(viaWriter(size, [&](ZAV_TextWriter& w) { w.text(t.c_str()).hex(0x0A, 2).hex(0x84, 8); }),
                 viaPrintf(size, "%s%02X%08X", t.c_str(), 0x0Au, 0x84u), "attribute" + in);
      expectSame(viaWriter(size,
                           [&](ZAV_TextWriter& w) {
                             w.ch('N').hex(static_cast<unsigned>(t.size() + 4), 4).text(t).ch('R').hex(8, 4).text(
                                 "0812");
                           }),
                 viaPrintf(size, "N%04X%sR%04X%s", static_cast<unsigned>(t.size() + 4), t.c_str(), 8u, "0812"),
                 "link" + in);
      expectSame(viaWriter(size, [&](ZAV_TextWriter& w) { w.hex(0x53, 2).ch('1').text(t); }),
                 viaPrintf(size, "%02X%c%s", 0x53u, '1', t.c_str()), "protocol entry" + in);
    }
  }
}

// A null text appends nothing, even with a limit. In this 8-byte field, "ab" plus "cdefgh" keeps
// only seven characters and the NUL, and cut() then reports the loss.
TEST(TextWriter, NullTextAppendsNothing) {
  char field[8];
  ZAV_TextWriter writer(field);
  writer.text(nullptr).text(nullptr, 4).text("ab");
  EXPECT_STREQ(field, "ab");
  EXPECT_EQ(writer.length(), 2u);
  EXPECT_FALSE(writer.cut());
  writer.text("cdefgh");
  EXPECT_STREQ(field, "abcdefg");
  EXPECT_TRUE(writer.cut());
}

}  // namespace
