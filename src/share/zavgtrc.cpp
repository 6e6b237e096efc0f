// The agent's registration handle and the record helpers.
#include "share/zavgtrc.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

ZRAS_VALUES_HANDLE my_ras_handle = nullptr;

namespace {

constexpr size_t kMaxItems = 8;

// Off unless ZAV_DIAGNOSTICS is set to something other than "0": the lines
// are for a developer watching, and would otherwise fill a service's journal.
bool diagnosticsFromEnvironment() {
  const char* value = std::getenv("ZAV_DIAGNOSTICS");
  return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
}
bool diagnosticsOn = diagnosticsFromEnvironment();

struct ItemArray {
  const void* a[kMaxItems] = {};
  uint32_t n[kMaxItems] = {};
  ZRAS_DC count = 0;
};

ItemArray spread(std::initializer_list<ZAV_TraceItem> items) {
  ItemArray out;
  for (const ZAV_TraceItem& item : items) {
    if (out.count == kMaxItems) break;
    out.a[out.count] = item.address();
    out.n[out.count] = item.length();
    ++out.count;
  }
  return out;
}

}  // namespace

std::string zavRasOptions(const char* application) {
  std::string options = std::string("-TRC_SIZE 4000 -APP ") + application + " ";
  if (const char* extra = std::getenv("KAZKV_TRACE")) options += extra;
  if (options.size() > 511) options.resize(511);
  return options;
}

// The kernel reads exactly `count` pairs; unused trailing pairs are harmless.
void zavTraceRecord(const char* module, ZRAS_DP detectPoint, ZRAS_DP_TYPE type, ZRAS_LEVEL level,
                    std::initializer_list<ZAV_TraceItem> items) {
  ItemArray i = spread(items);
  ZAVGTRACE(module, detectPoint, type, level, i.count, i.a[0], i.n[0], i.a[1], i.n[1], i.a[2], i.n[2],
            i.a[3], i.n[3], i.a[4], i.n[4], i.a[5], i.n[5], i.a[6], i.n[6], i.a[7], i.n[7]);
}

void zavLogError(const char* module, uint16_t major, uint16_t minor, ZRAS_DP detectPoint, ZRAS_LEVEL level,
                 std::initializer_list<ZAV_TraceItem> items) {
  ItemArray i = spread(items);
  ZAVGLOGERROR(module, major, minor, detectPoint, level, i.count, i.a[0], i.n[0], i.a[1], i.n[1], i.a[2],
               i.n[2], i.a[3], i.n[3], i.a[4], i.n[4], i.a[5], i.n[5], i.a[6], i.n[6], i.a[7], i.n[7]);
}

void zavSetDiagnostics(bool on) { diagnosticsOn = on; }
bool zavDiagnosticsOn() { return diagnosticsOn; }

// One message, one line: a line end is added where the text has none.
void zavDiag(const char* format, ...) {
  if (!diagnosticsOn) return;
  char line[1024];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (n < 0) return;
  const size_t length = std::strlen(line);
  std::fputs(line, stdout);
  if (length == 0 || line[length - 1] != '\n') std::fputc('\n', stdout);
}
