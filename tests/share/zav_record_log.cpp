/*
 * Records every kernel error and trace call made during a test into two process-wide vectors. The
 * accessors expose these vectors, zavClearRecords empties both, and zavLogged searches only the
 * error items by substring. Both entry points pass their variadic tail to collect and then fill in
 * the codes and level the call carries. The flush entry point echoes each stored error item to
 * standard error, one per line, in the order recorded.
 */
#include "zav_record_log.h"

#include <cstdarg>
#include <cstdio>

#include "trace/kernel/zavgras.h"

namespace {

std::vector<ZavRecord> errors;
std::vector<ZavRecord> traces;

// Each of the count data items arrives as a pointer followed by a 32-bit length. A null pointer
// gives an empty item and a null module gives an empty name. The caller brackets this call with
// va_start and va_end.
ZavRecord collect(const char* module, ZRAS_DC count, va_list args) {
  ZavRecord record;
  record.module = module != nullptr ? module : "";
  for (ZRAS_DC i = 0; i < count; ++i) {
    const char* address = va_arg(args, const char*);
    uint32_t length = va_arg(args, uint32_t);
    record.items.emplace_back(address != nullptr ? std::string(address, length) : std::string());
  }
  return record;
}

}  // namespace

std::vector<ZavRecord>& zavErrorRecords() { return errors; }
std::vector<ZavRecord>& zavTraceRecords() { return traces; }

void zavClearRecords() {
  errors.clear();
  traces.clear();
}

bool zavLogged(const std::string& text) {
  for (const ZavRecord& record : errors) {
    for (const std::string& item : record.items) {
      if (item.find(text) != std::string::npos) return true;
    }
  }
  return false;
}

extern "C" void ZAVGLOGERROR(const char* module, uint16_t major, uint16_t minor, ZRAS_DP, ZRAS_LEVEL level,
                             ZRAS_DC count, ...) {
  va_list args;
  va_start(args, count);
  ZavRecord record = collect(module, count, args);
  va_end(args);
  record.major = major;
  record.minor = minor;
  record.level = level;
  errors.push_back(std::move(record));
}

extern "C" void ZAVGTRACE(const char* module, ZRAS_DP, ZRAS_DP_TYPE type, ZRAS_LEVEL level, ZRAS_DC count, ...) {
  va_list args;
  va_start(args, count);
  ZavRecord record = collect(module, count, args);
  va_end(args);
  record.kind = type;
  record.level = level;
  traces.push_back(std::move(record));
}

// The agent flushes the trace right before it ends the program; the recorded
// error texts then go to standard error so that death tests can match them.
extern "C" void ZAVGFLUSHTRACE(void) {
  for (const ZavRecord& record : errors) {
    for (const std::string& item : record.items) std::fprintf(stderr, "%s\n", item.c_str());
  }
}
