// The rules of the Trace Event JSON format that a timeline viewer relies on,
// as a checker for tests: the document, each event's fields by phase, and
// begin/end slices that nest per thread in time order. Returns "" when every
// rule holds, else the first one broken.
#pragma once

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace zavtest {

// Parses with exceptions off, so bad text yields a discarded value instead of a throw. It then
// checks the document and walks the events once, in order, returning at the first broken rule with
// the event's index and its JSON in front.
inline std::string traceEventProblems(const std::string& text) {
  const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded()) return "not JSON";
  if (!doc.is_object() || !doc.contains("traceEvents") || !doc["traceEvents"].is_array()) {
    return "not an object with a traceEvents array";
  }
  if (doc.contains("displayTimeUnit") && doc["displayTimeUnit"] != "ms" && doc["displayTimeUnit"] != "ns") {
    return "displayTimeUnit is neither ms nor ns";
  }
  // Per (pid, tid), the stack of open B slices as name and begin time; each E must match the top
  // of its own thread's stack.
  std::map<std::pair<long long, long long>, std::vector<std::pair<std::string, double>>> open;
  // Last ts per thread: an equal time passes and a smaller one fails, e.g. 5 then 5 is fine but 5
  // then 3 is not.
  std::map<std::pair<long long, long long>, double> last;
  const std::set<std::string> phases{"B", "E", "i", "I", "M"};
  size_t index = 0;
  for (const auto& e : doc["traceEvents"]) {
    const std::string at = "event " + std::to_string(index++) + " " + e.dump() + ": ";
    if (!e.is_object()) return at + "not an object";
    if (!e.contains("ph") || !e["ph"].is_string() || phases.count(e["ph"].get<std::string>()) == 0) {
      return at + "no known phase";
    }
    const std::string ph = e["ph"];
    if (!e.contains("pid") || !e["pid"].is_number_integer()) return at + "pid is not an integer";
    if (!e.contains("tid") || !e["tid"].is_number_integer()) return at + "tid is not an integer";
    if (e.contains("args") && !e["args"].is_object()) return at + "args is not an object";
    // Metadata needs only a known name and a string args.name; it skips the name, time and nesting
    // checks below.
    if (ph == "M") {
      if (e["name"] != "process_name" && e["name"] != "thread_name") return at + "unknown metadata";
      if (!e.contains("args") || !e["args"].contains("name") || !e["args"]["name"].is_string()) {
        return at + "metadata without args.name";
      }
      continue;
    }
    if (!e.contains("name") || !e["name"].is_string()) return at + "name is not a string";
    // ts is read as a double, so fractional microseconds pass; only a negative or non-numeric one
    // fails.
    if (!e.contains("ts") || !e["ts"].is_number() || e["ts"].get<double>() < 0) return at + "ts is not a time";
    const std::pair<long long, long long> thread{e["pid"].get<long long>(), e["tid"].get<long long>()};
    const double ts = e["ts"];
    if (last.count(thread) && ts < last[thread]) return at + "time goes back on its thread";
    last[thread] = ts;
    if ((ph == "i" || ph == "I") && e.contains("s") && e["s"] != "g" && e["s"] != "p" && e["s"] != "t") {
      return at + "instant scope is not g, p or t";
    }
    // Slices still open after the last event are not reported.
    if (ph == "B") open[thread].emplace_back(e["name"].get<std::string>(), ts);
    if (ph == "E") {
      auto& stack = open[thread];
      if (stack.empty()) return at + "end without a begin on its thread";
      // An end must close the innermost open slice, so B:A B:B E:A fails while B:A B:B E:B E:A
      // passes.
      if (stack.back().first != e["name"]) return at + "end of '" + e["name"].get<std::string>() +
                                                   "' while '" + stack.back().first + "' is the innermost";
      stack.pop_back();
    }
  }
  return {};
}

}  // namespace zavtest
