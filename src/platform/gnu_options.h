// GNU-style command lines for the programs of our own design (zavglog,
// zavhost, kvinvgen, qntmkdb, ...): long options as "--name=value" or
// "--name value", short ones as "-x value", "-xvalue" or bundled flags
// ("-jl"), unique abbreviations of long names, options and operands in any
// order, "--" ending the options, and --help/-h and --version/-V answered
// the same way by every such program. Legacy programs keep their own
// parsing (their switches are part of their interface).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zav::platform {

struct GnuOption {
  const char* longName;  // without "--"
  char shortName;        // 0: none
  bool takesValue;
};

struct GnuCommandLine {
  struct Given {
    const GnuOption* option;  // points into the table given to the parser
    std::string value;        // "" for an option without a value
    bool is(const char* longName) const;
  };
  std::vector<Given> options;         // in command-line order
  std::vector<std::string> operands;  // in command-line order
};

enum class GnuParse {
  kRun,      // go on with the options and operands
  kHelp,     // --help or -h was given: print the usage on stdout, exit 0
  kVersion,  // --version or -V was given: the version was printed, exit 0
  kUsageError,  // "PROGRAM: WHAT (try --help)" was printed on stderr: exit with the usage status
};

// Parses argv (whose order it may change, as GNU getopt does). The table
// must not name help, h, version or V.
GnuParse parseGnuCommandLine(const char* program, int argc, char** argv, std::span<const GnuOption> options,
                             GnuCommandLine* out);

}  // namespace zav::platform
