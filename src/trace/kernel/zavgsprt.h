// zavgsprt.h - the kernel's positional message formatter (ZAVGSPRINTF).
//
// A placeholder is "%", a position digit, then a type (S, D, U, X, LD, LX,
// any case); unpositioned %s, %d and %u are taken first. Passes run by
// position digit, so the inserts of a message may appear in any order in its
// text, and characters inserted from strings are never parsed again.
//
// The core takes its values from an InsertSource, so the kernel's own calls
// can pass a counted list: a placeholder without a value then inserts nothing
// instead of reading past the caller's arguments. Nothing here holds state
// between calls; every call works on buffers of its own.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

namespace zavg {

// Where the formatter takes its values from, one at a time, in the order of
// the passes. A string value may be null (or unreadable): nothing is inserted.
class InsertSource {
 public:
  virtual ~InsertSource() = default;
  virtual const char* nextString() = 0;
  virtual int32_t nextSigned() = 0;
  virtual uint32_t nextUnsigned() = 0;
};

// Values from a C variable-argument list (the exported entry points).
// Does not own or end the list; REQUIRES the list to hold a value for every
// placeholder the text asks for (the C calling convention cannot tell).
class VaInsertSource final : public InsertSource {
 public:
  explicit VaInsertSource(va_list args);
  ~VaInsertSource() override;
  const char* nextString() override;
  int32_t nextSigned() override;
  uint32_t nextUnsigned() override;

 private:
  va_list args_;
};

// Values from a counted list; a placeholder beyond its end takes nothing
// (an empty string, or 0 for numbers) and is marked as consumed.
struct Insert {
  enum Kind { kString, kNumber } kind;
  const char* text;
  uint32_t number;
  static Insert str(const char* s) { return {kString, s, 0}; }
  static Insert num(uint32_t n) { return {kNumber, nullptr, n}; }
};

class ListInsertSource final : public InsertSource {
 public:
  explicit ListInsertSource(std::vector<Insert> inserts) : inserts_(std::move(inserts)) {}
  const char* nextString() override;
  int32_t nextSigned() override;
  uint32_t nextUnsigned() override;

 private:
  const Insert* next();
  std::vector<Insert> inserts_;
  size_t index_ = 0;
};

// Formats `format` with `values` into `out`, writing at most `out_length`
// bytes including the terminating NUL (nothing at all when 0). `out` may be
// the same buffer as `format`.
void formatMessage(char* out, uint32_t out_length, const char* format, InsertSource& values);

// The placeholders `format` would consume values for, counted as the
// formatter sees them (used to check message texts against their callers).
size_t countPlaceholders(const std::string& format);

}  // namespace zavg
