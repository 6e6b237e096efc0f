// recorded_lines.h - a reply channel for tests: every response line the agent
// writes is appended to a vector the test owns.
#pragma once

#include <string>
#include <vector>

#include "comm/zavg_response_lines.h"

class ZAV_RecordedLines : public ZAV_ResponseLines {
 public:
  explicit ZAV_RecordedLines(std::vector<std::string>& into) : lines(into) {}
  int sendLine(const char* line) override {
    lines.push_back(line);
    return 0;
  }

 private:
  std::vector<std::string>& lines;
};
