// Reading the install script: components, diskette labels, guarded blocks
// and their action lines.
#include "install/install_script.h"

#include <fcntl.h>

#include <cctype>
#include <sstream>

#include "platform/file_io.h"
#include "platform/read_file.h"

namespace zav::install {
namespace {

// Only space and tab count as blanks.
bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Also strips CR and LF, so a script with CRLF line ends reads the same.
std::string trimRight(std::string s) {
  while (!s.empty() && (isBlank(s.back()) || s.back() == '\r' || s.back() == '\n')) s.pop_back();
  return s;
}

std::string trimLeft(const std::string& s) {
  size_t i = 0;
  while (i < s.size() && isBlank(s[i])) ++i;
  return s.substr(i);
}

std::string trim(const std::string& s) { return trimRight(trimLeft(s)); }

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Any line starting with "[==]" separates, whatever follows on it. Lines keep their leading
// blanks, so an indented "[==]" does not separate.
bool isSeparator(const std::string& text) { return text.compare(0, 4, "[==]") == 0; }

// Splits off the first blank-delimited word of `rest`; `rest` keeps what
// follows it, its leading blanks skipped.
std::string nextWord(std::string& rest) {
  // "  CL 1 A B" returns "CL" and leaves "1 A B". An empty `rest` gives "".
  rest = trimLeft(rest);
  size_t end = 0;
  while (end < rest.size() && !isBlank(rest[end])) ++end;
  std::string word = rest.substr(0, end);
  rest = trimLeft(rest.substr(end));
  return word;
}

// "Description [KEY]": the description before the last "[", the keyword
// between it and the last "]". Missing brackets are logged; without the "]"
// the description stays as read (the keyword is still what follows the
// last "["), without the "[" there is no keyword.
Choice readChoice(const std::string& text, const LogFn& log, const char* no_right,
                  const char* no_left) {
  // "Base files [BASE]" gives description "Base files" and keyword "BASE". "Tools [X" gives
  // keyword "X" and description "Tools [X".
  const std::string line = trim(text);
  size_t right = line.rfind(']');
  if (right == std::string::npos) log(no_right);
  const std::string inner = right == std::string::npos ? line : line.substr(0, right);
  Choice c;
  size_t left = inner.rfind('[');
  if (left == std::string::npos) {
    log(no_left);
    c.description = trimRight(inner);
    return c;
  }
  c.keyword = trim(inner.substr(left + 1));
  c.description = right == std::string::npos ? line : trimRight(inner.substr(0, left));
  return c;
}

// The largest install script read (real ones are a few kilobytes).
constexpr size_t kScriptLimit = 16u << 20;

// The opcode table; an opcode's number is its place here.
enum Op {
  // Opcodes that ActionReader::add has no case for reach its default branch, which logs their
  // number.
  kUP, kCL, kCCL, kNCL, kMD, kRN, kRN2, kRNH, kRNH2, kDK, kRP, kDO, kDF, kDS, kDOD, kDSD,
  kSECWARN, kSS, kSF, kSO, kCOL, kCOLA, kCOLB, kCOLR, kPXLOGSUP, kOpCount
};
// The order must match Op, because lookupOp returns the index into this array.
constexpr const char* kOpNames[kOpCount] = {
    "UP", "CL", "CCL", "NCL", "MD", "RN", "RN2", "RNH", "RNH2", "DK", "RP", "DO", "DF",
    "DS", "DOD", "DSD", "SECWARN", "SS", "SF", "SO", "COL", "COLA", "COLB", "COLR", "PXLOGSUP"};

// Matches case-insensitively; -1 means no such opcode.
int lookupOp(const std::string& word) {
  std::string u = upper(word);
  for (int i = 0; i < kOpCount; ++i) {
    if (u == kOpNames[i]) return i;
  }
  return -1;
}

// Replaces every occurrence of each variable once, left to right.
std::string expandOnce(const std::string& line, const ScriptVariables& v) {
  // %SD becomes the boot drive followed by ":\VRL".
  const std::string sd = std::string(1, v.boot_drive) + ":\\VRL";
  const std::pair<const char*, std::string> vars[] = {
      {"%INSTALLTO", v.install_to},
      {"%INSTALLFROM", v.install_from},
      {"%BD", std::string(1, v.boot_drive)},
      {"%SD", sd},
  };
  std::string out;
  for (size_t i = 0; i < line.size();) {
    bool replaced = false;
    // The names are tried in array order and the first prefix that matches wins. Inserted values
    // are not rescanned in the same pass. "%DMI" is left as it is when dmipath is null.
    if (line[i] == '%') {
      for (const auto& [name, value] : vars) {
        size_t n = std::char_traits<char>::length(name);
        if (line.compare(i, n, name) == 0) {
          out += value;
          i += n;
          replaced = true;
          break;
        }
      }
      if (!replaced && v.dmipath && line.compare(i, 4, "%DMI") == 0) {
        out += v.dmipath;
        i += 4;
        replaced = true;
      }
    }
    if (!replaced) out += line[i++];
  }
  return out;
}

// Builds the entries of one action line into `a`.
class ActionReader {
 public:
  ActionReader(ScriptActions& a, const LogFn& log) : a_(a), log_(log) {}
  void add(const std::string& line);

 private:
  void addFile(FileKind kind, const std::string& line, std::string rest);
  ScriptActions& a_;
  const LogFn& log_;
};

// The form is "number disk source [target]"; the target may be empty.
void ActionReader::addFile(FileKind kind, const std::string& line, std::string rest) {
  FileEntry e;
  e.kind = kind;
  e.number = nextWord(rest);
  std::string disk = nextWord(rest);
  e.source = nextWord(rest);
  e.target = nextWord(rest);
  if (e.source.empty()) {
    log_("Error, missing arguments: " + line);
    return;
  }
  int n = 0;
  for (char c : disk) {
    // An empty disk word leaves n at 0 and is refused. Stopping once n passes kMaxDisks keeps a
    // long run of digits from overflowing n.
    if (!std::isdigit(static_cast<unsigned char>(c)) || n > kMaxDisks) {
      n = -1;
      break;
    }
    n = n * 10 + (c - '0');
  }
  if (n < 1 || n > kMaxDisks) {
    log_("invalid disk number: " + line);
    return;
  }
  // Disk n, from 1 to kMaxDisks, is stored at index n - 1.
  a_.disks[static_cast<size_t>(n - 1)].push_back(std::move(e));
}

void ActionReader::add(const std::string& line) {
  std::string rest = line;
  std::string word = nextWord(rest);
  int op = lookupOp(word);
  if (op < 0) {
    log_("Error, invalid opcode: " + line);
    return;
  }
  // The arguments, cut at kCommandLimit characters, for the opcodes that keep raw text.
  std::string text = rest.substr(0, kCommandLimit);
  switch (op) {
    case kUP: return addFile(FileKind::kUnpack, line, rest);
    case kCL: return addFile(FileKind::kCopy, line, rest);
    case kCCL: return addFile(FileKind::kCopyIfPresent, line, rest);
    case kNCL: return addFile(FileKind::kListed, line, rest);
    case kMD: {
      std::string dir = nextWord(rest);
      if (!dir.empty()) a_.directories.push_back(dir);
      return;
    }
    case kRN: a_.rn.push_back(text); return;
    case kRN2: a_.rn2.push_back(text); return;
    case kRNH: a_.rnh.push_back(text); return;
    case kRNH2: a_.rnh2.push_back(text); return;
    case kDK: a_.stop_network = false; return;
    case kSECWARN: a_.security_warning = true; return;
    case kPXLOGSUP: a_.pxlogsup = true; return;
    case kSS: a_.ss.push_back(text); return;
    case kSF: a_.sf.push_back(text); return;
    case kSO: a_.so.push_back(text); return;
    case kCOL: a_.col.push_back(text); return;
    case kCOLR: a_.colr.push_back(text); return;
    case kCOLA:
    // The first word is the anchor and the rest of the line is the text.
    case kCOLB: {
      AnchoredLine al;
      al.anchor = nextWord(rest);
      al.line = rest.substr(0, kCommandLimit);
      (op == kCOLA ? a_.cola : a_.colb).push_back(std::move(al));
      return;
    }
    default:
      log_("unknown opcode " + std::to_string(op));
      return;
  }
}

// A block header: the test (its first blank-delimited word), then keywords.
// A test whose argument holds a blank is cut there and so lacks its ")":
// the test library logs it as invalid.
bool headerApplies(const std::string& header, const std::vector<std::string>& selected,
                   const TestLibrary& tests, const LogFn& log) {
  // The test is evaluated only when one of the following words equals a selected keyword ignoring
  // case, so the test of an unselected block is never run or logged.
  std::string rest = trim(header);
  const std::string test = nextWord(rest);
  bool chosen = false;
  for (std::string word = nextWord(rest); !word.empty(); word = nextWord(rest)) {
    for (const std::string& k : selected) {
      if (upper(k) == upper(word)) chosen = true;
    }
  }
  return chosen && tests.evaluate(test, log);
}

}  // namespace

// Expands repeatedly until a pass changes nothing, then returns true. It returns false when the
// line grows past kMaxExpandedLine or the passes, the line's length plus 8, run out, so a value
// that contains its own variable cannot loop forever.
bool expandVariables(std::string& line, const ScriptVariables& vars) {
  constexpr size_t kNestedValues = 8;
  const size_t passes = line.size() + kNestedValues;
  for (size_t pass = 0; pass < passes; ++pass) {
    std::string next = expandOnce(line, vars);
    if (next == line) return true;
    if (next.size() > kMaxExpandedLine) return false;
    line = std::move(next);
  }
  return false;
}

InstallScript InstallScript::parse(const std::string& text, const LogFn& log) {
  InstallScript s;
  std::istringstream in(text);
  size_t number = 0;
  for (std::string raw; std::getline(in, raw);) {
    ++number;
    // An over-long line is cut rather than dropped, and the rest of it is lost.
    if (raw.size() > kScriptLineLimit) {
      log("Error, line " + std::to_string(number) + " too long, cut at 511 characters");
      raw.resize(kScriptLineLimit);
    }
    std::string body = trimRight(raw);
    std::string head = trimLeft(body);
    if (head.empty() || head[0] == ';') continue;
    // `body` is not empty here, because `head` is not. A leading blank marks an option or action
    // line, and a line without one marks a component or block header.
    s.lines_.push_back({body, isBlank(body[0])});
  }
  s.readComponents(log);
  return s;
}

platform::Result<InstallScript> InstallScript::open(const std::string& path, const LogFn& log) {
  // A script is a few kilobytes; the limit keeps a device or a FIFO named
  // "install.ini" from hanging or exhausting the installer.
  auto text = platform::readFile(path, kScriptLimit);
  if (!text.ok()) return text.status();
  return parse(*text, log);
}

// Lines up to the first separator are components (unindented) and their options (indented). Each
// is limited to 16.
void InstallScript::readComponents(const LogFn& log) {
  size_t i = 0;
  bool full = false;
  for (; i < lines_.size() && !isSeparator(lines_[i].text); ++i) {
    // After 16 components, the remaining lines before the separator are skipped, options included.
    if (full) continue;
    if (!lines_[i].indented) {
      components_.push_back({readChoice(lines_[i].text, log, "no right bracket\n", "no left bracket\n"), {}});
      if (components_.size() == 16) {
        log("too many components\n");
        full = true;
      }
      continue;
    }
    if (components_.empty()) continue;  // an option before any component
    auto& options = components_.back().options;
    if (options.size() >= 16) continue;
    options.push_back(readChoice(lines_[i].text, log, "no right bracket", "no left bracket"));
    if (options.size() == 16) log("too many options");
  }
  // With no separator, i equals the size and readActions finds no labels or actions.
  labels_start_ = i < lines_.size() ? i + 1 : i;
}

ScriptActions InstallScript::readActions(const std::vector<std::string>& selected,
                                         const ScriptVariables& vars, const TestLibrary& tests,
                                         const LogFn& log) const {
  ScriptActions a;
  size_t i = labels_start_;
  for (; i < lines_.size() && !isSeparator(lines_[i].text); ++i) {
    a.labels.push_back(trimRight(lines_[i].text));  // leading blanks belong to the label
    if (a.labels.size() == kMaxDisks) {
      log("Error, too many diskette lines");
      // After kMaxDisks labels, reading continues with the next line. The separator is skipped
      // only if it comes right there; otherwise the remaining label lines are read as block
      // headers.
      ++i;
      break;
    }
  }
  if (i < lines_.size() && isSeparator(lines_[i].text)) ++i;

  ActionReader reader(a, log);
  bool active = false;
  for (; i < lines_.size(); ++i) {
    const Line& l = lines_[i];
    if (!l.indented) {
      // Each unindented line decides whether the indented lines under it are used. Lines before
      // the first header are never active.
      active = headerApplies(l.text, selected, tests, log);
      continue;
    }
    if (!active) continue;
    std::string line = trim(l.text);
    if (!expandVariables(line, vars)) {
      log("Error, variables do not settle: " + trim(l.text));
      continue;
    }
    // Variables are expanded before the split, so the test after the last '?' sees expanded
    // values. An earlier '?' stays part of the action text.
    size_t q = line.rfind('?');
    if (q != std::string::npos) {
      if (!tests.evaluate(line.substr(q + 1), log)) continue;
      line = trimRight(line.substr(0, q));
    }
    reader.add(line);
  }
  return a;
}

}  // namespace zav::install
