// Message files and ZAVGGETMSG: lookup on $ZAV_MSG_PATH, the built-in kernel
// texts, cutting to the buffer and the carriage-return rule.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "trace/kernel/zavg_message_file.h"
#include "trace/kernel/zavgras.h"
#include "trace/kernel/zavgsprt.h"

namespace {

// Each test gets a fresh directory; a directory that does not exist comes first on ZAV_MSG_PATH,
// so the lookup has to go on to the second entry.
class Messages : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zavmsg-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    setenv("ZAV_MSG_PATH", ("/nonexistent:" + dir_).c_str(), 1);
    // TEST.MSG holds message 1 with CR LF line ends, 2 with inserts, 3 with inner and trailing
    // empty lines, 4 with backslash-escaped first characters and a comment line, 9 with no lines
    // and 6 with 200 characters; numbers 7 and 8 are not in it.
    std::ofstream(dir_ + "/TEST.MSG", std::ios::binary)
        << "# a test file\r\n"
           "[1]\r\nabc\r\n"
           "[2]\nHello %1S, you are %2D.\n"
           "[3]\nfirst\n\nthird\n\n\n"
           "[4]\n\\[5]\n\\#not a comment\n# a comment\n"
           "[9]\n"
           "[6]\n" + std::string(200, 'x') + "\n";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Like `fmt` in the formatter tests: 8 guard bytes of '#' past `length` must stay unchanged; the
  // arguments after `subst` are the inserts. Returns the count ZAVGGETMSGV reports together with
  // the text.
  std::pair<uint32_t, std::string> get(uint32_t number, const char* file, uint32_t length, bool subst = false,
                                       ...) {
    std::string buf(length + 8, '#');
    va_list args;
    va_start(args, subst);
    uint32_t n = ZAVGGETMSGV(number, file, buf.data(), length, subst, args);
    va_end(args);
    for (size_t i = length; i < buf.size(); ++i) EXPECT_EQ(buf[i], '#') << "written past the buffer at " << i;
    return {n, length == 0 ? std::string() : std::string(buf.c_str())};
  }

  std::string dir_;
};

// Counts and texts are checked separately because they can differ: message 1 reports 5 while its
// text is "abc\n".
TEST_F(Messages, Retrieval) {
  struct Case {
    const char* why;
    std::pair<uint32_t, std::string> got;
    uint32_t length;
    std::string text;
  } cases[] = {
      {"CR LF counted, CR removed", get(1, "TEST.MSG", 100), 5, "abc\n"},
      {"substitution", get(2, "TEST.MSG", 100, true, "Ann", 42), 24, "Hello Ann, you are 42.\n"},
      {"no substitution keeps placeholders", get(2, "TEST.MSG", 100), 25, "Hello %1S, you are %2D.\n"},
      {"empty line inside kept, trailing dropped", get(3, "TEST.MSG", 100), 16, "first\n\nthird\n"},
      {"escaped first characters", get(4, "TEST.MSG", 100), 21, "[5]\n#not a comment\n"},
      {"a message without lines is empty", get(9, "TEST.MSG", 100), 0, ""},
      {"cut to exactly the buffer", get(1, "TEST.MSG", 5), 4, "abc"},
      {"buffer of one byte", get(1, "TEST.MSG", 1), 0, ""},
      {"buffer of zero bytes", get(1, "TEST.MSG", 0), 0, ""},
      {"long message cut", get(6, "TEST.MSG", 50), 49, std::string(49, 'x')},
      {"substitution cut to the buffer", get(2, "TEST.MSG", 12, true, "Ann", 42), 11, "Hello Ann, "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.got.first, c.length) << c.why;
    EXPECT_EQ(c.got.second, c.text) << c.why;
  }
}

// Message 7 of the kernel's file is the reference: asking for the absent number 8 from an existing
// file, from a file that is not there, or with an empty file name must give exactly its text and
// count.
TEST_F(Messages, MissingMessageShowsMessage7) {
  auto [n7, text7] = get(7, "ZAVG001.MSG", 200);
  ASSERT_GT(n7, 0u);
  for (const char* file : {"TEST.MSG", "NOFILE.MSG", ""}) {
    auto [n, text] = get(8, file, 200, true, "unused");
    EXPECT_EQ(n, n7) << file;
    EXPECT_EQ(text, text7) << file;
  }
}

// The kernel's texts are built in: reports are never empty even when no
// message file is installed, and a file text that asks for more inserts
// than the kernel passes is not used.
TEST_F(Messages, KernelTexts) {
  // With only a missing directory on the path, every one of these texts has to come from the
  // built-in copy; each must be longer than two characters and end in a newline.
  setenv("ZAV_MSG_PATH", "/nonexistent", 1);
  for (uint32_t number : {3, 5, 6, 7, 11, 12, 13, 14, 15, 16, 17, 20, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36}) {
    auto [n, text] = get(number, "zavg001.msg", 200);
    EXPECT_GT(n, 2u) << number;
    EXPECT_EQ(text.back(), '\n') << number;
  }
  setenv("ZAV_MSG_PATH", dir_.c_str(), 1);
  // The file on the path now has the kernel's name: message 13 asks for no inserts and is shown as
  // written, while 17 asks for four.
  std::ofstream(dir_ + "/ZAVG001.MSG") << "[17]\nbroken %1S %2U %3S %4S\n[13]\nOur own path text.\n";
  EXPECT_EQ(get(13, "ZAVG001.MSG", 200).second, "Our own path text.\n");
  EXPECT_EQ(get(17, "ZAVG001.MSG", 200).second.find("broken"), std::string::npos);
}

// Every kernel text asks for exactly the inserts the kernel passes, and the
// installed file is the built-in copy.
TEST(KernelMessageFile, MatchesTheBuiltInTexts) {
  // ZAV_SOURCE_DIR, when set, takes the place of the compile-time ZAV_TEST_SOURCE_DIR for finding
  // the installed file.
  const char* src = getenv("ZAV_SOURCE_DIR");
  if (src == nullptr) src = ZAV_TEST_SOURCE_DIR;
  std::ifstream in(std::string(src) + "/src/trace/kernel/ZAVG001.MSG", std::ios::binary);
  std::stringstream file;
  file << in.rdbuf();
  EXPECT_EQ(file.str(), zavg::builtinKernelMessages());
  // For each number in the built-in texts, the placeholder count must equal the number of inserts
  // kernelMessageInserts gives for it.
  for (const auto& [number, text] : zavg::parseMessageFile(zavg::builtinKernelMessages()))
    EXPECT_EQ(zavg::countPlaceholders(text), zavg::kernelMessageInserts(number)) << number;
}

TEST(MessageFileFormat, Parsing) {
  // Text before the first header is ignored, "[x]" and "[ 3]" are not headers, and "[13]" followed
  // by spaces is one. The file text keeps CR LF, unlike ZAVGGETMSG's output, and the last line
  // "B", which has no line end, is stored with "\r\n" too.
  auto m = zavg::parseMessageFile("text before any header\n[12]\r\nA\r\n[12]\nsecond copy\n[x]\n[ 3]\n[13]  \nB");
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[12], "A\r\n");  // the first copy of a number wins
  EXPECT_EQ(m[13], "B\r\n");
  // An 11-digit number is not read as a header, so the file yields no messages.
  EXPECT_TRUE(zavg::parseMessageFile("[99999999999]\nx\n").empty());  // more than 9 digits: text
}

}  // namespace
