// Arbitrary bytes as product output: every record reader must stop at the end
// of the output, keep its fields within their widths, and never crash.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "share/zavgtrc.h"
#include "kvagent/zavhtmgr.h"

namespace {

template <std::size_t N>
void checkText(const char (&field)[N]) {
  if (strnlen(field, N) >= N) __builtin_trap();  // a field lost its terminator
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zavSetDiagnostics(false);
  if (size == 0) return 0;
  // The first byte picks the record kind and the chunk size of the source.
  const uint8_t mode = data[0];
  std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  ZAV_KVCLIstream s(std::make_unique<ZAV_StringSource>(text, (mode >> 2) % 8));
  switch (mode & 3) {
    case 0:
      while (auto g = s.readGroup()) {
        checkText(g->name);
        if (g->keywordCount < 0 || g->keywordCount > 8) __builtin_trap();
      }
      break;
    case 1: {
      // Through the inventory: records merge into systems by identity.
      ZAV_KorvalentManager m(ZAV_KorvalentManager::Detect::later);
      std::vector<uint32_t> tags;
      while (auto r = s.readSystem(&tags)) {
        checkText(r->systemName);
        checkText(r->address);
        checkText(r->osName);
        if (r->systemName[0] == '\0') __builtin_trap();  // dropped records never come back
        m.addSystem(std::move(r));
      }
      break;
    }
    case 2:
      while (auto p = s.readProcess()) checkText(p->processName);
      break;
    default:
      while (s.readMonitorID() != -1) {
      }
      while (auto mon = s.readMonitor()) checkText(mon->monitorName);
      break;
  }
  return 0;
}
