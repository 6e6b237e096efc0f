// GNU-style command lines: every spelling a user of GNU tools types, and
// the messages for the mistakes.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/gnu_options.h"

namespace {

using zav::platform::GnuCommandLine;
using zav::platform::GnuOption;
using zav::platform::GnuParse;

// Each entry is a long name, a short letter (0 for none, as for out and replace) and whether the
// option takes a value.
constexpr GnuOption kOptions[] = {
    {"since", 'S', true}, {"json", 'j', false}, {"live", 'l', false}, {"out", 0, true}, {"replace", 0, false},
};

struct Parsed {
  GnuParse result;
  std::string seen;   // "name=value;" per option, then "| operand;" per operand
  std::string error;  // what went to stderr
};

// "prog" is prepended as argv[0] and argv is ended with nullptr. stderr is captured so mistakes
// can be compared; stdout is captured only to keep help and version text out of the test log.
Parsed parse(std::vector<std::string> words) {
  words.insert(words.begin(), "prog");
  std::vector<char*> argv;
  // `words` is a by-value copy that is not resized after the insert, so the pointers from data()
  // stay valid through the parse.
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  GnuCommandLine line;
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  const GnuParse result = parseGnuCommandLine("prog", static_cast<int>(words.size()), argv.data(), kOptions, &line);
  Parsed p{result, {}, testing::internal::GetCapturedStderr()};
  (void)testing::internal::GetCapturedStdout();
  // Flags carry an empty value, so --json shows as "json=;".
  for (const auto& g : line.options) p.seen += std::string(g.option->longName) + "=" + g.value + ";";
  for (const auto& o : line.operands) p.seen += "| " + o + ";";
  return p;
}

TEST(GnuOptions, SpellingsOfValuesFlagsAndOperands) {
  struct Case {
    std::vector<std::string> words;
    std::string seen;
    const char* why;
  } cases[] = {
      {{"--since=-10min"}, "since=-10min;", "long option with '=', a value that starts with '-'"},
      {{"--since", "today"}, "since=today;", "long option, value in the next word"},
      {{"-S", "10:15"}, "since=10:15;", "short option, value in the next word"},
      {{"-S10:15"}, "since=10:15;", "short option, value attached"},
      {{"-jl"}, "json=;live=;", "bundled flags"},
      {{"--sin=x", "--js"}, "since=x;json=;", "unique abbreviations"},
      {{"a.LOG", "--json", "b.LOG"}, "json=;| a.LOG;| b.LOG;", "options after operands"},
      {{"--json", "--", "--live"}, "json=;| --live;", "'--' ends the options"},
      {{"-"}, "| -;", "'-' alone is an operand (standard input)"},
      {{"--out=", "--replace"}, "out=;replace=;", "an empty value is a value"},
  };
  for (const Case& c : cases) {
    const Parsed p = parse(c.words);
    // Every spelling must yield kRun; on failure, the captured error explains why.
    EXPECT_EQ(GnuParse::kRun, p.result) << c.why << ": " << p.error;
    EXPECT_EQ(c.seen, p.seen) << c.why;
  }
}

TEST(GnuOptions, HelpVersionAndMistakes) {
  struct Case {
    std::vector<std::string> words;
    GnuParse result;
    std::string error;
  } cases[] = {
      {{"--help"}, GnuParse::kHelp, ""},
      {{"-h", "--bogus"}, GnuParse::kHelp, ""},
      {{"-V"}, GnuParse::kVersion, ""},
      {{"--vers"}, GnuParse::kVersion, ""},
      {{"--bogus"}, GnuParse::kUsageError, "prog: unknown or ambiguous option '--bogus' (try --help)\n"},
      {{"-x"}, GnuParse::kUsageError, "prog: unknown option '-x' (try --help)\n"},
      {{"-jx"}, GnuParse::kUsageError, "prog: unknown option '-x' (try --help)\n"},
      {{"--since"}, GnuParse::kUsageError, "prog: option '--since' needs a value (try --help)\n"},
      {{"-S"}, GnuParse::kUsageError, "prog: option '-S' needs a value (try --help)\n"},
      {{"--json=yes"}, GnuParse::kUsageError, "prog: option '--json' takes no value (try --help)\n"},
  };
  for (const Case& c : cases) {
    const Parsed p = parse(c.words);
    // The first word labels the case in failure output.
    EXPECT_EQ(c.result, p.result) << c.words[0];
    EXPECT_EQ(c.error, p.error) << c.words[0];
  }
}

}  // namespace
