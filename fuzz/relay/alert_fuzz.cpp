// The host's readers of what the workstation sends: alert datagrams (verb
// control block + NMVT) and RUNCMD response lines. Whatever arrives, they
// decode or refuse; they never read outside the input. The NMVT builder is
// fed the same bytes as an alert text and must stay inside its area.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "hostproto.h"
#include "comm/zavganmv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zavhost::DecodedAlert alert;
  std::string error;
  if (zavhost::decodeAlert(data, size, &alert, &error) && alert.text.empty()) std::abort();

  zavhost::ResponseAssembler assembler;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    assembler.addLine(text.substr(start, end - start));
    start = end + 1;
  }
  assembler.finish();
  for (const std::string& buffer : assembler.buffers()) {
    if (buffer.size() < 20) std::abort();
  }

  const std::string asText(text.substr(0, text.find('\0')));
  ZAV_NMVT nmvt(512);
  nmvt.loadHeader(0);
  nmvt.load31SV(asText.c_str());
  nmvt.load05SV(7, static_cast<unsigned short>(asText.size() % 9), 0x05, 0x10, 0x80);
  nmvt.load10SF(asText.c_str(), 0x40);
  nmvt.load11SF(asText.c_str(), 0x43);
  nmvt.loadDateTime();
  nmvt.loadPSID();
  const int length = nmvt.finishnmvt(0);
  if (nmvt.length() > nmvt.size() || (length >= 0 && length + 8 != nmvt.length())) std::abort();
  return 0;
}
