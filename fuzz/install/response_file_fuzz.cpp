// Any response file, with includes naming the input's own pieces: reading
// ends (cycles and depth are bounded) and problems have known numbers.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "install/response_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The input is split at NUL bytes into files "0", "1", ...
  std::map<std::string, std::string> files;
  std::string all(reinterpret_cast<const char*>(data), size);
  size_t start = 0;
  for (int i = 0; start <= all.size() && i < 16; ++i) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    files[std::to_string(i)] = all.substr(start, end - start);
    start = end + 1;
  }
  int problems = 0;
  auto r = zav::install::ResponseFile::read(
      "0",
      [&](const std::string& p) {
        auto it = files.find(p);
        if (it == files.end()) return zav::install::ResponseText::notOpened();
        return zav::install::ResponseText{zav::install::ResponseText::Failure::kNone, it->second};
      },
      [](const std::string& name, const std::string&) { return name; },
      [&](int n, const std::string&) {
        if (n < 1 || n > 9) std::abort();
        if (++problems > 100000) std::abort();
      });
  if (!r) std::abort();  // "0" always exists
  (void)r->selectedKeywords();
  (void)r->changeConfig();
  return 0;
}
