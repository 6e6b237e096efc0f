// qntdesc.cpp - reads and writes the line-based database description.
#include "qntdesc.h"

#include <bit>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "qntapi.h"

namespace qnt {
namespace {

using zav::platform::Result;
using zav::platform::Status;

// Carries the text of the first fault found on a line. parseDescription catches it and puts the
// line number in front.
struct LineError {
  std::string what;
};

[[noreturn]] void fail(std::string what) { throw LineError{std::move(what)}; }

// Splits one line into words; a word in double quotes may hold blanks, \" and \\.
// `rest` receives, for each word, where the text after it begins.
std::vector<std::string> words(std::string_view line, std::vector<size_t>& rest) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) break;
    std::string w;
    // A quoted word ends at the next unescaped quote, and a backslash takes the following
    // character literally, so "a\"b" gives a"b. A pair of empty quotes gives an empty word, which
    // a bare word can never be.
    if (line[i] == '"') {
      ++i;
      bool closed = false;
      while (i < line.size()) {
        char c = line[i++];
        if (c == '"') { closed = true; break; }
        if (c == '\\' && i < line.size()) c = line[i++];
        w.push_back(c);
      }
      if (!closed) fail("unterminated quoted text");
    } else {
      while (i < line.size() && line[i] != ' ' && line[i] != '\t') w.push_back(line[i++]);
    }
    out.push_back(std::move(w));
    // rest[k] is the offset just past word k, including its closing quote. parseItem uses it to
    // take a text value from the line as written.
    rest.push_back(i);
  }
  return out;
}

// Base 0 lets strtoul read 0x hex and leading-zero octal as well as decimal, so "0x10" and "020"
// both give 16. The minus test is needed because strtoul accepts "-1" and wraps it to the largest
// value. errno catches overflow, and *end catches trailing characters.
unsigned long number(const std::string& w, unsigned long max, const char* what) {
  char* end = nullptr;
  errno = 0;
  unsigned long v = std::strtoul(w.c_str(), &end, 0);
  if (w.empty() || *end != '\0' || errno != 0 || v > max || w[0] == '-')
    fail(std::string("bad ") + what + " \"" + w + "\"");
  return v;
}

// Each pair is read by strtol in base 16. The isxdigit test on the first character refuses a sign
// or a blank, which strtol would otherwise accept, and *end refuses a bad second character.
std::string rawValue(const std::string& hex) {
  if (hex.size() % 2 != 0) fail("raw value of odd length");
  std::string out;
  for (size_t i = 0; i < hex.size(); i += 2) {
    char* end = nullptr;
    std::string byte = hex.substr(i, 2);
    long v = std::strtol(byte.c_str(), &end, 16);
    if (*end != '\0' || !std::isxdigit(static_cast<unsigned char>(byte[0]))) fail("raw value is not hex");
    out.push_back(static_cast<char>(v));
  }
  return out;
}

// "item NAME [flags N] TYPE VALUE"
Item parseItem(std::string_view line, const std::vector<std::string>& w, const std::vector<size_t>& rest) {
  if (w.size() < 3) fail("an item needs a name, a type and a value");
  Item item;
  item.name = w[1];
  size_t k = 2;
  // "flags" is taken as a keyword only when a value follows it. Otherwise it falls through and is
  // rejected as an unknown type.
  if (w[k] == "flags" && w.size() > k + 1) {
    item.flags = static_cast<uint16_t>(number(w[k + 1], 0xffff, "item flags"));
    k += 2;
  }
  if (k >= w.size()) fail("an item needs a type");
  const std::string& type = w[k];
  if (type == "text") {
    // One quoted word, or the rest of the line as it stands (blanks at its end dropped).
    std::string_view tail = line.substr(rest[k]);
    size_t b = tail.find_first_not_of(" \t");
    tail = b == std::string_view::npos ? std::string_view() : tail.substr(b);
    // Quoting is judged from the raw line, because word splitting has already removed the quotes.
    // So item t text "a b" gives a b, while unquoted text keeps inner runs of blanks exactly as
    // written.
    if (!tail.empty() && tail[0] == '"') {
      if (w.size() != k + 2) fail("text after the quoted value");
      item.value = textValue(w[k + 1]);
    } else {
      // Trailing blanks are trimmed. A tail that is all blanks gives empty text.
      size_t e = tail.find_last_not_of(" \t\r");
      item.value = textValue(e == std::string_view::npos ? std::string_view() : tail.substr(0, e + 1));
    }
  } else if (type == "number" || type == "raw") {
    if (w.size() != k + 2) fail("a " + type + " item takes one value");
    if (type == "raw") {
      item.value = rawValue(w[k + 1]);
    } else {
      char* end = nullptr;
      double d = std::strtod(w[k + 1].c_str(), &end);
      // strtod also reads exponent forms such as 1e3. The empty and trailing-character checks
      // refuse partial numbers such as 1.5x.
      if (w[k + 1].empty() || *end != '\0') fail("bad number \"" + w[k + 1] + "\"");
      item.value = numberValue(d);
    }
  } else {
    fail("unknown item type \"" + type + "\" (text, number or raw)");
  }
  return item;
}

// "document ID [class N] [view TITLE]..."
Document parseDocument(const std::vector<std::string>& w, Database& db) {
  if (w.size() < 2) fail("a document needs an identifier");
  Document doc;
  doc.id = static_cast<uint32_t>(number(w[1], 0xffffffff, "document identifier"));
  // Attributes come in keyword-value pairs, so a trailing keyword without a value fails. view may
  // repeat, and a repeated class keeps the last value.
  for (size_t k = 2; k < w.size(); k += 2) {
    if (k + 1 >= w.size()) fail("\"" + w[k] + "\" needs a value");
    if (w[k] == "class") {
      doc.class_bits = static_cast<uint16_t>(number(w[k + 1], 0xffff, "class"));
    } else if (w[k] == "view") {
      doc.views.push_back(w[k + 1]);
      // Adding the title to the database set as well is the same merge the JSON reader performs.
      db.views.insert(w[k + 1]);
    } else {
      fail("unknown document attribute \"" + w[k] + "\"");
    }
  }
  // Duplicate identifiers are found by scanning the documents read so far, before this one is
  // appended.
  for (const auto& d : db.documents)
    if (d.id == doc.id) fail("document " + w[1] + " twice");
  return doc;
}

void parseSwitches(const std::vector<std::string>& w, std::set<std::string>& into,
                   const std::set<std::string>& known) {
  for (size_t k = 1; k < w.size(); ++k) {
    if (!known.count(w[k])) fail("unknown failure switch \"" + w[k] + "\"");
    into.insert(w[k]);
  }
}

void parseLine(std::string_view line, Database& db, bool& in_document) {
  std::vector<size_t> rest;
  auto w = words(line, rest);
  // A line whose first word begins with # is a comment. A # later in a line is ordinary text.
  if (w.empty() || w[0][0] == '#') return;
  const std::string& kw = w[0];
  if (kw == "build") {
    if (w.size() != 2) fail("build takes one number, or none");
    // "build none" clears has_build. With no build line at all, the Database default stays:
    // has_build true and build 0.
    db.has_build = w[1] != "none";
    db.build = db.has_build ? static_cast<uint16_t>(number(w[1], 0xffff, "build number")) : 0;
  } else if (kw == "view") {
    if (w.size() != 2) fail("view takes one title");
    db.views.insert(w[1]);
  } else if (kw == "document") {
    db.documents.push_back(parseDocument(w, db));
    // From here on every fail and item line belongs to the latest document. Database switches must
    // therefore come before the first document line.
    in_document = true;
  } else if (kw == "fail") {
    if (in_document)
      parseSwitches(w, db.documents.back().fail, {"info", "open", "scan", "close"});
    else
      parseSwitches(w, db.fail, {"open", "build", "search", "close"});
  } else if (kw == "item") {
    if (!in_document) fail("an item before any document");
    db.documents.back().items.push_back(parseItem(line, w, rest));
  } else {
    fail("unknown keyword \"" + kw + "\"");
  }
}

// Only the quote and the backslash are escaped, the two characters words() treats specially inside
// quotes.
std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

// A word is written bare when it reads back unchanged.
std::string word(std::string_view s) {
  // Some words are quoted because a bare form would not read back the same. An empty word would
  // vanish, and a leading quote or # would start quoting or a comment. A blank or control
  // character would split the word.
  bool plain = !s.empty() && s[0] != '"' && s[0] != '#';
  for (char c : s) plain = plain && c > ' ' && c != 0x7f;
  return plain ? std::string(s) : quoted(s);
}

std::string hex(std::string_view bytes) {
  std::string out;
  char b[3];
  for (unsigned char c : bytes) {
    std::snprintf(b, sizeof b, "%02x", c);
    out += b;
  }
  return out;
}

// A value shorter than two bytes gets type 0, which forces the raw form.
std::string describeValue(const std::string& v) {
  uint16_t type = v.size() >= 2 ? static_cast<uint16_t>(static_cast<unsigned char>(v[0]) |
                                                        static_cast<unsigned char>(v[1]) << 8)
                                : 0;
  std::string_view payload = v.size() >= 2 ? std::string_view(v).substr(2) : std::string_view();
  bool printable = true;
  // Line breaks and other control bytes make the payload unprintable, because a text value must
  // stay on one description line. Such text is written raw instead.
  for (char c : payload) printable = printable && c >= ' ' && c != 0x7f;
  if (type == QNT_TYPE_TEXT && v.size() >= 2 && printable) return "text " + quoted(payload);
  if (type == QNT_TYPE_NUMBER && payload.size() == 8) {
    uint64_t bits = 0;
    for (int i = 7; i >= 0; --i) bits = bits << 8 | static_cast<unsigned char>(payload[i]);
    double d = std::bit_cast<double>(bits);
    char buf[40];
    // %.17g gives enough digits for any finite double to read back exactly. The comparison
    // re-encodes the printed number, and any value whose bytes would differ, such as an infinity
    // or a NaN, falls back to raw.
    std::snprintf(buf, sizeof buf, "%.17g", d);
    if (std::isfinite(d) && numberValue(std::strtod(buf, nullptr)) == v) return std::string("number ") + buf;
  }
  // The raw form includes the type bytes, so unknown types and damaged items shorter than two
  // bytes keep their exact bytes.
  return "raw " + hex(v);
}

}  // namespace

Result<Database> parseDescription(std::string_view text) {
  Database db;
  bool in_document = false;
  size_t line_no = 0;
  // The last line need not end in a newline. An empty text gives a database with no documents and
  // build 0.
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    ++line_no;
    // One trailing CR is dropped, so CRLF files parse like LF files.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    try {
      parseLine(line, db, in_document);
    } catch (const LineError& e) {
      return Status::error(EINVAL, "line " + std::to_string(line_no) + ": " + e.what);
    }
  }
  return db;
}

std::string describe(const Database& db) {
  // Database switches are written before the first document line because, on reading, a fail line
  // after a document line attaches to that document.
  std::string out = db.has_build ? "build " + std::to_string(db.build) + "\n" : "build none\n";
  for (const auto& v : db.views) out += "view " + word(v) + "\n";
  if (!db.fail.empty()) {
    out += "fail";
    for (const auto& f : db.fail) out += " " + f;
    out += "\n";
  }
  for (const auto& d : db.documents) {
    char id[16];
    // Identifiers are written as 0x and eight hex digits, which number() reads back through base
    // 0. For example, id 26 becomes 0x0000001a.
    std::snprintf(id, sizeof id, "0x%08x", d.id);
    out += std::string("\ndocument ") + id + " class " + std::to_string(d.class_bits);
    for (const auto& v : d.views) out += " view " + word(v);
    out += "\n";
    if (!d.fail.empty()) {
      out += "fail";
      for (const auto& f : d.fail) out += " " + f;
      out += "\n";
    }
    for (const auto& i : d.items) {
      out += "item " + word(i.name);
      if (i.flags) out += " flags " + std::to_string(i.flags);
      out += " " + describeValue(i.value) + "\n";
    }
  }
  return out;
}

}  // namespace qnt
