// Arbitrary text through the diagnostic dump and the strict reader. A text
// the reader accepts must survive being rebuilt with ZAV_Buffer: the same
// header values and the same fields (names and values without NULs).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "buffer/zavgb.h"
#include "buffer/zavgbqm.h"
#include "buffer/zavg_ptx_reader.h"
#include "share/zavgtrc.h"

namespace {

bool plain(const std::string& s) { return s.find('\0') == std::string::npos; }

void checkRebuild(const ZAV_PtxBuffer& parsed) {
  buffer_domains d;
  d.count = 1;
  zavCopyField(d.domainName[0], "D");
  d.sequenceNumber[0] = parsed.sequenceNumber == 0 ? 1 : parsed.sequenceNumber;
  ZAV_Buffer b(100, 4000, 1 << 21, &d);
  for (const ZAV_PtxField& f : parsed.fields) {
    if (!plain(f.name) || !plain(f.value) || !plain(f.type)) return;
    if (b.addField(f.name.c_str(), f.type.c_str(), f.value.c_str(), 0) != 0) std::abort();
  }
  const char* text = b.finishBuffer(static_cast<int>(parsed.protocolVersion), "D");
  if (text == nullptr) std::abort();
  ZAV_PtxBuffer again;
  std::string error;
  if (!ZAV_PtxReader::parse(std::string_view(text, b.queryOffset()), &again, &error)) std::abort();
  if (again.fields.size() != parsed.fields.size() || again.protocolVersion != parsed.protocolVersion) std::abort();
  for (size_t i = 0; i < again.fields.size(); ++i) {
    const ZAV_PtxField& x = again.fields[i];
    const ZAV_PtxField& y = parsed.fields[i];
    if (x.name != y.name || x.type != y.type || x.value != y.value) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FILE* sink = [] {
    zavSetDiagnostics(false);
    return std::fopen("/dev/null", "w");
  }();
  // The dump reads from a copy of exactly `size` bytes, so any overread shows.
  char* copy = static_cast<char*>(std::malloc(size ? size : 1));
  std::memcpy(copy, data, size);
  ZAV_BufferQueueManager::printBuffer(sink, copy, size);
  std::string_view text(copy, size);
  ZAV_PtxBuffer parsed;
  std::string error;
  size_t consumed = 0;
  ZAV_PtxReader::parsePrefix(text, &parsed, &consumed, &error);
  if (ZAV_PtxReader::parse(text, &parsed, &error)) {
    ZAV_BufferQueueManager m(-1, 26000);
    m.printBuffer(sink, zavAsBuffstruct(copy));
    checkRebuild(parsed);
  }
  std::free(copy);
  return 0;
}
