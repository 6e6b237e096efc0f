/*
 * Turns log records into one Trace Event JSON document, written piece by piece to a borrowed
 * stream. add() picks a phase and category for each record kind and builds its text, common()
 * supplies the shared prefix of name, category, phase, time, pid and tid, and emit() writes it.
 * emit() writes the document header before the first event and a comma before each later one.
 * finish() must be called once after the last add(), to close the array or write an empty
 * document. Each thread's open slices are kept as a stack of module names so that an exit can find
 * its entry.
 */
#include "trace/log/trace_event.h"

#include <algorithm>

#include "trace/log/log_output.h"

namespace zav::logread {

namespace {

std::string number(uint64_t value) { return std::to_string(value); }

}  // namespace

void TraceEventWriter::emit(const std::string& event) {
  // The first event writes the document header instead of a separator, so no leading comma
  // appears; started_ remembers that it has been written.
  std::fputs(started_ ? ",\n" : "{\"displayTimeUnit\":\"ms\",\"traceEvents\":[\n", out_);
  started_ = true;
  std::fputs(event.c_str(), out_);
}

std::string TraceEventWriter::common(const LogRecord& r, const char* phase, const std::string& name,
                                     const char* category) {
  const auto when = wallTime(r);
  // Microseconds are built from the wall-clock second plus the hundredths: epoch second 1000 with
  // hundredths 25 gives 1000*1000000 + 25*10000 = 1000250000. A record without a wall time gets 0.
  const int64_t micros = when ? when->epochSeconds * 1000000 + int64_t{r.hundredths} * 10000 : 0;
  return "{\"name\":" + jsonQuote(name) + ",\"cat\":\"" + category + "\",\"ph\":\"" + phase +
         "\",\"ts\":" + std::to_string(micros) + ",\"pid\":" + number(r.pid) + ",\"tid\":" + number(r.tid);
}

void TraceEventWriter::add(const LogRecord& r, const std::string& app) {
  if (r.kind == RecordKind::Damaged) return;
  // insert(...).second is true only the first time a pid is seen with an application name, so each
  // process gets exactly one process_name event.
  if (!app.empty() && named_.insert(r.pid).second) {
    emit("{\"name\":\"process_name\",\"ph\":\"M\",\"pid\":" + number(r.pid) + ",\"tid\":" + number(r.tid) +
         ",\"args\":{\"name\":" + jsonQuote(app) + "}}");
  }
  const std::string args = ",\"args\":{\"detect_point\":" + number(r.detectPoint) + ",\"items\":" + jsonItems(r.items);
  std::vector<std::string>& open = open_[{r.pid, r.tid}];
  if (r.kind == RecordKind::Trace && r.detectPointType == 1) {
    open.push_back(r.module);
    emit(common(r, "B", r.module, "trace") + args + "}}");
  } else if (r.kind == RecordKind::Trace && r.detectPointType == 2) {
    const auto match = std::find(open.rbegin(), open.rend(), r.module);
    if (match == open.rend()) {
      emit(common(r, "i", r.module + " (exit; its entry is not in the log)", "trace") + ",\"s\":\"t\"" + args + "}}");
      return;
    }
    // Slices opened inside this one whose exits were lost end with it.
    const size_t keep = static_cast<size_t>(open.rend() - match) - 1;
    while (open.size() > keep + 1) {
      emit(common(r, "E", open.back(), "trace") + "}");
      open.pop_back();
    }
    open.pop_back();
    emit(common(r, "E", r.module, "trace") + args + "}}");
  } else if (r.kind == RecordKind::Error) {
    const std::string name = r.module + " error " + number(r.majorError) + "/" + number(r.minorError);
    emit(common(r, "i", name, "error") + ",\"s\":\"p\",\"args\":{\"detect_point\":" + number(r.detectPoint) +
         ",\"major\":" + number(r.majorError) + ",\"minor\":" + number(r.minorError) +
         ",\"items\":" + jsonItems(r.items) + "}}");
  } else if (r.kind == RecordKind::Event) {
    const std::string name = r.module + (r.eventText.empty() ? "" : " " + r.eventText);
    emit(common(r, "i", name, "event") + ",\"s\":\"t\",\"args\":{\"event_id\":" + number(r.eventId) +
         ",\"items\":" + jsonItems(r.items) + "}}");
  } else {
    // Trace records whose detect point type is neither 1 nor 2, and records of any other kind,
    // become thread-scoped instants that name the type.
    emit(common(r, "i", r.module + " type " + number(r.detectPointType), "trace") + ",\"s\":\"t\"" + args + "}}");
  }
}

void TraceEventWriter::finish() {
  std::fputs(started_ ? "\n]}\n" : "{\"displayTimeUnit\":\"ms\",\"traceEvents\":[]}\n", out_);
  std::fflush(out_);
}

}  // namespace zav::logread
