// InstallScript: the install script ("instnew.ini", else "install.ini" in
// the source directory) and what its blocks leave for the engine.
//
// The script is read in two steps, as the installation needs them: open()
// reads the lines and the components (shown in the selection dialog or
// matched against the response file), then readActions() reads the diskette
// labels and the blocks for the chosen keywords into ScriptActions. Nothing
// is carried out while reading. Script problems go to the log and the line
// is skipped; reading never fails once the file was read.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "install/installer_ui.h"
#include "install/test_library.h"
#include "platform/status.h"

namespace zav::install {

using LogFn = std::function<void(const std::string&)>;

enum class FileKind { kUnpack, kCopy, kCopyIfPresent, kListed };  // UP, CL, CCL, NCL

struct FileEntry {
  FileKind kind = FileKind::kCopy;
  std::string number;  // kept, never used
  std::string source;  // relative to the source directory
  std::string target;  // "" : the install-to directory
};

struct AnchoredLine {
  std::string anchor;
  std::string line;
};

constexpr int kMaxDisks = 16;

struct ScriptActions {
  std::array<std::vector<FileEntry>, kMaxDisks> disks;  // disk n at [n-1]
  std::vector<std::string> labels;                       // label n at [n-1]
  std::vector<std::string> directories;                  // MD
  std::vector<std::string> rn2, rn, rnh, rnh2;           // RNH, RNH2: never run
  std::vector<std::string> sf, ss, so;                   // desktop objects
  std::vector<std::string> col;                          // CONFIG.SYS
  std::vector<AnchoredLine> colb, cola;
  std::vector<std::string> colr;
  bool stop_network = true;      // off after "DK"
  bool security_warning = false;  // "SECWARN"
  bool pxlogsup = false;          // "PXLOGSUP"
};

// What the variables stand for.
struct ScriptVariables {
  char boot_drive = 'C';
  std::string install_to;    // "C:\KORVAL"
  std::string install_from;  // "A:\"
  const char* dmipath = nullptr;  // $DMIPATH, null when unset
};

constexpr size_t kScriptLineLimit = 511;
constexpr size_t kCommandLimit = 383;

class InstallScript {
 public:
  // Reads `text` (the whole script). Lines longer than 511 characters are
  // cut there, with a log entry.
  static InstallScript parse(const std::string& text, const LogFn& log);
  // Reads the file at `path`; the error when it cannot be read.
  static platform::Result<InstallScript> open(const std::string& path, const LogFn& log);

  const std::vector<ComponentChoice>& components() const { return components_; }

  // Labels and blocks. `selected` holds the chosen keywords (the component's
  // and its marked options', or the response file's Package and Options).
  ScriptActions readActions(const std::vector<std::string>& selected, const ScriptVariables& vars,
                            const TestLibrary& tests, const LogFn& log) const;

 private:
  struct Line {
    std::string text;
    bool indented;
  };
  void readComponents(const LogFn& log);
  std::vector<Line> lines_;  // comments and blank lines already dropped
  size_t labels_start_ = 0;  // first line after the components' separator
  std::vector<ComponentChoice> components_;
};

// Replaces the variables of `line`, pass after pass while a pass changed it.
// The result may be longer than a script line; the opcodes cut what they
// take. False when the variables do not settle: a value that holds a
// variable's name makes the line grow or cycle without end. That shows as
// more passes than the line has characters (plus a few for values nested
// in values: a settling line needs a pass for each level of nesting and
// each name completed across a value's end, which uses up a character of
// the line), or as a line above kMaxExpandedLine characters. The caller
// logs and skips the line.
constexpr size_t kMaxExpandedLine = 64 * 1024;
bool expandVariables(std::string& line, const ScriptVariables& vars);

}  // namespace zav::install
