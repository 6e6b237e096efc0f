// What zavglog shows of a record: the filter that picks records (process,
// application, time range, kind) and the two output forms, one text line or
// one JSON object per record.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "trace/log/log_record.h"

namespace zav::logread {

// Names the application (program) a process id belonged to at a record's
// time, or "" when that cannot be known. Records carry no application name.
using AppResolver = std::function<std::string(const LogRecord&)>;

// The name of the running process `pid` when it was already running at the
// record's time (so a reused pid is not taken for the writer), else "".
std::string processNameAt(const LogRecord& record);

struct RecordFilter {
  std::set<uint32_t> pids;          // empty: every process
  std::set<std::string> apps;       // empty: every application
  std::optional<uint64_t> since;    // LogRecord::stamp() bounds, inclusive
  std::optional<uint64_t> until;
  std::set<RecordKind> kinds;       // empty: every kind

  bool wants(const LogRecord& record, const std::string& app) const;
};

// Reads a time into a stamp: "YYYY-MM-DD[ HH:MM[:SS[.cc]]]", "HH:MM[:SS[.cc]]"
// (today), "today", "yesterday", "now", or a time ago: "-10min", "-30s",
// "-2h", "-1d" (units s, sec, m, min, h, d). `end` makes a day alone (a date,
// today, yesterday) mean its last hundredth instead of its first.
std::optional<uint64_t> parseTime(const std::string& text, bool end);

// A record's local time as seconds since the epoch, with the offset from UTC
// in force then (this machine's time zone rules); nothing for a date that is
// not one.
struct WallTime {
  int64_t epochSeconds;
  long utcOffsetSeconds;
};
std::optional<WallTime> wallTime(const LogRecord& record);
// ISO 8601 with the time zone: "2026-12-14T01:02:03.45+01:00".
std::string isoTime(const LogRecord& record);

// JSON pieces shared by the output forms: a quoted string (every byte
// beyond ASCII as \u00XX, so the output is valid whatever a record holds) and
// the array of data items.
std::string jsonQuote(const std::string& text);
std::string jsonItems(const std::vector<DataItem>& items);

// One line: date time pid/tid application kind module, detect point, the
// level (entry/exit) or code, then the data items, text where printable.
std::string textLine(const LogRecord& record, const std::string& app);
// One JSON object on one line, the same fields by name.
std::string jsonLine(const LogRecord& record, const std::string& app, const std::string& file);

}  // namespace zav::logread
