/*
 * Turns decoded records into the tool's text or JSON lines, decides what a RecordFilter keeps,
 * reads user time texts into LogRecord::stamp() numbers, and names a running process from /proc.
 * All times are compared as stamps built from local date fields, so parseTime bounds and record
 * stamps compare directly. textLine and jsonLine share the level text, the printable-or-hex item
 * rule and jsonQuote. jsonLine also adds the ISO time from wallTime.
 */
#include "trace/log/log_output.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <ctime>
#include <sstream>

#include "platform/read_file.h"

namespace zav::logread {

namespace {

// /proc/<pid>/comm and /proc/<pid>/stat are one short line each; /proc/stat
// grows with the processors and interrupts, to some hundred kilobytes.
constexpr size_t kProcFileLimit = 4096;
constexpr size_t kProcStatLimit = 16u << 20;

// The record fields of a local time.
LogRecord localRecord(std::time_t t) {
  std::tm local{};
  // localtime_r fills this caller-owned tm, not a shared static one. hundredths stays at its
  // default 0.
  localtime_r(&t, &local);
  LogRecord r;
  r.year = local.tm_year + 1900;
  r.month = local.tm_mon + 1;
  r.day = local.tm_mday;
  r.hour = local.tm_hour;
  r.minute = local.tm_min;
  r.second = local.tm_sec;
  return r;
}

bool printable(const std::string& bytes) {
  if (bytes.empty()) return true;
  for (unsigned char c : bytes) {
    // Only bytes 0x20 to 0x7e pass, so an empty item counts as text. A tab or any byte above 0x7e
    // sends the whole item to hex.
    if (c < 0x20 || c > 0x7e) return false;
  }
  return true;
}

std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

}  // namespace

std::string jsonQuote(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c > 0x7e) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

namespace {

std::string quoted(const std::string& text) { return jsonQuote(text); }

std::string when(const LogRecord& r) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%02d", r.year, r.month, r.day, r.hour,
                r.minute, r.second, r.hundredths);
  return text;
}

std::string level(const LogRecord& r) {
  switch (r.kind) {
    case RecordKind::Trace:
      // Type 1 prints "entry" and 2 prints "exit"; any other value prints as its number, e.g.
      // "type 7".
      return r.detectPointType == 1 ? "entry" : r.detectPointType == 2 ? "exit" : "type " + std::to_string(r.detectPointType);
    case RecordKind::Error:
      return "code " + std::to_string(r.majorError) + "/" + std::to_string(r.minorError);
    case RecordKind::Event: {
      char id[16];
      std::snprintf(id, sizeof id, "id 0x%04X", r.eventId);
      return id;
    }
    case RecordKind::Damaged:
      return r.damage;
  }
  return {};
}

std::string itemText(const DataItem& item) {
  if (printable(item.bytes)) return quoted(item.bytes);
  std::string out = hex(item.bytes);
  if (item.bytes.size() == 4) {  // most 4-byte items are numbers
    int32_t value = 0;
    // The bytes are read little-endian, with index 3 as the top byte. So 01 00 00 00 gives 1, and
    // ff ff ff ff gives -1 through the int32_t cast.
    for (int i = 3; i >= 0; --i) value = static_cast<int32_t>((static_cast<uint32_t>(value) << 8) | static_cast<unsigned char>(item.bytes[i]));
    out += "(=" + std::to_string(value) + ")";
  }
  return out;
}

}  // namespace

std::string processNameAt(const LogRecord& record) {
  // Pid 0 has no /proc/<pid> entry, so it is never looked up.
  if (record.pid == 0) return {};
  const std::string dir = "/proc/" + std::to_string(record.pid);
  const auto comm = platform::readFile(dir + "/comm", kProcFileLimit);
  if (!comm.ok() || comm->empty()) return {};
  const std::string name = comm->substr(0, comm->find('\n'));
  // Start of the process: field 22 of stat (clock ticks after boot), after
  // the command name in parentheses.
  const auto statFile = platform::readFile(dir + "/stat", kProcFileLimit);
  const std::string stat = statFile.ok() ? *statFile : std::string();
  // The last ')' is searched for because the command name inside the parentheses may itself hold
  // ')'. An unreadable stat leaves the text empty and gives "".
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return {};
  // close + 2 skips ") ", so the stream starts at field 3. The loop counts from 3 and keeps field
  // 22.
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  unsigned long long ticks = 0;
  for (int i = 3; i <= 22 && fields >> field; ++i) {
    if (i == 22) ticks = std::stoull(field);
  }
  const auto procText = platform::readFile("/proc/stat", kProcStatLimit);
  std::istringstream procStat(procText.ok() ? *procText : std::string());
  std::string key;
  long long bootTime = 0;
  while (procStat >> key) {
    if (key == "btime") {
      procStat >> bootTime;
      break;
    }
  }
  const long hz = ::sysconf(_SC_CLK_TCK);
  if (bootTime == 0 || hz <= 0) return {};
  // The start time is boot time plus ticks divided by the tick rate, truncated to whole seconds.
  // For example, btime 1000 with 250 ticks at 100 per second gives 1002.
  std::time_t started = static_cast<std::time_t>(bootTime + static_cast<long long>(ticks / static_cast<unsigned long long>(hz)));
  const LogRecord start = localRecord(started);
  // A process that started after the record is a later user of a reused pid, so it yields "". The
  // start carries hundredths 0.
  return start.stamp() <= record.stamp() ? name : std::string();
}

bool RecordFilter::wants(const LogRecord& r, const std::string& app) const {
  if (!kinds.empty() && kinds.count(r.kind) == 0) return false;
  // Kinds are tested first, so a kind filter can still drop damaged records. Past that test,
  // damaged records skip the pid, application and time tests.
  if (r.kind == RecordKind::Damaged) return true;  // always reported
  if (!pids.empty() && pids.count(r.pid) == 0) return false;
  if (!apps.empty() && apps.count(app) == 0) return false;
  if (since && r.stamp() < *since) return false;
  if (until && r.stamp() > *until) return false;
  return true;
}

namespace {

// "today", "yesterday", "now" and "-N<unit>"; nothing for other texts.
std::optional<uint64_t> relativeTime(const std::string& text, bool end) {
  const std::time_t now = std::time(nullptr);
  if (text == "now") {
    LogRecord r = localRecord(now);
    r.hundredths = end ? 99 : 0;  // up to now: the whole of this second
    return r.stamp();
  }
  if (text == "today" || text == "yesterday") {
    LogRecord day = localRecord(text == "today" ? now : now - 86400);
    // With end set, the day means its last hundredth, 23:59:59.99; otherwise it means midnight.
    day.hour = end ? 23 : 0, day.minute = end ? 59 : 0, day.second = end ? 59 : 0, day.hundredths = end ? 99 : 0;
    return day.stamp();
  }
  long long amount = 0;
  int n = 0;
  // The form is '-', up to nine digits, then a unit. text[1] must be a digit because sscanf would
  // also take a sign or blanks. A size below 3 rejects a bare "-5".
  if (text.size() < 3 || text[0] != '-' || std::sscanf(text.c_str() + 1, "%9lld%n", &amount, &n) != 1 ||
      !std::isdigit(static_cast<unsigned char>(text[1]))) {
    return std::nullopt;
  }
  // n counts the characters sscanf read. For "-10min" that gives unit "min" and amount 10, i.e.
  // 600 seconds before now.
  const std::string unit = text.substr(1 + static_cast<size_t>(n));
  long long seconds = 0;
  if (unit == "s" || unit == "sec") seconds = 1;
  else if (unit == "m" || unit == "min") seconds = 60;
  else if (unit == "h") seconds = 3600;
  else if (unit == "d") seconds = 86400;
  else return std::nullopt;
  return localRecord(now - static_cast<std::time_t>(amount * seconds)).stamp();
}

}  // namespace

std::optional<WallTime> wallTime(const LogRecord& r) {
  std::tm local{};
  local.tm_year = r.year - 1900;
  local.tm_mon = r.month - 1;
  local.tm_mday = r.day;
  local.tm_hour = r.hour;
  local.tm_min = r.minute;
  local.tm_sec = r.second;
  local.tm_isdst = -1;  // the rules in force on that date decide
  const std::time_t t = std::mktime(&local);
  // mktime returns -1 both on failure and for the second before the epoch, so -1 counts as failure
  // only outside those two years.
  if (t == static_cast<std::time_t>(-1) && !(r.year == 1969 || r.year == 1970)) return std::nullopt;
  return WallTime{static_cast<int64_t>(t), local.tm_gmtoff};
}

std::string isoTime(const LogRecord& r) {
  char text[48];
  const auto w = wallTime(r);
  const long offset = w ? w->utcOffsetSeconds : 0;
  // The sign is printed on its own, so minutes come from the absolute offset. An offset of -16200
  // seconds gives 270 minutes, printed "-04:30". A date that is not one falls back to "+00:00".
  const long minutes = (offset < 0 ? -offset : offset) / 60;
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%02d%c%02ld:%02ld", r.year, r.month, r.day,
                r.hour, r.minute, r.second, r.hundredths, offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
  return text;
}

std::string jsonItems(const std::vector<DataItem>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    const DataItem& item = items[i];
    if (i > 0) out += ",";
    out += "{\"address\":" + std::to_string(item.address) + ",";
    // Each item gets either a "text" or a "hex" key, chosen by the same printable test as the text
    // form. 4-byte numbers get no decimal value here.
    out += printable(item.bytes) ? "\"text\":" + quoted(item.bytes) : "\"hex\":\"" + hex(item.bytes) + "\"";
    out += "}";
  }
  return out + "]";
}

std::optional<uint64_t> parseTime(const std::string& text, bool end) {
  if (auto relative = relativeTime(text, end)) return relative;
  LogRecord t;
  int n = 0;
  char tail = 0;
  // A date alone means midnight, or 23:59:59.99 with end set. A following ' ' or 'T' and its time
  // text are parsed recursively.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d%n", &t.year, &t.month, &t.day, &n) == 3) {
    const std::string rest = text.substr(static_cast<size_t>(n));
    if (rest.empty()) {
      if (end) {
        t.hour = 23, t.minute = 59, t.second = 59, t.hundredths = 99;
      }
      return t.stamp();
    }
    if (rest[0] != ' ' && rest[0] != 'T') return std::nullopt;
    auto time = parseTime(rest.substr(1), end);
    if (!time) return std::nullopt;
    // The last eight digits of a stamp are hhmmsscc. The date keeps its upper digits and the time
    // supplies the lower eight, e.g. "10:20" contributes 10200000.
    return t.stamp() / 100000000 * 100000000 + *time % 100000000;
  }
  int fields = std::sscanf(text.c_str(), "%2d:%2d:%2d.%2d%c", &t.hour, &t.minute, &t.second, &t.hundredths, &tail);
  // Two to four fields are accepted. A fifth, any character after the hundredths, rejects the
  // text. Seconds up to 60 allow a leap second.
  if (fields < 2 || fields > 4 || t.hour > 23 || t.minute > 59 || t.second > 60 || t.hundredths > 99) {
    return std::nullopt;
  }
  // As an upper bound, "10:20" covers up to 10:20:59.99.
  if (end && fields == 2) t.second = 59, t.hundredths = 99;
  if (end && fields == 3) t.hundredths = 99;
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  t.year = local.tm_year + 1900;
  t.month = local.tm_mon + 1;
  t.day = local.tm_mday;
  return t.stamp();
}

std::string textLine(const LogRecord& r, const std::string& app) {
  std::string line = when(r) + " " + std::to_string(r.pid) + "/" + std::to_string(r.tid) + " " +
                     (app.empty() ? "-" : app) + " " + kindName(r.kind) + " " + (r.module.empty() ? "-" : r.module);
  // Events skip the detect point, which their decoding never sets.
  if (r.kind != RecordKind::Event) line += " dp " + std::to_string(r.detectPoint);
  line += " " + level(r);
  if (!r.eventText.empty()) line += " " + r.eventText;
  for (const DataItem& item : r.items) line += " " + itemText(item);
  return line;
}

std::string jsonLine(const LogRecord& r, const std::string& app, const std::string& file) {
  std::string out = "{\"file\":" + quoted(file) + ",\"offset\":" + std::to_string(r.offset) +
                    ",\"kind\":\"" + kindName(r.kind) + "\"";
  // A damaged record gets only where it lies, its length and its reason.
  if (r.kind == RecordKind::Damaged) {
    return out + ",\"length\":" + std::to_string(r.length) + ",\"damage\":" + quoted(r.damage) + "}";
  }
  out += ",\"time\":" + quoted(isoTime(r)) + ",\"pid\":" + std::to_string(r.pid) + ",\"tid\":" + std::to_string(r.tid) +
         ",\"application\":" + (app.empty() ? std::string("null") : quoted(app)) + ",\"module\":" + quoted(r.module);
  switch (r.kind) {
    case RecordKind::Trace:
      out += ",\"detect_point\":" + std::to_string(r.detectPoint) + ",\"level\":" + quoted(level(r));
      break;
    case RecordKind::Error:
      out += ",\"detect_point\":" + std::to_string(r.detectPoint) + ",\"major\":" + std::to_string(r.majorError) +
             ",\"minor\":" + std::to_string(r.minorError);
      break;
    default:
      out += ",\"event_id\":" + std::to_string(r.eventId);
      if (!r.eventText.empty()) out += ",\"event\":" + quoted(r.eventText);
      break;
  }
  return out + ",\"items\":" + jsonItems(r.items) + "}";
}

}  // namespace zav::logread
