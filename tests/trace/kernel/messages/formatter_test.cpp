// The positional formatter: placeholders, passes, marks and the output limit.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "trace/kernel/zavgras.h"
#include "trace/kernel/zavgsprt.h"

namespace {

// The output buffer is 8 bytes longer than `length` and filled with '#'; those extra bytes must
// still be '#' afterwards. The text is read up to the first NUL, except for length 0, where no
// terminator is expected and the buffer is not read at all.
std::string fmt(uint32_t length, const char* format, ...) {
  std::string out(length + 8, '#');  // '#' beyond the limit shows an overrun
  va_list args;
  va_start(args, format);
  ZAVGSPRINTFV(out.data(), length, format, args);
  va_end(args);
  for (size_t i = length; i < out.size(); ++i) EXPECT_EQ(out[i], '#') << "written past the output at " << i;
  return length == 0 ? std::string() : std::string(out.c_str());
}

// One table row: a label shown on failure, the formatter's output and the text expected.
struct Case {
  const char* why;
  std::string got;
  std::string expected;
};

// The rows show the order in which arguments are consumed: unpositioned placeholders take theirs
// first, then position 0, 1, 2 and so on. Example "%2D %1D %D" with 3, 2, 1: %D takes 3, %1D takes
// 2, %2D takes 1, giving "1 2 3".
TEST(Formatter, Placeholders) {
  const Case cases[] = {
      {"positions in any order", fmt(100, "b=%2S a=%1S", "A", "B"), "b=B a=A"},
      {"a string insert is not parsed again", fmt(100, "%1S and %2S", "x%2Sy", "two"), "x%2Sy and two"},
      {"decimal", fmt(100, "[%1d]", 42), "[42]"},
      {"hex, upper case, no leading zeros", fmt(100, "[%1X]", 255), "[FF]"},
      {"hex of zero", fmt(100, "[%1x]", 0), "[0]"},
      {"negative decimal", fmt(100, "%1D", -7), "-7"},
      {"unsigned positioned", fmt(100, "%1U", 4294967295u), "4294967295"},
      {"long decimal and hex", fmt(100, "%1LD/%2lx", -1, 0xABCDEFu), "-1/ABCDEF"},
      {"unpositioned first, then positions", fmt(100, "%1S-%s-%d", "s", 5, "one"), "one-s-5"},
      {"an unpositioned %u is unsigned", fmt(100, "%u", 4294967295u), "4294967295"},
      {"unpositioned %d is signed", fmt(100, "%d", -3), "-3"},
      {"two percent signs stay", fmt(100, "100%% sure"), "100%% sure"},
      {"a lone percent at the end", fmt(100, "50%"), "50%"},
      {"position 0 in the first pass", fmt(100, "%1S %0S", "a", "b"), "b a"},
      {"untyped position: string, next char stays", fmt(100, "%1S <%1!>", "x", "y"), "x <y!>"},
      {"position without typed placeholder is text", fmt(100, "%1!"), "%1!"},
      {"unknown position char is text", fmt(100, "%AS %1S", "v"), "%AS v"},
      {"%L alone is untyped", fmt(100, "%1S%1Lq", "a", "b"), "abLq"},
      {"null string inserts nothing", fmt(100, "[%1S]", static_cast<const char*>(nullptr)), "[]"},
      {"passes consume in pass order", fmt(100, "%2D %1D %D", 3, 2, 1), "1 2 3"},
      {"UTF-8 text kept", fmt(100, "é %1S", "ü"), "é ü"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected) << c.why;
}

// `length` counts the NUL, so at most length - 1 characters are kept. Example "a cut pass": %1S
// takes "12345" in the first pass and %2S takes "abcdef" in the second, but the text puts "abcdef"
// first; with 7 usable bytes the "12345" after it no longer fits and is dropped. For "aé" with
// length 3 only two bytes are usable, and the two-byte "é" is left out whole.
TEST(Formatter, OutputLimit) {
  const Case cases[] = {
      {"an insert that does not fit ends the text", fmt(10, "ab%1Scd", "01234567890123456789"), "ab"},
      {"plain text cut to length - 1", fmt(5, "abcdefgh"), "abcd"},
      {"a number that does not fit", fmt(6, "abc%1D", 12345), "abc"},
      {"output length 1 is only the NUL", fmt(1, "abc%1S", "x"), ""},
      {"output length 0 writes nothing", fmt(0, "abc"), ""},
      {"a character is never split", fmt(3, "aé"), "a"},
      {"a cut pass drops what follows", fmt(8, "%2S%1S", "12345", "abcdef"), "abcdef"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected) << c.why;
}

// Format and output are the same buffer; "b+a" shows the format is still read correctly while the
// output is written over it.
TEST(Formatter, InPlace) {
  char buf[32] = "%2S+%1S";
  ZAVGSPRINTF(buf, sizeof buf, buf, "a", "b");
  EXPECT_STREQ(buf, "b+a");
}

// A string that runs into an unreadable page ends there.
TEST(Formatter, UnreadableStringEndsAtThePage) {
  const long page = sysconf(_SC_PAGESIZE);
  char* map = static_cast<char*>(mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(map, MAP_FAILED);
  std::memset(map, 'z', page);
  ASSERT_EQ(mprotect(map + page, page, PROT_NONE), 0);
  // The string starts 3 bytes before the PROT_NONE page and has no NUL in readable memory, so it
  // ends at the page; a limit of 8000 is larger than a page, so the limit is not what stops it.
  EXPECT_EQ(fmt(8000, "[%1S]", map + page - 3), "[zzz]");
  EXPECT_EQ(fmt(100, "[%1S]", map + page), "[]");
  munmap(map, 2 * page);
}

// The kernel's own callers pass counted values: placeholders beyond them
// insert nothing instead of reading arguments that do not exist.
TEST(Formatter, MorePlaceholdersThanValues) {
  // Only two values are supplied: %3D gets no value and prints "0", and %4S prints nothing.
  zavg::ListInsertSource values({zavg::Insert::str("mod"), zavg::Insert::num(17)});
  char out[64];
  zavg::formatMessage(out, sizeof out, "%1S at %2U code %3D text %4S.", values);
  EXPECT_STREQ(out, "mod at 17 code 0 text .");
  // The four typed placeholders are counted, the unpositioned %s among them; "%%" is not counted.
  EXPECT_EQ(zavg::countPlaceholders("%1S at %2U code %3D %% %s"), 4u);
}

}  // namespace
