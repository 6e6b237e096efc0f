// The positional formatter behind ZAVGSPRINTF[V] and message substitution.
//
// Each pass rebuilds the text from the previous pass's output. Characters that
// came from string inserts carry a mark and are copied untouched in later
// passes, so a "%" inside an inserted string is never taken for a placeholder.
#include "trace/kernel/zavgsprt.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>

#include "trace/kernel/zavgras.h"

namespace zavg {

VaInsertSource::VaInsertSource(va_list args) { va_copy(args_, args); }
VaInsertSource::~VaInsertSource() { va_end(args_); }
const char* VaInsertSource::nextString() { return va_arg(args_, const char*); }
int32_t VaInsertSource::nextSigned() { return va_arg(args_, int32_t); }
uint32_t VaInsertSource::nextUnsigned() { return va_arg(args_, uint32_t); }

const Insert* ListInsertSource::next() {
  return index_ < inserts_.size() ? &inserts_[index_++] : nullptr;
}
const char* ListInsertSource::nextString() {
  const Insert* v = next();
  return v != nullptr && v->kind == Insert::kString ? v->text : nullptr;
}
int32_t ListInsertSource::nextSigned() { return static_cast<int32_t>(nextUnsigned()); }
uint32_t ListInsertSource::nextUnsigned() {
  const Insert* v = next();
  return v != nullptr && v->kind == Insert::kNumber ? v->number : 0;
}

namespace {

enum class Type { kString, kSigned, kUnsigned, kHex };

struct Placeholder {
  Type type;
  size_t length;  // characters of the text it replaces
};

bool isPosition(char c) { return c >= '0' && c <= '9'; }

// The type letters after a position character, or nothing when they are not a
// known type. `t` points at the first letter (NUL-terminated text).
bool typedAfter(const char* t, Placeholder& p) {
  switch (std::toupper(static_cast<unsigned char>(t[0]))) {
    case 'S': p = {Type::kString, 3}; return true;
    case 'D': p = {Type::kSigned, 3}; return true;
    case 'U': p = {Type::kUnsigned, 3}; return true;
    case 'X': p = {Type::kHex, 3}; return true;
    case 'L': {
      char n = static_cast<char>(std::toupper(static_cast<unsigned char>(t[1])));
      if (n == 'D') { p = {Type::kSigned, 4}; return true; }
      if (n == 'X') { p = {Type::kHex, 4}; return true; }
      return false;
    }
    default: return false;
  }
}

// The placeholder of pass `pass` that starts at text[i] (a '%'), if any.
bool placeholderAt(const std::string& text, size_t i, char pass, Placeholder& p) {
  const char c = text.c_str()[i + 1];
  if (pass == '0') {
    switch (c) {
      case 's': case 'S': p = {Type::kString, 2}; return true;
      case 'd': case 'D': p = {Type::kSigned, 2}; return true;
      case 'u': case 'U': p = {Type::kUnsigned, 2}; return true;
      default: break;
    }
  }
  if (c != pass) return false;
  if (!typedAfter(text.c_str() + i + 2, p)) p = {Type::kString, 2};  // next char stays text
  return true;
}

// The highest position character of the typed placeholders of `text`.
char highestPass(const std::string& text) {
  char highest = '0';
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    Placeholder p;
    if (text[i] == '%' && isPosition(text[i + 1]) && typedAfter(text.c_str() + i + 2, p))
      highest = std::max(highest, text[i + 1]);
  }
  return highest;
}

// The readable characters of a caller's string, at most `cap` of them. Every
// page is checked before it is read, so a stray address ends the string
// instead of the process.
std::string_view readableString(const char* s, size_t cap) {
  if (s == nullptr || ZAVGCHKPOINTER(s, 1) == 0) return {};
  static const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  size_t n = 0;
  while (n < cap && s[n] != '\0') {
    ++n;
    uintptr_t a = reinterpret_cast<uintptr_t>(s + n);
    if (a % page == 0 && ZAVGCHKPOINTER(s + n, 1) == 0) break;
  }
  return {s, n};
}

std::string hexText(uint32_t v) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  do { out.insert(out.begin(), digits[v & 0xF]); v >>= 4; } while (v != 0);
  return out;
}

// Bytes of the UTF-8 character that starts with `lead` (1 for anything else).
size_t charLength(unsigned char lead) {
  if (lead >= 0xF0 && lead < 0xF8) return 4;
  if (lead >= 0xE0) return lead < 0xF0 ? 3 : 1;
  if (lead >= 0xC0) return 2;
  return 1;
}

struct Marked {
  std::string text;
  std::string marks;  // '\1' where the character came from a string insert
};

class Pass {
 public:
  Pass(const Marked& in, char pass, size_t limit, InsertSource& values)
      : in_(in), pass_(pass), limit_(limit), values_(values) {}

  Marked run() {
    size_t i = 0;
    while (i < in_.text.size() && out_.text.size() < limit_) {
      Placeholder p;
      bool ok;
      if (!in_.marks[i] && in_.text[i] == '%' && placeholderAt(in_.text, i, pass_, p)) {
        ok = insert(p);
        i += p.length;
      } else {
        ok = copyChar(i);
      }
      if (!ok) break;  // the rest of the text is dropped
    }
    return std::move(out_);
  }

 private:
  bool insert(const Placeholder& p) {
    std::string number;
    std::string_view value;
    switch (p.type) {
      case Type::kString: value = readableString(values_.nextString(), limit_); break;
      case Type::kSigned: number = std::to_string(values_.nextSigned()); value = number; break;
      case Type::kUnsigned: number = std::to_string(values_.nextUnsigned()); value = number; break;
      case Type::kHex: number = hexText(values_.nextUnsigned()); value = number; break;
    }
    if (out_.text.size() + value.size() >= limit_ && !value.empty()) return false;
    out_.text.append(value);
    out_.marks.append(value.size(), p.type == Type::kString ? '\1' : '\0');
    return true;
  }

  bool copyChar(size_t& i) {
    size_t n = std::min(charLength(static_cast<unsigned char>(in_.text[i])), in_.text.size() - i);
    if (out_.text.size() + n > limit_) return false;
    out_.text.append(in_.text, i, n);
    out_.marks.append(in_.marks, i, n);
    i += n;
    return true;
  }

  const Marked& in_;
  const char pass_;
  const size_t limit_;  // characters the output may hold, without the NUL
  InsertSource& values_;
  Marked out_;
};

// A source that hands out empty values and counts what was asked for.
class CountingSource final : public InsertSource {
 public:
  const char* nextString() override { ++count; return ""; }
  int32_t nextSigned() override { ++count; return 0; }
  uint32_t nextUnsigned() override { ++count; return 0; }
  size_t count = 0;
};

}  // namespace

void formatMessage(char* out, uint32_t out_length, const char* format, InsertSource& values) {
  if (out == nullptr || out_length == 0) return;
  Marked text{format != nullptr ? format : "", {}};
  text.marks.assign(text.text.size(), '\0');
  const size_t limit = out_length - 1;
  const char highest = highestPass(text.text);
  for (char pass = '0'; pass <= highest; ++pass) text = Pass(text, pass, limit, values).run();
  // A cut format (no pass ran past the limit) still fits: copy at most limit.
  const size_t n = std::min(text.text.size(), limit);
  std::memcpy(out, text.text.data(), n);
  out[n] = '\0';
}

size_t countPlaceholders(const std::string& format) {
  CountingSource counter;
  std::vector<char> sink(format.size() + 2);
  formatMessage(sink.data(), static_cast<uint32_t>(sink.size()), format.c_str(), counter);
  return counter.count;
}

}  // namespace zavg

extern "C" {

ZAVG_EXPORT void ZAVGSPRINTFV(char* output_buf, uint32_t output_length, const char* format_buf,
                              va_list arg_list_in) {
  zavg::VaInsertSource values(arg_list_in);
  zavg::formatMessage(output_buf, output_length, format_buf, values);
}

ZAVG_EXPORT void ZAVGSPRINTF(char* output_buf, uint32_t output_length, const char* format_buf, ...) {
  va_list args;
  va_start(args, format_buf);
  ZAVGSPRINTFV(output_buf, output_length, format_buf, args);
  va_end(args);
}

}  // extern "C"
