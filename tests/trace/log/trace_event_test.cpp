// The trace-event output against the format's rules, from records made in
// the test: slices that nest, exits that were lost or whose entry is not in
// the log, several processes and threads, texts that need escaping.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "trace/log/trace_event.h"
#include "trace_event_rules.h"

namespace {

using zav::logread::LogRecord;
using zav::logread::RecordKind;
using zav::logread::TraceEventWriter;

// A record at second `s` of 2026-12-14 10:00 (hundredths `cs`).
LogRecord at(RecordKind kind, uint32_t pid, uint32_t tid, const std::string& module, int s, int cs = 0) {
  LogRecord r;
  r.kind = kind;
  r.year = 2026, r.month = 12, r.day = 14, r.hour = 10, r.minute = 0, r.second = s, r.hundredths = cs;
  r.pid = pid, r.tid = tid, r.module = module;
  return r;
}
// Entry and exit records differ only in detectPointType, 1 for entry and 2 for exit; both are
// Trace records built by at.
LogRecord entry(uint32_t pid, uint32_t tid, const std::string& m, int s) {
  LogRecord r = at(RecordKind::Trace, pid, tid, m, s);
  r.detectPointType = 1;
  return r;
}
LogRecord exit(uint32_t pid, uint32_t tid, const std::string& m, int s) {
  LogRecord r = at(RecordKind::Trace, pid, tid, m, s);
  r.detectPointType = 2;
  return r;
}

// Writes into an open_memstream buffer; text and size hold the final bytes only after fclose, so
// the copy comes after it and the buffer is freed last. Every record gets the same application
// name.
std::string written(const std::vector<LogRecord>& records, const std::string& app = "kazkv_agent") {
  char* text = nullptr;
  size_t size = 0;
  std::FILE* out = open_memstream(&text, &size);
  TraceEventWriter writer(out);
  for (const LogRecord& r : records) writer.add(r, app);
  writer.finish();
  std::fclose(out);
  std::string document(text, size);
  std::free(text);
  return document;
}

// "ph:name" of every event, in order.
std::string phases(const std::string& document) {
  std::string out;
  const nlohmann::json parsed = nlohmann::json::parse(document);
  for (const auto& e : parsed["traceEvents"]) {
    // Events are joined by single spaces, so an empty trace gives the empty string.
    out += (out.empty() ? "" : " ") + e["ph"].get<std::string>() + ":" + e["name"].get<std::string>();
  }
  return out;
}

// Each case must pass every format rule and give exactly the listed phases and names; in the
// lost-exit case the writer is expected to end B before A when A's exit arrives.
TEST(TraceEvent, SlicesNestPerThreadWhateverTheLogLost) {
  struct Case {
    std::vector<LogRecord> records;
    std::string events;
    const char* why;
  } cases[] = {
      {{entry(7, 1, "A", 0), entry(7, 1, "B", 1), exit(7, 1, "B", 2), exit(7, 1, "A", 3)},
       "M:process_name B:A B:B E:B E:A", "nested calls"},
      {{entry(7, 1, "A", 0), entry(7, 1, "B", 1), exit(7, 1, "A", 3)},
       "M:process_name B:A B:B E:B E:A", "the inner exit was lost: it ends with the outer one"},
      {{exit(7, 1, "A", 0), entry(7, 1, "B", 1)},
       "M:process_name i:A (exit; its entry is not in the log) B:B", "an exit whose entry is not in the log"},
      {{entry(7, 1, "A", 0), entry(7, 2, "A", 0), exit(7, 1, "A", 1), entry(8, 1, "A", 1), exit(7, 2, "A", 2)},
       "M:process_name B:A B:A E:A M:process_name B:A E:A", "threads and processes each have their own slices"},
      {{at(RecordKind::Error, 7, 1, "Q::r", 0), at(RecordKind::Damaged, 7, 1, "", 0)},
       "M:process_name i:Q::r error 0/0", "an error is an instant; a damaged record is left out"},
      {{}, "", "no records: an empty trace"},
  };
  for (const Case& c : cases) {
    const std::string document = written(c.records);
    EXPECT_EQ("", zavtest::traceEventProblems(document)) << c.why << "\n" << document;
    EXPECT_EQ(c.events, phases(document)) << c.why;
  }
}

TEST(TraceEvent, TimesAndTextsAsTheFormatWantsThem) {
  // Fixes the zone to UTC so the record's local time maps to one fixed microsecond count; the zone
  // is unset and reloaded at the end.
  setenv("TZ", "UTC0", 1);
  tzset();
  // The name mixes a quote, a backslash, the control byte 0x01 and the single byte 0xe9; after
  // parsing, all but 0xe9 must come back unchanged and 0xe9 as the UTF-8 bytes c3 a9.
  LogRecord odd = entry(7, 1, "say \"hi\"\\\x01\xe9", 5);
  // 25 hundredths add 250000 microseconds to the second.
  odd.hundredths = 25;
  odd.items.push_back({0x10, "HEARTBEAT"});
  // A printable item is expected under text, a binary one under hex as lowercase byte pairs, 01 02
  // ff giving 0102ff.
  odd.items.push_back({0x14, std::string("\x01\x02\xff", 3)});
  LogRecord event = at(RecordKind::Event, 7, 1, "VIEWMOD", 6);
  event.eventText = "view type 1";
  // An empty application name leaves out the process_name metadata, so only the two records remain
  // as events.
  const std::string document = written({odd, event}, "");
  ASSERT_EQ("", zavtest::traceEventProblems(document)) << document;
  const auto events = nlohmann::json::parse(document)["traceEvents"];
  ASSERT_EQ(2u, events.size()) << "no process name when the application is not known";
  EXPECT_EQ(std::string("say \"hi\"\\\x01\xc3\xa9"), events[0]["name"].get<std::string>())
      << "every byte kept (beyond ASCII as its code point)";
  // 2026-12-14 10:00:05.25 UTC in microseconds.
  EXPECT_EQ(1797242405250000LL, events[0]["ts"].get<long long>());
  EXPECT_EQ("HEARTBEAT", events[0]["args"]["items"][0]["text"]);
  EXPECT_EQ("0102ff", events[0]["args"]["items"][1]["hex"]);
  // An Event record becomes an instant named by its module, a space and its text, with thread
  // scope t.
  EXPECT_EQ("VIEWMOD view type 1", events[1]["name"]);
  EXPECT_EQ("t", events[1]["s"]);
  unsetenv("TZ");
  tzset();
}

}  // namespace
