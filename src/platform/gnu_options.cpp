/*
 * Builds getopt_long's short-option string and long-option array from a GnuOption table, runs
 * getopt_long over argv, and collects each recognised option with its value, and then the
 * operands, into GnuCommandLine. Each option gets an integer key: its short letter when it has
 * one, else 2000 plus its table index. A long name and its short form therefore come back as the
 * same key, which is mapped back to the table entry. The parser adds help/h and version/V itself.
 * These end the parse at once, as does a refused option, which is reported on stderr.
 */
#include "platform/gnu_options.h"

#include <getopt.h>

#include <cstdio>
#include <cstring>

#include "platform/program_version.h"

namespace zav::platform {

namespace {

// These keys lie above any unsigned char value, so they never clash with a short letter.
constexpr int kHelpKey = 1000;
constexpr int kVersionKey = 1001;
constexpr int kLongOnlyBase = 2000;  // keys of options without a short name

int keyOf(const GnuOption& option, size_t index) {
  // The cast through unsigned char makes a letter above 127 give a positive key, not a negative
  // one.
  return option.shortName != 0 ? static_cast<unsigned char>(option.shortName) : kLongOnlyBase + static_cast<int>(index);
}

void usageError(const char* program, const std::string& what) {
  std::fprintf(stderr, "%s: %s (try --help)\n", program, what.c_str());
}

// What was wrong with the option getopt refused; `arg` is the word it was in.
std::string refusal(int result, const char* arg, int optopt, std::span<const GnuOption> options) {
  const std::string word = arg != nullptr ? arg : "";
  const bool isLong = word.rfind("--", 0) == 0;
  // For "--width=3" the name is "--width". For a short option getopt left the letter in optopt, so
  // the name becomes, say, "-x".
  const std::string name = isLong ? word.substr(0, word.find('=')) : "-" + std::string(1, static_cast<char>(optopt));
  // getopt returns ':' only because the short-option string starts with ':'; it means an option's
  // value was missing.
  if (result == ':') return "option '" + name + "' needs a value";
  if (isLong && word.find('=') != std::string::npos) {
    for (const GnuOption& o : options) {
      // getopt_long refuses "--flag=1" for a no_argument option as '?'. This match on the full
      // long name tells that case apart.
      if (!o.takesValue && name == std::string("--") + o.longName) return "option '" + name + "' takes no value";
    }
  }
  // optopt is 0 for a long option getopt_long could not match, which covers both an unknown name
  // and an abbreviation of several names.
  if (isLong || optopt == 0) return "unknown or ambiguous option '" + name + "'";
  return "unknown option '" + name + "'";
}

}  // namespace

bool GnuCommandLine::Given::is(const char* longName) const { return std::strcmp(option->longName, longName) == 0; }

GnuParse parseGnuCommandLine(const char* program, int argc, char** argv, std::span<const GnuOption> options,
                             GnuCommandLine* out) {
  std::vector<option> table;
  std::string shorts = ":hV";  // ':' first: a missing value is told apart
  for (size_t i = 0; i < options.size(); ++i) {
    const GnuOption& o = options[i];
    table.push_back({o.longName, o.takesValue ? required_argument : no_argument, nullptr, keyOf(o, i)});
    if (o.shortName != 0) shorts += std::string(1, o.shortName) + (o.takesValue ? ":" : "");
  }
  table.push_back({"help", no_argument, nullptr, kHelpKey});
  table.push_back({"version", no_argument, nullptr, kVersionKey});
  table.push_back({nullptr, 0, nullptr, 0});

  *out = {};
  // Stops getopt from printing its own messages, so the one from refusal() is the only one.
  opterr = 0;
  optind = 0;  // GNU: a full restart, so the parser can be used more than once
  for (;;) {
    // The word getopt is about to examine. After a refusal, the refused word is optind - 1 when
    // optind advanced, else this one.
    const int previous = optind == 0 ? 1 : optind;
    const int key = getopt_long(argc, argv, shorts.c_str(), table.data(), nullptr);
    if (key == -1) break;
    if (key == 'h' || key == kHelpKey) return GnuParse::kHelp;
    if (key == 'V' || key == kVersionKey) {
      std::printf("%s %s\n", program, projectVersion());
      std::fflush(stdout);
      return GnuParse::kVersion;
    }
    if (key == '?' || key == ':') {
      const int at = optind > previous ? optind - 1 : previous;
      usageError(program, refusal(key, at < argc ? argv[at] : nullptr, optopt, options));
      return GnuParse::kUsageError;
    }
    for (size_t i = 0; i < options.size(); ++i) {
      // optarg is null for an option without a value, which is stored as "".
      if (keyOf(options[i], i) == key) out->options.push_back({&options[i], optarg != nullptr ? optarg : ""});
    }
  }
  // optind now points past the last option, GNU getopt having moved operands behind the options,
  // so everything from here on is an operand, including words after "--".
  for (int i = optind; i < argc; ++i) out->operands.emplace_back(argv[i]);
  return GnuParse::kRun;
}

}  // namespace zav::platform
