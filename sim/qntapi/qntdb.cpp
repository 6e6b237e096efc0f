// qntdb.cpp - the database model's JSON form and file access.
#include "qntdb.h"

#include <bit>
#include <cerrno>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "platform/file_io.h"
#include "platform/read_file.h"
#include "platform/replace_file.h"
#include "platform/syscalls.h"
#include "qntapi.h"

namespace qnt {
namespace {

using json = nlohmann::json;
using zav::platform::Result;
using zav::platform::Status;

// The failure switch names that a database or a document may carry. switches() refuses any other
// name, so a misspelt switch fails the load instead of being ignored.
const std::set<std::string> kDocSwitches = {"info", "open", "scan", "close"};
const std::set<std::string> kDbSwitches = {"open", "build", "search", "close"};

// Puts the type in front of the payload, low byte first on any host, so QNT_TYPE_TEXT gives the
// bytes 01 00 before the characters.
std::string withType(uint16_t type, std::string_view payload) {
  std::string v;
  v.push_back(static_cast<char>(type & 0xff));
  v.push_back(static_cast<char>(type >> 8));
  v.append(payload);
  return v;
}

// Writes two lower-case digits per byte, high nibble first. fromHex reads this form back and also
// accepts upper case.
std::string toHex(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// Returns -1 for any character that is not a hex digit, so fromHex can reject the whole value.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Structure errors are thrown inside the parser and become one Status.
struct BadDatabase {
  std::string what;
};

// Thrown from any depth of the parse and caught only in fromJson, which turns its text into an
// EINVAL status. The parse functions therefore need no error returns.
[[noreturn]] void bad(std::string what) { throw BadDatabase{std::move(what)}; }

// An odd length or any non-hex character fails the whole database rather than truncating the
// value. An empty string gives an empty value.
std::string fromHex(const std::string& hex) {
  if (hex.size() % 2 != 0) bad("value of odd hex length");
  std::string out;
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    int hi = hexDigit(hex[i]), lo = hexDigit(hex[i + 1]);
    if (hi < 0 || lo < 0) bad("value is not hex");
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return out;
}

// A missing key gives `fallback`. A present key must hold a non-negative integer no larger than
// `max`, so negatives, fractions, text and booleans fail instead of being converted. Each caller
// passes its field's range as `max`, so the narrowing casts lose nothing.
uint64_t unsignedField(const json& obj, const char* key, uint64_t fallback, uint64_t max) {
  auto it = obj.find(key);
  if (it == obj.end()) return fallback;
  if (!it->is_number_unsigned() || it->get<uint64_t>() > max)
    bad(std::string("\"") + key + "\" must be a whole number up to " + std::to_string(max));
  return it->get<uint64_t>();
}

// A missing key gives an empty list. Anything other than a list of strings fails the load.
std::vector<std::string> stringList(const json& obj, const char* key) {
  std::vector<std::string> out;
  auto it = obj.find(key);
  if (it == obj.end()) return out;
  if (!it->is_array()) bad(std::string("\"") + key + "\" must be a list");
  for (const auto& e : *it) {
    if (!e.is_string()) bad(std::string("\"") + key + "\" must list texts");
    out.push_back(e.get<std::string>());
  }
  return out;
}

// A switch named twice collapses to one entry of the set.
std::set<std::string> switches(const json& obj, const std::set<std::string>& known) {
  std::set<std::string> out;
  for (auto& s : stringList(obj, "fail")) {
    if (!known.count(s)) bad("unknown failure switch \"" + s + "\"");
    out.insert(s);
  }
  return out;
}

// `name` and `value` are required and `flags` defaults to 0. The name is capped at 65535 bytes
// because the item callback receives its length as a 16-bit number.
Item parseItem(const json& j) {
  if (!j.is_object()) bad("an item must be an object");
  Item item;
  auto name = j.find("name");
  if (name == j.end() || !name->is_string()) bad("an item needs a \"name\" text");
  item.name = name->get<std::string>();
  if (item.name.size() > std::numeric_limits<uint16_t>::max()) bad("item name too long");
  item.flags = static_cast<uint16_t>(unsignedField(j, "flags", 0, 0xffff));
  auto value = j.find("value");
  if (value == j.end() || !value->is_string()) bad("an item needs a \"value\" in hex");
  item.value = fromHex(value->get<std::string>());
  return item;
}

Document parseDocument(const json& j) {
  if (!j.is_object()) bad("a document must be an object");
  Document doc;
  // Presence is checked on its own because unsignedField would otherwise quietly supply the
  // fallback 0.
  if (!j.contains("id")) bad("a document needs an \"id\"");
  doc.id = static_cast<uint32_t>(unsignedField(j, "id", 0, 0xffffffff));
  // An absent class gives 1, the same as the Document default.
  doc.class_bits = static_cast<uint16_t>(unsignedField(j, "class", 1, 0xffff));
  doc.views = stringList(j, "views");
  doc.fail = switches(j, kDocSwitches);
  auto items = j.find("items");
  if (items != j.end()) {
    if (!items->is_array()) bad("\"items\" must be a list");
    for (const auto& i : *items) doc.items.push_back(parseItem(i));
  }
  return doc;
}

Database parseDatabase(const json& j) {
  if (!j.is_object()) bad("a database must be an object");
  Database db;
  // Whether the key is present decides has_build. A file without "build" therefore reads back with
  // has_build false, although a default-constructed Database has it true.
  db.has_build = j.contains("build");
  db.build = static_cast<uint16_t>(unsignedField(j, "build", 0, 0xffff));
  for (auto& v : stringList(j, "views")) db.views.insert(v);
  db.fail = switches(j, kDbSwitches);
  auto docs = j.find("documents");
  if (docs != j.end()) {
    if (!docs->is_array()) bad("\"documents\" must be a list");
    // Identifiers must be unique across the file. A second document with id 7 fails the load with
    // "document id 7 twice".
    std::set<uint32_t> ids;
    for (const auto& d : *docs) {
      Document doc = parseDocument(d);
      if (!ids.insert(doc.id).second) bad("document id " + std::to_string(doc.id) + " twice");
      // Each document's view titles are merged into the database set. `views` then holds both the
      // declared titles and every title a document names.
      for (auto& v : doc.views) db.views.insert(v);
      db.documents.push_back(std::move(doc));
    }
  }
  return db;
}

// A std::set iterates in sorted order, so these lists are written sorted whatever order they were
// read in.
json listOf(const std::set<std::string>& s) { return json(std::vector<std::string>(s.begin(), s.end())); }

}  // namespace

std::string textValue(std::string_view text) { return withType(QNT_TYPE_TEXT, text); }

// The bits are shifted out low byte first, giving little-endian on any host. For example, 1.0 has
// bits 0x3ff0000000000000 and becomes 00 00 00 00 00 00 f0 3f after the two type bytes.
std::string numberValue(double number) {
  uint64_t bits = std::bit_cast<uint64_t>(number);
  std::string payload;
  for (int i = 0; i < 8; ++i) payload.push_back(static_cast<char>((bits >> (8 * i)) & 0xff));
  return withType(QNT_TYPE_NUMBER, payload);
}

std::string toJson(const Database& db) {
  json j = json::object();
  // Leaving the key out when has_build is false is what makes parseDatabase read has_build back as
  // false.
  if (db.has_build) j["build"] = db.build;
  if (!db.views.empty()) j["views"] = listOf(db.views);
  if (!db.fail.empty()) j["fail"] = listOf(db.fail);
  json docs = json::array();
  for (const auto& d : db.documents) {
    // `class` and `items` are always written. `views`, `fail` and `flags` are left out at their
    // defaults, which the parser fills back in.
    json jd = {{"id", d.id}, {"class", d.class_bits}};
    if (!d.views.empty()) jd["views"] = d.views;
    if (!d.fail.empty()) jd["fail"] = listOf(d.fail);
    json items = json::array();
    for (const auto& i : d.items) {
      json ji = {{"name", i.name}, {"value", toHex(i.value)}};
      if (i.flags) ji["flags"] = i.flags;
      items.push_back(std::move(ji));
    }
    jd["items"] = std::move(items);
    docs.push_back(std::move(jd));
  }
  j["documents"] = std::move(docs);
  // Names are arbitrary bytes: invalid UTF-8 is replaced, never thrown on.
  return j.dump(1, ' ', false, json::error_handler_t::replace) + "\n";
}

Result<Database> fromJson(std::string_view text) {
  // With exceptions off, a syntax error yields a discarded value instead of throwing, and that
  // value is checked just below.
  json j = json::parse(text, nullptr, false);
  if (j.is_discarded()) return Status::error(EINVAL, "not a database file: malformed JSON");
  try {
    return parseDatabase(j);
  } catch (const BadDatabase& e) {
    return Status::error(EINVAL, "not a database file: " + e.what);
  }
}

Result<Database> loadDatabase(const std::string& path) {
  // readFile enforces the size limit, and its failure status is passed on unchanged.
  auto text = zav::platform::readFile(path, kMaxDatabaseFile);
  if (!text.ok()) return text.status();
  auto db = fromJson(*text);
  // The error number is kept and the path is put in front of the message, so a caller can print
  // the message alone.
  if (!db.ok()) return Status::error(db.err(), path + ": " + db.status().message());
  return db;
}

Status saveDatabase(const std::string& path, const Database& db) {
  // A temporary of the platform's own naming (created exclusively, never
  // through a link planted beside the database), synced, renamed over.
  return zav::platform::replaceFile(path, toJson(db), 0644);
}

}  // namespace qnt
