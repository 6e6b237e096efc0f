// ResponseFile: the selections of an unattended installation. Lines are
// "keyword = value"; "*" and ";" start comments; a value "(" opens a block
// that the matching ")" line closes (blocks nest; the block's lines are the
// value); "include = file" reads another response file at that point.
// Includes nest at most 8 deep and a file that includes itself (directly or
// not) is refused; both count as an include that cannot be opened.
//
// Problems are reported by number through a ProblemFn:
//   1 out of storage, 2 the file cannot be opened, 3 syntax error (line),
//   4 read error, 5 include file cannot be opened, 6 unexpected result code,
//   7 syntax error inside a block (a block left open at the end of a file),
//   8 read error inside a block, 9 unexpected result code inside a block.
// Reading goes on after 3, 5 and 7. After 1, 4, 6, 8 and 9 (a file, or an
// include, that could not be read to its end) the whole read fails: an
// unattended installation never runs on half its selections.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "install/drive_map.h"

namespace zav::install {

// What reading one file gave: its text, or how far it got and why it stopped.
struct ResponseText {
  enum class Failure {
    kNone,
    kOpen,     // cannot be opened (problems 2, 5)
    kRead,     // a read failed (4, 8)
    kStorage,  // out of storage (1)
    kOther,    // any other result (6, 9), e.g. a file far too large
  };
  Failure failure = Failure::kNone;
  std::string text;  // the whole text, or what was read before the failure

  static ResponseText notOpened() { return {Failure::kOpen, {}}; }
};

struct ResponseEntry {
  std::string key;
  std::string value;
};

class ResponseFile {
 public:
  // Reads a file.
  using ReadFn = std::function<ResponseText(const std::string& path)>;
  // Where an include names its file: the path to read for `name` found in
  // the file at `including`.
  using ResolveFn = std::function<std::string(const std::string& name, const std::string& including)>;
  // Problem `number` with its insert (a file name or a line number).
  using ProblemFn = std::function<void(int number, const std::string& insert)>;

  // Reads `path`; nothing when it cannot be opened (problem 2 is reported)
  // or when it or an include cannot be read to its end (see above).
  static std::optional<ResponseFile> read(const std::string& path, const ReadFn& read_file,
                                          const ResolveFn& resolve, const ProblemFn& problem);

  const std::vector<ResponseEntry>& entries() const { return entries_; }

  // Every "Package" value, and every word of every "Options" value.
  std::vector<std::string> selectedKeywords() const;
  std::optional<std::string> installTo() const;  // the last "InstallTo"
  bool changeConfig() const;  // "ChangeConfig" begins with T/t or 1
  bool routeNmvt() const;     // "RouteNMVT" the same way

 private:
  struct Reading;
  bool readFile(const std::string& path, const std::string& shown, int depth, Reading& r);
  bool readLines(const std::string& path, const std::string& text, int depth, Reading& r, int& block_depth,
                 size_t& number);
  std::optional<std::string> last(const char* key) const;
  std::vector<ResponseEntry> entries_;
};

// The largest text file the installer reads (response files and their
// includes, message files, CONFIG.SYS): far above any real one, and it keeps
// /dev/zero or a runaway file from filling memory.
inline constexpr size_t kTextFileLimit = 64u << 20;

// A real file reader and an include resolver relative to the including file.
// Only a regular file of at most kTextFileLimit bytes is read; a FIFO or a
// device never blocks and is read as a file that cannot be opened.
std::optional<std::string> readWholeFile(const std::string& path);
ResponseText readResponseText(const std::string& path);
std::string resolveBeside(const std::string& name, const std::string& including);

// Includes as users of the legacy installer wrote them ("C:\RSP\COMMON.RSP",
// "RSP\common.rsp", "\RSP\X.RSP"): when the including file lies on a drive
// of `drives`, the name is a legacy path taken against that file's
// directory and drive, names matched regardless of case; a name with a
// drive letter always goes through the drive map. A name beginning with
// "/" is a Linux path; other names lie beside the including file.
// Borrowed: `drives` outlives the resolver.
ResponseFile::ResolveFn resolveWithDrives(const DriveMap& drives);

// Reports problems as the installer does: the message of that number from the
// message file ($LOG_MESSAGE_FILE, default "respfile.msg"), appended to
// $LOG_FILE or written to standard output.
ResponseFile::ProblemFn responseProblemReporter();

// The text of message `number` of a message file in the "[N]" format, "%1"
// replaced by `insert`; or the retrieval failure's own text.
std::string responseMessage(const std::string& message_file, int number, const std::string& insert);

}  // namespace zav::install
