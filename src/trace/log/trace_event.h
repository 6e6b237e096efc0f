// The Trace Event JSON format, which timeline viewers (Perfetto UI,
// chrome://tracing) open: a trace's entry and exit records become begin and
// end slices ("B"/"E") of their process and thread, error and event records
// instant events ("i"), and a process whose application is known is named
// after it (a "process_name" metadata event). Times are microseconds since
// the epoch, from the records' local times.
//
// Slices nest per thread: an exit closes the innermost open slice of its
// name (and, when exits were lost, the slices opened inside it); an exit
// whose entry is not in the log becomes an instant event saying so. Slices
// still open at the end are left open, which the format allows (the viewer
// draws them to the end of the trace). The writer borrows `out`.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "trace/log/log_record.h"

namespace zav::logread {

class TraceEventWriter {
 public:
  explicit TraceEventWriter(std::FILE* out) : out_(out) {}
  // Records in time order (per thread, the order they were written).
  void add(const LogRecord& record, const std::string& app);
  // Ends the JSON document; writes an empty trace when nothing was added.
  void finish();

 private:
  void emit(const std::string& event);
  std::string common(const LogRecord& record, const char* phase, const std::string& name, const char* category);

  std::FILE* out_;
  bool started_ = false;
  std::map<std::pair<uint32_t, uint32_t>, std::vector<std::string>> open_;  // per pid/tid: open slices' names
  std::set<uint32_t> named_;  // processes given their name
};

}  // namespace zav::logread
