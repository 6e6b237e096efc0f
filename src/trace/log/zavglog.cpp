// zavglog - reads the RAS kernel's binary logs (ZAVTRACE and ZAVERROR, .LOG
// and .BAK) and, on request, the live trace buffer, one line per record:
// time, process/thread, application, kind, module, detect point, level or
// code, data items (text where printable, hex otherwise). Filters by process,
// application, time range and kind; follows the logs across rotation; JSON
// lines on request. A damaged record is reported with its offset on standard
// error and the walk goes on behind it.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/gnu_options.h"
#include "platform/program_path.h"
#include "platform/syscalls.h"
#include "platform/termination_signals.h"
#include "trace/log/app_index.h"
#include "trace/log/log_output.h"
#include "trace/log/log_record.h"
#include "trace/log/log_source.h"
#include "trace/log/trace_event.h"

namespace {

using namespace zav::logread;

constexpr const char* kUsage =
    "usage: zavglog [OPTION]... [FILE]...\n"
    "Shows the records of the RAS kernel's trace and error logs, one line each:\n"
    "  date time pid/tid application kind module dp N level-or-code data...\n"
    "Without FILE: the error and trace logs (.BAK, then .LOG) of the kernel's log\n"
    "directory, merged by time.\n"
    "  -p, --pid PID        only this process (repeatable)\n"
    "  -a, --app NAME       only this application (program name; repeatable)\n"
    "  -S, --since TIME     records from TIME on: YYYY-MM-DD[ HH:MM[:SS[.cc]]], HH:MM[:SS] today,\n"
    "                       today, yesterday, or a time ago: -10min, -2h, -30s, -1d\n"
    "  -U, --until TIME     records up to TIME\n"
    "  -k, --kind KINDS     trace, error, event (comma-separated)\n"
    "  -d, --dir DIR        the log directory (default: the kernel's, $ZAV_LOG_DIR or <runtime>/log)\n"
    "  -l, --live           also the live trace buffer (records not yet flushed)\n"
    "  -f, --follow         keep reading the logs as they grow, across rotation to .BAK\n"
    "  -j, --json           one JSON object per record (--format=json)\n"
    "  -F, --format FORMAT  text (the default), json, or trace-event: one Trace Event JSON\n"
    "                       document (entry/exit as slices per process and thread, errors and\n"
    "                       events as instants) for Perfetto UI or chrome://tracing\n"
    "  -h, --help, -V, --version\n"
    "Options take their value as --name=VALUE or --name VALUE (-x VALUE, -xVALUE).\n"
    "The application is the program that registered with the kernel as that pid\n"
    "before the record (the kernel's registration index ZAVAPPS.LOG beside the logs),\n"
    "else the name of the process with that pid while it still runs; otherwise '-'.\n"
    "Exit status: 0 all read, 1 a file could not be read or a usage error, 2 damaged\n"
    "records were found (reported on standard error; the others are shown).\n";

enum class Format { kText, kJson, kTraceEvent };

struct Options {
  RecordFilter filter;
  std::string dir;
  std::vector<std::string> files;
  bool live = false;
  bool follow = false;
  Format format = Format::kText;
};

int usageError(const std::string& text) {
  std::fprintf(stderr, "zavglog: %s (try --help)\n", text.c_str());
  return 1;
}

bool parseKinds(const std::string& text, std::set<RecordKind>& kinds) {
  size_t start = 0;
  while (start <= text.size()) {
    const size_t comma = std::min(text.find(',', start), text.size());
    const std::string word = text.substr(start, comma - start);
    if (word == "trace") kinds.insert(RecordKind::Trace);
    else if (word == "error") kinds.insert(RecordKind::Error);
    else if (word == "event") kinds.insert(RecordKind::Event);
    else return false;
    start = comma + 1;
  }
  return true;
}

constexpr zav::platform::GnuOption kOptions[] = {
    {"pid", 'p', true},  {"app", 'a', true}, {"since", 'S', true}, {"until", 'U', true},
    {"kind", 'k', true}, {"dir", 'd', true}, {"live", 'l', false}, {"follow", 'f', false},
    {"json", 'j', false}, {"format", 'F', true},
};

// Takes one option's value into `o`; "" when it was taken, else what is wrong.
std::string takeOption(const zav::platform::GnuCommandLine::Given& g, Options& o) {
  const std::string& v = g.value;
  const std::string name = std::string("--") + g.option->longName;
  if (g.is("pid")) {
    char* end = nullptr;
    const unsigned long pid = std::strtoul(v.c_str(), &end, 10);
    if (v.empty() || *end != '\0' || pid == 0 || pid > 0xffffffffUL) return name + " needs a process id, not '" + v + "'";
    o.filter.pids.insert(static_cast<uint32_t>(pid));
  } else if (g.is("app")) {
    if (v.empty()) return name + " needs an application name";
    o.filter.apps.insert(v);
  } else if (g.is("since") || g.is("until")) {
    const bool until = g.is("until");
    const auto t = parseTime(v, until);
    if (!t) return name + " needs a time: YYYY-MM-DD[ HH:MM[:SS[.cc]]], HH:MM[:SS], today, yesterday or -N(s|min|h|d)";
    (until ? o.filter.until : o.filter.since) = t;
  } else if (g.is("kind")) {
    if (!parseKinds(v, o.filter.kinds)) return name + " takes trace, error or event";
  } else if (g.is("dir")) {
    if (v.empty()) return name + " needs a directory";
    o.dir = v;
  } else if (g.is("live")) {
    o.live = true;
  } else if (g.is("follow")) {
    o.follow = true;
  } else if (g.is("json")) {
    o.format = Format::kJson;
  } else if (g.is("format")) {
    if (v == "text") o.format = Format::kText;
    else if (v == "json") o.format = Format::kJson;
    else if (v == "trace-event") o.format = Format::kTraceEvent;
    else return name + " takes text, json or trace-event, not '" + v + "'";
  }
  return {};
}

// Parses the command line into `o`; returns -1 to go on, else an exit status.
int parseOptions(int argc, char** argv, Options& o) {
  zav::platform::GnuCommandLine line;
  switch (zav::platform::parseGnuCommandLine("zavglog", argc, argv, kOptions, &line)) {
    case zav::platform::GnuParse::kHelp: std::fputs(kUsage, stdout); return 0;
    case zav::platform::GnuParse::kVersion: return 0;
    case zav::platform::GnuParse::kUsageError: return 1;
    case zav::platform::GnuParse::kRun: break;
  }
  for (const auto& given : line.options) {
    if (const std::string problem = takeOption(given, o); !problem.empty()) return usageError(problem);
  }
  o.files = line.operands;
  return -1;
}

// Writes records; counts the damaged ones (reported on standard error).
class Printer {
 public:
  explicit Printer(const Options& o) : o_(o), traceEvents_(stdout) { loadIndex(); }
  // Ends the output (the trace-event document needs its closing brackets).
  void finish() {
    if (o_.format == Format::kTraceEvent) traceEvents_.finish();
  }

  void show(const LogRecord& r, const std::string& source) {
    if (r.kind == RecordKind::Damaged) {
      ++damaged_;
      std::fprintf(stderr, "zavglog: %s: damaged record at offset %llu (%u bytes skipped): %s\n", source.c_str(),
                   static_cast<unsigned long long>(r.offset), r.length, r.damage.c_str());
      return;
    }
    const std::string app = applicationOf(r);
    if (!o_.filter.wants(r, app)) return;
    if (o_.format == Format::kTraceEvent) {
      traceEvents_.add(r, app);
      return;
    }
    const std::string line = o_.format == Format::kJson ? jsonLine(r, app, source) : textLine(r, app);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
  }
  int damaged() const { return damaged_; }

 private:
  void loadIndex() {
    const LogNames names = kernelLogNames(o_.dir);
    apps_.load({names.appsBak, names.appsLog});
    loaded_ = std::chrono::steady_clock::now();
  }
  // The program the kernel's registration index names for the record's
  // process at its time, else the running process of that id (when it
  // already ran then). A process the index does not know yet (a follow
  // outlives the index it read) reloads it, at most once a second.
  std::string applicationOf(const LogRecord& r) {
    std::string app = apps_.programAt(r);
    if (app.empty() && o_.follow && std::chrono::steady_clock::now() - loaded_ > std::chrono::seconds(1)) {
      loadIndex();
      app = apps_.programAt(r);
    }
    return app.empty() ? processNameAt(r) : app;
  }

  const Options& o_;
  AppIndex apps_;
  std::chrono::steady_clock::time_point loaded_;
  TraceEventWriter traceEvents_;
  int damaged_ = 0;
};

struct Sourced {
  LogRecord record;
  std::string source;
};

bool wantsKind(const Options& o, RecordKind kind) { return o.filter.kinds.empty() || o.filter.kinds.count(kind) > 0; }

// The files read when none are named: the logs whose kinds are wanted.
std::vector<std::string> defaultFiles(const Options& o, bool logsOnly) {
  const LogNames names = kernelLogNames(o.dir);
  std::vector<std::string> files;
  if (wantsKind(o, RecordKind::Error)) {
    if (!logsOnly) files.push_back(names.errorBak);
    files.push_back(names.errorLog);
  }
  if (wantsKind(o, RecordKind::Trace) || wantsKind(o, RecordKind::Event)) {
    if (!logsOnly) files.push_back(names.traceBak);
    files.push_back(names.traceLog);
  }
  return files;
}

void walkInto(const std::string& bytes, const std::string& source, std::vector<Sourced>& out) {
  RecordWalker walker(bytes, 0, true);
  while (auto r = walker.next()) out.push_back({std::move(*r), source});
}

// Everything there is now; returns false when a named file could not be read.
bool readAll(const Options& o, Printer& printer) {
  std::vector<Sourced> records;
  bool ok = true;
  const bool named = !o.files.empty();
  int found = 0;
  for (const std::string& file : named ? o.files : defaultFiles(o, false)) {
    auto bytes = readFile(file);
    if (!bytes.ok()) {
      if (named || bytes.err() != ENOENT) {
        std::fprintf(stderr, "zavglog: %s\n", bytes.status().message().c_str());
        ok = false;
      }
      continue;
    }
    ++found;
    walkInto(*bytes, file, records);
  }
  if (o.live) {
    auto bytes = liveTraceBuffer();
    if (bytes.ok()) {
      ++found;
      walkInto(*bytes, "live trace buffer", records);
    } else {
      std::fprintf(stderr, "zavglog: %s\n", bytes.status().message().c_str());
      ok = false;
    }
  }
  if (!named && found == 0 && !o.live && !o.follow) {
    const LogNames names = kernelLogNames(o.dir);
    std::fprintf(stderr, "zavglog: no logs in %s\n", (zav::platform::dirName(names.errorLog) + "/").c_str());
    ok = false;
  }
  // Merged by time; damaged records (no time) stay where the walk met them.
  std::stable_sort(records.begin(), records.end(), [](const Sourced& a, const Sourced& b) {
    if (a.record.kind == RecordKind::Damaged || b.record.kind == RecordKind::Damaged) return false;
    return a.record.stamp() < b.record.stamp();
  });
  for (const Sourced& s : records) printer.show(s.record, s.source);
  std::fflush(stdout);
  return ok;
}

// Follows the .LOG files (named or the kernel's), from their start, until a
// termination signal; records are shown file by file as they arrive.
int follow(const Options& o, Printer& printer) {
  auto signals = zav::platform::TerminationSignals::install();
  std::vector<LogFollower> followers;
  for (const std::string& file : o.files.empty() ? defaultFiles(o, true) : o.files) {
    followers.emplace_back(file, true);
  }
  for (;;) {
    for (LogFollower& f : followers) {
      for (const LogRecord& r : f.poll()) printer.show(r, f.path());
    }
    std::fflush(stdout);
    if (signals.ok() && signals->take() != 0) return 0;
    zav::platform::sys().sleep(std::chrono::milliseconds(200));
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (const int rc = parseOptions(argc, argv, o); rc >= 0) return rc;
  if (o.follow && o.live) return usageError("--live shows one snapshot; it cannot be followed");
  if (o.follow && o.format == Format::kTraceEvent) {
    return usageError("--format=trace-event writes one whole document; it cannot be followed");
  }
  Printer printer(o);
  // Following reads each log from its start and then as it grows.
  bool ok = o.follow ? follow(o, printer) == 0 : readAll(o, printer);
  printer.finish();
  if (!ok) return 1;
  return printer.damaged() > 0 ? 2 : 0;
}
