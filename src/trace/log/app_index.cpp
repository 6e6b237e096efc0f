/*
 * Keeps a per-pid list of (stamp, program) registrations, each list sorted by stamp, and answers
 * which program held a pid at a record's time. load empties the map, then passes each readable
 * file to addText in the order given. addText parses the lines and re-sorts every list. programAt
 * binary-searches the list for the record's pid.
 */
#include "trace/log/app_index.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <sstream>

#include "trace/log/log_output.h"
#include "trace/log/log_source.h"

namespace zav::logread {

void AppIndex::load(const std::vector<std::string>& files) {
  byPid_.clear();
  for (const std::string& file : files) {
    auto text = readFile(file);
    if (text.ok()) addText(*text);
  }
}

void AppIndex::addText(const std::string& text) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    unsigned long pid = 0;
    char date[11] = {}, time[12] = {};
    int consumed = 0;
    // The widths fit "YYYY-MM-DD" (10) and "HH:MM:SS.cc" (11). The trailing space before %n puts
    // consumed at the first non-blank byte, so the program is the rest of the line.
    if (std::sscanf(line.c_str(), "%lu %10s %11s %n", &pid, date, time, &consumed) != 3 || consumed == 0) continue;
    const auto stamp = parseTime(std::string(date) + " " + time, false);
    const std::string program = line.substr(static_cast<size_t>(consumed));
    if (!stamp || program.empty() || pid == 0 || pid > 0xffffffffUL) continue;
    byPid_[static_cast<uint32_t>(pid)].emplace_back(*stamp, program);
  }
  for (auto& [pid, entries] : byPid_) {
    // The sort is stable, so registrations with equal stamps keep the order the files were loaded
    // in.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  }
}

std::string AppIndex::programAt(const LogRecord& record) const {
  const auto found = byPid_.find(record.pid);
  if (found == byPid_.end()) return {};
  const auto& entries = found->second;
  // The last registration at or before the record (records carry
  // hundredths, registrations too).
  const auto after = std::upper_bound(entries.begin(), entries.end(), record.stamp(),
                                      [](uint64_t stamp, const auto& entry) { return stamp < entry.first; });
  // upper_bound finds the first registration later than the record. With stamps 100 and 200, a
  // record at 150 gets the one at 100, and a record at 50 gets "".
  return after == entries.begin() ? std::string() : std::prev(after)->second;
}

}  // namespace zav::logread
