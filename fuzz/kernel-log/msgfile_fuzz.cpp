// Message-file contents: parsed, and every text formatted as the pop-up
// would, without values.
#include <cstdint>
#include <string>
#include <string_view>

#include "trace/kernel/zavg_message_file.h"
#include "trace/kernel/zavgsprt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view content(reinterpret_cast<const char*>(data), size);
  for (const auto& [number, text] : zavg::parseMessageFile(content)) {
    (void)number;
    if (text.size() < 2 || text.compare(text.size() - 2, 2, "\r\n") != 0) {
      if (!text.empty()) __builtin_trap();  // every line ends with CR LF
    }
    zavg::ListInsertSource none({});
    char out[100];
    zavg::formatMessage(out, sizeof out, text.c_str(), none);
    zavg::countPlaceholders(text);
  }
  return 0;
}
