// AppIndex: the kernel's registration index (ZAVAPPS.BAK and ZAVAPPS.LOG
// beside the logs, one line "PID YYYY-MM-DD HH:MM:SS.cc PROGRAM" per
// registration), which names the program of a record whose writer has
// ended. A pid used again later is told apart by the registration times.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "trace/log/log_record.h"

namespace zav::logread {

class AppIndex {
 public:
  // Reads the index files (backup first); missing or unreadable ones add
  // nothing, lines that do not parse are skipped.
  void load(const std::vector<std::string>& files);
  // Adds the lines of one index file's text.
  void addText(const std::string& text);
  // The program that registered as `record.pid` last at or before the
  // record's time, or "" when the index does not know.
  std::string programAt(const LogRecord& record) const;
  bool empty() const { return byPid_.empty(); }

 private:
  std::map<uint32_t, std::vector<std::pair<uint64_t, std::string>>> byPid_;  // sorted by stamp
};

}  // namespace zav::logread
