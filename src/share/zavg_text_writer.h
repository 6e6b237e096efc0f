// zavg_text_writer.h - ZAV_TextWriter composes a text into a fixed-width field
// piece by piece (texts, decimal numbers, hexadecimal digits) without printf.
//
// The field ends up as snprintf would leave it for the same pieces: cut at
// size - 1 characters and always ending in a zero, and length() is the length
// of the whole text, so a caller can tell it was cut. The writer only points
// at the field, which the caller owns. A piece may not overlap the field.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstring>
#include <string_view>

class ZAV_TextWriter {
 public:
  // REQUIRES: size >= 1. The field starts empty.
  ZAV_TextWriter(char* field, std::size_t size) : field(field), room(size - 1) { field[0] = '\0'; }
  template <std::size_t N>
  explicit ZAV_TextWriter(char (&field)[N]) : ZAV_TextWriter(field, N) {}

  // A text ("%s"); null appends nothing.
  ZAV_TextWriter& text(const char* s) { return s != nullptr ? text(std::string_view(s)) : *this; }
  // At most `max` characters of a text ("%.*s").
  ZAV_TextWriter& text(const char* s, std::size_t max) {
    return s != nullptr ? text(std::string_view(s, strnlen(s, max))) : *this;
  }
  ZAV_TextWriter& text(std::string_view s) {
    put(s.data(), s.size());
    return *this;
  }
  ZAV_TextWriter& ch(char c) { return text(std::string_view(&c, 1)); }

  // A signed decimal number ("%d", "%ld").
  ZAV_TextWriter& decimal(long long value) {
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    put(digits, static_cast<std::size_t>(end - digits));
    return *this;
  }
  // Upper-case hexadecimal digits, at least `width` of them with leading
  // zeros ("%X", "%02X", "%08X"); more when the value needs them.
  ZAV_TextWriter& hex(unsigned long long value, int width = 1) { return hexDigits(value, width, true); }
  // Lower-case hexadecimal digits ("%x").
  ZAV_TextWriter& lowerHex(unsigned long long value) { return hexDigits(value, 1, false); }

  // The length of the whole text, cut or not.
  std::size_t length() const { return total; }
  // True when the text did not fit the field.
  bool cut() const { return total > room; }

 private:
  ZAV_TextWriter& hexDigits(unsigned long long value, int width, bool upper) {
    const char* digitsOf = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char digits[32];
    char* begin = digits + sizeof digits;
    do {
      *--begin = digitsOf[value & 0xF];
      value >>= 4;
    } while (value != 0);
    // Zeros go in front of the digits (the widest in use is 8).
    while (digits + sizeof digits - begin < width && begin > digits) *--begin = '0';
    put(begin, static_cast<std::size_t>(digits + sizeof digits - begin));
    return *this;
  }

  void put(const char* data, std::size_t n) {
    std::size_t used = total < room ? total : room;
    std::size_t copy = n < room - used ? n : room - used;
    if (copy > 0) std::memcpy(field + used, data, copy);
    field[used + copy] = '\0';
    total += n;
  }

  char* field;
  std::size_t room;  // characters the field holds before its zero
  std::size_t total = 0;
};
