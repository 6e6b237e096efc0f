// Test seam: the test programs define the kernel's ZAVGLOGERROR and ZAVGTRACE
// themselves (the program's own definitions take precedence over the shared
// kernel's), so every error and trace record the agent writes is kept here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ZavRecord {
  std::string module;
  uint16_t major = 0;
  uint16_t minor = 0;
  uint32_t level = 0;
  uint32_t kind = 0;  // trace records: ZRAS_DP_ENTRY or ZRAS_DP_EXIT
  std::vector<std::string> items;  // each data item's bytes
};

// Error records since the last clear.
std::vector<ZavRecord>& zavErrorRecords();
// Trace records since the last clear.
std::vector<ZavRecord>& zavTraceRecords();
void zavClearRecords();
// True when some error record's items contain `text`.
bool zavLogged(const std::string& text);
