// thrvalue.cpp - item value decoding and name shortening.
#include "thrvalue.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace zav::thrdump {

namespace {
// Bytes of the data type that lead every item value; the payload starts after them.
constexpr size_t kTypeSize = 2;
}

std::optional<std::string> textValue(const void* value, size_t length, size_t limit) {
  if (!value || length < kTypeSize) return std::nullopt;
  std::string_view payload(static_cast<const char*>(value) + kTypeSize, length - kTypeSize);
  // Without a NUL, find gives npos and the whole payload is kept before the limit applies.
  payload = payload.substr(0, payload.find('\0'));
  return std::string(payload.substr(0, limit));
}

std::optional<int32_t> numberValue(const void* value, size_t length) {
  // Only the first 8 payload bytes are read; any further bytes are ignored.
  if (!value || length < kTypeSize + 8) return std::nullopt;
  const auto* p = static_cast<const unsigned char*>(value) + kTypeSize;
  uint64_t bits = 0;
  // Builds the value from p[7] (most significant) down to p[0], so the result does not depend on
  // the host's byte order.
  for (int i = 7; i >= 0; --i) bits = bits << 8 | p[i];
  const double d = std::trunc(std::bit_cast<double>(bits));
  if (std::isnan(d)) return std::nullopt;
  // Clamped, not dropped: a configured monitor stays listed.
  if (d <= INT32_MIN) return INT32_MIN;
  if (d >= INT32_MAX) return INT32_MAX;
  return static_cast<int32_t>(d);
}

std::string shortName(std::string_view name) {
  if (name.substr(0, 3) == "CN=") name.remove_prefix(3);
  std::string out;
  size_t i = 0;
  while (i < name.size()) {
    char c = name[i++];
    out.push_back(c);
    if (c != '/') continue;
    // The search runs over the whole rest of the name, not just up to the next "/". So "A/B/O=C"
    // becomes "A/C": after the first "/", everything up to the "=" is skipped.
    size_t eq = name.find('=', i);
    if (eq != std::string_view::npos) i = eq + 1;
  }
  return out;
}

}  // namespace zav::thrdump
