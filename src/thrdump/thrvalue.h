// thrvalue.h - reading item values (a 2-byte data type, then the payload) and
// shortening hierarchical names. Every result stays within the given limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zav::thrdump {

constexpr size_t kValueLimit = 255;   // characters of any item value kept
constexpr size_t kMethodLimit = 79;   // characters of an event's method text
constexpr size_t kNameLimit = 199;    // characters of an event's name

// The payload as text, cut at its first NUL and to `limit` characters;
// nothing when the value is shorter than its data type.
std::optional<std::string> textValue(const void* value, size_t length, size_t limit = kValueLimit);

// The payload as an 8-byte little-endian double truncated towards zero and
// clamped to int32 (infinities included); nothing when the payload is
// shorter than 8 bytes or NaN.
std::optional<int32_t> numberValue(const void* value, size_t length);

// "CN=Ann Lee/OU=Sales/O=Acme" -> "Ann Lee/Sales/Acme": a leading "CN=" goes,
// and after each "/" everything up to and including the next "=". A "/" with
// no "=" after it keeps the rest of the name.
std::string shortName(std::string_view name);

}  // namespace zav::thrdump
