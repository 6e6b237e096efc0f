// Formats of the positional formatter with counted values, into an output
// of a length chosen by the input; the output must stay within it.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "trace/kernel/zavgsprt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint32_t length = data[0];
  const std::string input(reinterpret_cast<const char*>(data + 2), size - 2);
  const std::string format = input.substr(0, input.find('\0'));
  std::vector<std::string> strings = {"", "x", "%1S%2D", std::string(300, 's')};
  std::vector<zavg::Insert> values;
  for (unsigned i = 0; i < (data[1] & 15u); ++i) {
    if (i % 2 == 0) values.push_back(zavg::Insert::str(strings[i % strings.size()].c_str()));
    else values.push_back(zavg::Insert::num(0x80000000u + i));
  }
  zavg::ListInsertSource source(values);
  std::vector<char> out(length + 16, '\x7f');
  zavg::formatMessage(out.data(), length, format.c_str(), source);
  for (size_t i = length; i < out.size(); ++i)
    if (out[i] != '\x7f') __builtin_trap();
  if (length > 0 && std::memchr(out.data(), '\0', length) == nullptr) __builtin_trap();
  return 0;
}
