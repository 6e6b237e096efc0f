// zavgSet: options applied to a private copy of the control block and
// written back in one step when all were accepted.
#include "trace/kernel/zavgsetc.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/read_file.h"
#include "platform/syscalls.h"
#include "trace/kernel/zavgrasi.h"
#include "trace/kernel/zavgsetk.h"

namespace {

// Log size limits are compared in bytes, after kilobytes() has multiplied the kilobyte value. For
// example, TRC_SIZE 600 gives 614400 bytes, which is in range and stored. TRC_SIZE 100 gives
// 102400 bytes, below the floor, so ZRAS_DEFAULT_MAX_FILE_SIZE is stored in its place.
constexpr uint32_t kMinLogSize = 512 * 1024;
constexpr uint32_t kMaxLogSize = 10 * 1024 * 1024;
// Buffer limits are in bytes with no scaling. BUFFER_SIZE 4096 is below 8192, so it takes
// ZRAS_DEFAULT_BUFFER_SIZE.
constexpr uint32_t kMinBufferSize = 8192;
constexpr uint32_t kMaxBufferSize = 1024 * 1024;
// One byte of each field is kept for the NUL that applyPath and applyName write after the text.
constexpr size_t kMaxPathLength = ZRAS_LOG_PATH_SIZE - 1;  // 243
constexpr size_t kMaxNameLength = ZRAS_LOG_NAME_SIZE - 1;  // 16
// Measured after a trailing CR is removed. A longer line fails the whole input file.
constexpr size_t kMaxLineLength = 4095;
// Counts input files open at the same time on one thread through INPUT_FILE lines that name
// further input files.
constexpr size_t kMaxInputDepth = 16;
// An input file holds options, one a line; anything larger is not one.
constexpr size_t kMaxInputSize = 16u << 20;
// The same blanks separate words in option strings and in input-file lines.
constexpr const char* kBlanks = " \t\r\n\v\f";

// The kind chooses the helper matchOption calls and whether the option uses the next argument.
// FLUSH, PRINT, trace bits and trace levels take no value.
enum class Kind {
  kLogSize,     // kilobytes, 512 KB .. 10 MB, else 512 KB
  kKilobytes,   // kilobytes, no range
  kNumber,
  kBufferSize,  // bytes, 8 KB .. 1 MB, else 64 KB
  kYesNo,
  kPath,
  kName,
  kFlush,
  kPrint,
  kInputFile,
  kApp,
  kTraceBit,
  kTraceLevel,
};

// value is the bit ORed into trace_options for kTraceBit, or the level stored for kTraceLevel. It
// is 0 for every other kind.
struct Option {
  const char* keyword;
  Kind kind;
  uint32_t value;  // trace bit, trace level
};

// Keywords are compared exactly against the upper-cased option, so they are held in upper case
// here.
constexpr Option kOptions[] = {
    {"TRC_SIZE", Kind::kLogSize, 0},     {"ERR_SIZE", Kind::kLogSize, 0},
    {"MSG_SIZE", Kind::kKilobytes, 0},   {"DATA_SIZE", Kind::kNumber, 0},
    {"FLUSH_INT", Kind::kNumber, 0},     {"FLUSH_NOTIFY", Kind::kYesNo, 0},
    {"FLUSH", Kind::kFlush, 0},          {"PATH", Kind::kPath, 0},
    {"TRC_NAME", Kind::kName, 0},        {"ERR_NAME", Kind::kName, 0},
    {"MSG_NAME", Kind::kName, 0},        {"BUFFER_SIZE", Kind::kBufferSize, 0},
    {"LOG_TO_DISK", Kind::kYesNo, 0},    {"PRINT", Kind::kPrint, 0},
    {"INPUT_FILE", Kind::kInputFile, 0}, {"APP", Kind::kApp, 0},
    {"ENTRY_TRACE", Kind::kTraceBit, ZRAS_ENTRY_TRACE},
    {"EXIT_TRACE", Kind::kTraceBit, ZRAS_EXIT_TRACE},
    {"API_TRACE", Kind::kTraceBit, ZRAS_API_TRACE},
    {"GUI_TRACE", Kind::kTraceBit, ZRAS_GUI_TRACE},
    {"USER_TRACE", Kind::kTraceBit, ZRAS_USER_TRACE},
    {"MEMORY_TRACE", Kind::kTraceBit, ZRAS_MEMORY_TRACE},
    {"TRACE_LEVEL_1", Kind::kTraceLevel, 1}, {"TRACE_LEVEL_2", Kind::kTraceLevel, 2},
    {"TRACE_LEVEL_3", Kind::kTraceLevel, 3}, {"TRACE_LEVEL_4", Kind::kTraceLevel, 4},
};

// A linear scan. Null means the keyword is unknown, which matchOption reports as an invalid
// option.
const Option* findOption(const std::string& keyword) {
  for (const Option& o : kOptions)
    if (keyword == o.keyword) return &o;
  return nullptr;
}

std::string upper(std::string_view s) {
  std::string out(s);
  // Each byte goes through unsigned char first, because toupper is defined only for unsigned char
  // values and EOF.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Decimal digits only; values beyond 64 bits saturate (they are out of every
// range anyway), so no digit string can overflow.
std::optional<uint64_t> parseNumber(const char* s) {
  // An empty string is no number. This is how a missing value, which applyArgs passes as "", is
  // refused.
  if (*s == '\0') return std::nullopt;
  uint64_t v = 0;
  for (; *s != '\0'; ++s) {
    if (!std::isdigit(static_cast<unsigned char>(*s))) return std::nullopt;
    // Above (UINT64_MAX - 9) / 10 the next v * 10 + digit could wrap, so v is pinned at UINT64_MAX
    // instead. A 20-digit string of nines ends there, and the callers then refuse it or fall back
    // to the default.
    v = v > (UINT64_MAX - 9) / 10 ? UINT64_MAX : v * 10 + static_cast<uint64_t>(*s - '0');
  }
  return v;
}

// Saturates like parseNumber, so an overflowing product still lies above every bound. For example,
// 512 KB gives 524288 bytes, exactly kMinLogSize.
uint64_t kilobytes(uint64_t v) { return v > UINT64_MAX / 1024 ? UINT64_MAX : v * 1024; }

bool isSeparator(char c) { return c == '\\' || c == '/'; }

// A ".." component could lead the logs out of the log directory.
bool hasParentComponent(std::string_view s) {
  // Running i up to s.size() treats the end of the string as a final separator, so the last
  // component is checked too. "a/.." and "..\b" are caught; "a..b" is not.
  size_t start = 0;
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || isSeparator(s[i])) {
      if (s.substr(start, i - start) == "..") return true;
      start = i + 1;
    }
  }
  return false;
}

// The name rule: at most 16 characters, cut at a '.' behind the last
// separator, the log's default name appended to a drive or directory. A
// '/' would make the name a path below the log directory, where no log can
// be created: a name is a name. (A backslash is only a character of the name.)
std::optional<std::string> logName(std::string_view value, const char* default_name) {
  // The '/' test looks at the whole value, so a slash beyond the 16-character cut still refuses
  // the name. Cutting at a dot only after the last separator keeps a dot inside a drive or
  // directory part.
  std::string name(value.substr(0, kMaxNameLength));
  if (hasParentComponent(name) || value.find('/') != std::string_view::npos) return std::nullopt;
  size_t last_sep = name.find_last_of("\\/");
  size_t dot = name.find('.', last_sep == std::string::npos ? 0 : last_sep + 1);
  if (dot != std::string::npos) name.resize(dot);
  // Example: "C:" becomes "C:ZAVTRACE" for TRC_NAME. "ABCDEFGHIJKLMNO\" (16 characters) would grow
  // to 24 and is refused by the next check. ".LOG" is cut to an empty name and refused.
  if (!name.empty() && (name.back() == ':' || isSeparator(name.back()))) name += default_name;
  if (name.empty() || name.size() > kMaxNameLength) return std::nullopt;
  return name;
}

// Only the three kName keywords reach this, so anything other than TRC_NAME or ERR_NAME is
// MSG_NAME. nameField maps keywords the same way.
const char* defaultLogName(const std::string& keyword) {
  if (keyword == "TRC_NAME") return "ZAVTRACE";
  if (keyword == "ERR_NAME") return "ZAVERROR";
  return "ZAVMESSAGE";
}

char* nameField(ZRAS_TRACE_BUFFER_CB_DEF* cb, const std::string& keyword) {
  if (keyword == "TRC_NAME") return cb->trace_file_name;
  if (keyword == "ERR_NAME") return cb->error_file_name;
  return cb->message_file_name;
}

// Every refused value is reported in this format before its helper returns false.
void badValue(const std::string& option, const char* value) {
  std::printf("Error - Option: %s   - aParm: %s\n", option.c_str(), value);
}

// Numeric options: digits only; a value out of range takes the default
// silently, one that no 32-bit field can hold is refused.
bool applyNumber(ZRAS_TRACE_BUFFER_CB_DEF& copy, const Option& option, const std::string& keyword,
                 const char* value) {
  std::optional<uint64_t> n = parseNumber(value);
  // kNumber values go straight into 32-bit fields, so anything above UINT32_MAX is refused rather
  // than defaulted. For example, FLUSH_INT 4294967296 fails.
  if (!n || (option.kind == Kind::kNumber && *n > UINT32_MAX)) {
    badValue(keyword, value);
    return false;
  }
  if (option.kind == Kind::kNumber) {
    (keyword == "DATA_SIZE" ? copy.max_trace_item_limit : copy.flush_interval) = static_cast<uint32_t>(*n);
  } else if (option.kind == Kind::kBufferSize) {
    // Example: BUFFER_SIZE 2000000 is above kMaxBufferSize and stores ZRAS_DEFAULT_BUFFER_SIZE.
    copy.trace_buffer_size =
        *n < kMinBufferSize || *n > kMaxBufferSize ? ZRAS_DEFAULT_BUFFER_SIZE : static_cast<uint32_t>(*n);
  } else {
    const uint64_t bytes = kilobytes(*n);
    // MSG_SIZE (kKilobytes) falls back to the default only when its byte count leaves 32 bits. For
    // example, 4194304 KB is 4294967296 bytes.
    const bool out_of_range =
        option.kind == Kind::kLogSize ? bytes < kMinLogSize || bytes > kMaxLogSize : bytes > UINT32_MAX;
    const uint32_t stored = out_of_range ? ZRAS_DEFAULT_MAX_FILE_SIZE : static_cast<uint32_t>(bytes);
    // Any size keyword other than TRC_SIZE or ERR_SIZE is MSG_SIZE.
    if (keyword == "TRC_SIZE") copy.max_trace_file_size = stored;
    else if (keyword == "ERR_SIZE") copy.max_error_file_size = stored;
    else copy.max_message_file_size = stored;
  }
  return true;
}

bool applyYesNo(ZRAS_TRACE_BUFFER_CB_DEF& copy, const std::string& keyword, const char* value) {
  // Case does not matter: "y" and "Y" both set the flag. Anything else, including an empty value,
  // is refused. Any keyword other than FLUSH_NOTIFY is LOG_TO_DISK.
  const std::string v = upper(value);
  if (v != "Y" && v != "N") {
    badValue(keyword, value);
    return false;
  }
  (keyword == "FLUSH_NOTIFY" ? copy.flush_notify : copy.trace_log_flag) = v == "Y";
  return true;
}

bool applyPath(ZRAS_TRACE_BUFFER_CB_DEF& copy, const std::string& keyword, const char* value) {
  const std::string_view path = value;
  // An empty value passes both tests, so PATH with "" clears the log path.
  if (path.size() > kMaxPathLength || hasParentComponent(path)) {
    badValue(keyword, value);
    return false;
  }
  // The bytes are copied and the NUL is written by hand. The length check above keeps both inside
  // log_path.
  std::memcpy(copy.log_path, path.data(), path.size());
  copy.log_path[path.size()] = '\0';
  return true;
}

bool applyName(ZRAS_TRACE_BUFFER_CB_DEF& copy, const std::string& keyword, const char* value) {
  const std::optional<std::string> name = logName(value, defaultLogName(keyword));
  if (!name) {
    badValue(keyword, value);
    return false;
  }
  // Copies size + 1 bytes so the NUL comes along. logName never returns more than kMaxNameLength
  // characters, so the field always holds it.
  std::memcpy(nameField(&copy, keyword), name->c_str(), name->size() + 1);
  return true;
}

// The input files being read by this thread, to stop files that include
// each other.
struct FileId {
  dev_t dev;
  ino_t ino;
  bool operator==(const FileId&) const = default;
};
// Pushed and popped around each file's lines in parseInputFile, so it holds exactly the chain of
// files being read at the moment.
thread_local std::vector<FileId> openInputs;

// Leading, trailing and repeated blanks give no empty words. For example, " TRC_SIZE = 600\n"
// gives {"TRC_SIZE", "=", "600"}.
std::vector<std::string> words(std::string_view line) {
  std::vector<std::string> out;
  size_t i = 0;
  while (true) {
    i = line.find_first_not_of(kBlanks, i);
    if (i == std::string_view::npos) break;
    size_t end = line.find_first_of(kBlanks, i);
    out.emplace_back(line.substr(i, end - i));
    if (end == std::string_view::npos) break;
    i = end;
  }
  return out;
}

}  // namespace

zavgSet::zavgSet(ZRAS_TRACE_BUFFER_CB_DEF* traceBuffer)
    : myRasKernelDataPtr(traceBuffer), myCurrentApplicationIndex(-1), myFlush(0), myPrint(0) {
  if (traceBuffer != nullptr) {
    // With a null block myRasDataPtr stays null. Value options then fail in matchOption, and
    // writeBack writes nothing.
    myRasDataPtr = std::make_unique<ZRAS_TRACE_BUFFER_CB_DEF>();
    // The copy is filled by the same routine that later writes it back into the block.
    ZavgCloneTraceBuffOpts(traceBuffer, myRasDataPtr.get());
  }
}

zavgSet::~zavgSet() = default;

ZRAS_BOOLEAN zavgSet::parseArgs(int argc, char** argv) {
  ZRAS_BOOLEAN result = applyArgs(argc, argv);
  // The copy is written back only when every option was accepted and neither flag was set. With
  // "-PRINT -TRC_SIZE 600" the size reaches the copy but never the block.
  if (result && !myFlush && !myPrint) result = writeBack();
  return result;
}

ZRAS_BOOLEAN zavgSet::applyArgs(int argc, char** argv) {
  // Starts at 1 to skip argv[0]. matchOption moves index past a value it takes. With "x -TRC_SIZE
  // 600 -FLUSH", index visits 1 and then 3.
  int index = 1;
  while (index < argc) {
    const char* arg = argv[index];
    if (arg[0] != '-' && arg[0] != '/') {
      std::printf("Error in argument list: arg# %d - arg: %s\n", index, arg);
      return 0;
    }
    ++index;
    // Past the last argument the value is "". Numeric and Y/N options refuse it.
    const char* value = index < argc ? argv[index] : "";
    if (!matchOption(arg + 1, value, index)) return 0;
  }
  return 1;
}

ZRAS_BOOLEAN zavgSet::writeBack() {
  // Without a copy no option could have changed anything.
  if (myRasDataPtr == nullptr) return 1;  // nothing was taken, nothing to write
  // A false result means the path or the init lock could not be had. The block is untouched then.
  if (!zavg::writeBackSettings(myRasDataPtr.get(), myRasKernelDataPtr)) {
    std::printf("Error - the settings could not be written: the RAS kernel is busy or unavailable\n");
    return 0;
  }
  return 1;
}

ZRAS_BOOLEAN zavgSet::parseArgs(const char* traceStr) {
  std::vector<std::string> list = words(traceStr != nullptr ? traceStr : "");
  if (list.empty()) return 1;
  // An empty first word stands in for argv[0], so the words start at index 1 as applyArgs expects.
  // For example, "-TRC_SIZE 600" gives argc 3.
  list.insert(list.begin(), std::string());
  std::vector<char*> argv;
  // The pointers point into list, which lives until parseArgs returns. The trailing nullptr ends
  // the array as a real argv is ended.
  for (std::string& w : list) argv.push_back(w.data());
  argv.push_back(nullptr);
  return parseArgs(static_cast<int>(list.size()), argv.data());
}

ZRAS_BOOLEAN zavgSet::matchOption(const char* anOption, const char* aParm, int& anArgIndex) {
  const std::string keyword = upper(anOption);
  const Option* option = findOption(keyword);
  if (option == nullptr) {
    std::printf("Invalid Option: %s\n", keyword.c_str());
    return 0;
  }
  // The assignment yields 1. These flags need no copy, so they are accepted even with a null
  // block.
  if (option->kind == Kind::kFlush) return myFlush = 1;
  if (option->kind == Kind::kPrint) return myPrint = 1;
  ZRAS_TRACE_BUFFER_CB_DEF* copy = myRasDataPtr.get();
  if (copy == nullptr) {
    std::printf("Error - Option: %s   - the RAS kernel is not available\n", keyword.c_str());
    return 0;
  }
  const bool takesValue = option->kind != Kind::kTraceBit && option->kind != Kind::kTraceLevel;
  // The value is counted as used before it is checked. A refused value stops applyArgs anyway.
  if (takesValue) ++anArgIndex;

  switch (option->kind) {
    case Kind::kLogSize:
    case Kind::kKilobytes:
    case Kind::kNumber:
    case Kind::kBufferSize:
      return applyNumber(*copy, *option, keyword, aParm);
    case Kind::kYesNo:
      return applyYesNo(*copy, keyword, aParm);
    case Kind::kPath:
      return applyPath(*copy, keyword, aParm);
    case Kind::kName:
      return applyName(*copy, keyword, aParm);
    case Kind::kInputFile:
      return parseInputFile(aParm);
    case Kind::kApp: {
      const uint32_t count = std::min(copy->num_appls, ZRAS_NUM_APPLS);
      for (uint32_t i = 0; i < count; ++i) {
        // Entries with no name in the block are skipped.
        if (myRasKernelDataPtr->appl_array[i].appl_name[0] == '\0') continue;
        // The name from the copy is compared case-insensitively. When it matches, the
        // application's trace bits are cleared in the copy, so the trace options that follow give
        // its full set. "-APP X -ENTRY_TRACE -API_TRACE" leaves exactly those two bits.
        if (strncasecmp(aParm, copy->appl_array[i].appl_name, ZRAS_APPL_NAME_MAX) == 0) {
          myCurrentApplicationIndex = static_cast<int32_t>(i);
          copy->appl_array[i].trace_options = 0;
          return 1;
        }
      }
      std::printf("Application is not registered with RAS Kernel: %s\n", aParm);
      // A failed APP clears the selection, so later trace options fail instead of changing the
      // application chosen earlier.
      myCurrentApplicationIndex = -1;
      return 0;
    }
    case Kind::kTraceBit:
    case Kind::kTraceLevel: {
      // The selection is a member, so it carries over from earlier arguments, lines and input
      // files handled by this object.
      if (myCurrentApplicationIndex < 0) {
        std::printf("Error - no application specified.\n");
        return 0;
      }
      ZRAS_TRACE_APPL_CB_DEF& entry = copy->appl_array[myCurrentApplicationIndex];
      // Bits add up; a level replaces the last one. TRACE_LEVEL_2 followed by TRACE_LEVEL_4 leaves
      // 4.
      if (option->kind == Kind::kTraceBit) entry.trace_options |= option->value;
      else entry.trace_level = option->value;
      return 1;
    }
    default:
      return 0;
  }
}

ZRAS_BOOLEAN zavgSet::applyLine(const char* line) {
  std::vector<std::string> w = words(line);
  // Blank lines, and lines whose first word starts with '*' or '#', are comments and are accepted.
  if (w.empty() || w[0][0] == '*' || w[0][0] == '#') return 1;
  int dummy = 0;
  // A lone word gets "0" as its value. Options without a value ignore it, numbers store 0, and Y/N
  // options refuse it.
  if (w.size() == 1) return matchOption(w[0].c_str(), "0", dummy);
  if (w.size() == 3) {
    // The '=' must be a word of its own. "TRC_SIZE=600" is one word and is reported as an invalid
    // option.
    if (w[1] == "=") return matchOption(w[0].c_str(), w[2].c_str(), dummy);
    std::printf("Error in input file for line: %s\n", line);
    return 0;
  }
  std::printf("Invalid number of arguments (%d) in input file for line: %s\n", static_cast<int>(w.size()), line);
  return 0;
}

// Applies the lines of an input file in order until one fails.
ZRAS_BOOLEAN zavgSet::applyLines(std::string_view text) {
  while (!text.empty()) {
    // A last line without LF is still applied.
    const size_t end = text.find('\n');
    std::string line(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();  // CR LF files read as LF files
    // An embedded NUL would cut the C string that applyLine sees, so such a line fails the file
    // instead.
    if (line.size() > kMaxLineLength || line.find('\0') != std::string::npos) {
      std::printf("Error in input file\n");
      return 0;
    }
    // words() treats the added LF as a blank, so it does not change how the line splits.
    line += '\n';
    if (!applyLine(line.c_str())) return 0;
  }
  return 1;
}

ZRAS_BOOLEAN zavgSet::parseInputFile(const char* aFileName) {
  // A FIFO or a device given by mistake is refused without waiting.
  auto fd = zav::platform::openRegularFile(aFileName);
  struct stat st {};
  if (!fd.ok() || zav::platform::sys().fstat(fd->get(), &st) != 0) {
    std::printf("Invalid input file name: %s\n", aFileName);
    return 0;
  }
  // The identity check comes before reading: a file already in the chain, or a chain already 16
  // deep, is refused. If A names B and B names A, the second open of A fails.
  const FileId id{st.st_dev, st.st_ino};
  if (openInputs.size() >= kMaxInputDepth ||
      std::find(openInputs.begin(), openInputs.end(), id) != openInputs.end()) {
    std::printf("Error in input file\n");
    return 0;
  }
  // Reading is capped at kMaxInputSize.
  auto text = zav::platform::readOpenFile(fd->get(), aFileName, kMaxInputSize);
  if (!text.ok()) {
    std::printf("Error in input file\n");
    return 0;
  }
  // Only this file's lines run while its id is listed. It is popped on failure too, so a later
  // INPUT_FILE may name the same file again.
  openInputs.push_back(id);
  const ZRAS_BOOLEAN result = applyLines(*text);
  openInputs.pop_back();
  return result;
}

void zavgSet::printSettings() const {
  // The report shows the block the object was built on, not the copy. Options applied together
  // with PRINT do not show in it.
  const ZRAS_TRACE_BUFFER_CB_DEF* cb = myRasKernelDataPtr;
  if (cb == nullptr) return;
  auto yes = [](ZRAS_BOOLEAN b) { return b ? "True" : "False"; };
  std::printf("\n                         Current RAS Kernel Settings\n\n");
  std::printf("             Path for Logs             : %s\n", cb->log_path);
  std::printf("             Trace Log Name            : %s\n", cb->trace_file_name);
  std::printf("             Error Log Name            : %s\n", cb->error_file_name);
  std::printf("             Message Log Name          : %s\n", cb->message_file_name);
  std::printf("\n");
  std::printf("             Max Trace Log Size        : %d\n", static_cast<int>(cb->max_trace_file_size));
  std::printf("             Max Error Log Size        : %d\n", static_cast<int>(cb->max_error_file_size));
  std::printf("             Max Message Log Size      : %d\n", static_cast<int>(cb->max_message_file_size));
  std::printf("\n");
  std::printf("             Memory Buffer Size       : %d\n", static_cast<int>(cb->trace_buffer_size));
  std::printf("             Max Data Size             : %d\n", static_cast<int>(cb->max_trace_item_limit));
  std::printf("\n");
  std::printf("             Log Data to Disk          : %s\n", yes(cb->trace_log_flag));
  std::printf("             Flush Interval            : %d\n", static_cast<int>(cb->flush_interval));
  std::printf("             Notify on Flush           : %s\n", yes(cb->flush_notify));
  std::printf("\n");
  static constexpr struct { uint32_t bit; const char* text; } kBits[] = {
      {ZRAS_ENTRY_TRACE, "Entry Trace"}, {ZRAS_EXIT_TRACE, "Exit Trace"},
      {ZRAS_API_TRACE, "API Trace"},     {ZRAS_GUI_TRACE, "GUI Trace"},
      {ZRAS_USER_TRACE, "User Action Trace"}, {ZRAS_MEMORY_TRACE, "Memory Trace"}};
  // The cap keeps a larger num_appls from indexing past appl_array.
  const uint32_t count = std::min(cb->num_appls, ZRAS_NUM_APPLS);
  for (uint32_t i = 0; i < count; ++i) {
    const ZRAS_TRACE_APPL_CB_DEF& e = cb->appl_array[i];
    if (e.appl_name[0] == '\0') continue;
    // Applications are numbered from 1, in at least two digits. At most 255 characters of a name
    // are printed.
    std::printf("             Application #%2.2d           : %.255s\n", static_cast<int>(i + 1), e.appl_name);
    for (const auto& b : kBits)
      if (e.trace_options & b.bit) std::printf("                                       :    %s\n", b.text);
    // Only levels 1 to 4, the ones TRACE_LEVEL_n can set, are printed.
    if (e.trace_level >= 1 && e.trace_level <= 4)
      std::printf("                                       :    Trace Level %u\n", e.trace_level);
    std::printf("\n");
  }
  std::fflush(stdout);
}

void zavgSet::print() const { printSettings(); }

void zavgSet::flush() const { ZAVGFLUSHTRACE(); }

ZRAS_BOOLEAN zavgSet::printRequested() const { return myPrint; }

ZRAS_BOOLEAN zavgSet::flushRequested() const { return myFlush; }
