// qntdb.h - the database file of the groupware library stand-in: the model
// (database, documents, items) and its JSON form on disk. Shared by the
// library, the database writer tool and the tests. Plain values, no handles.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace qnt {

struct Item {
  std::string name;
  uint16_t flags = 0;
  std::string value;  // raw bytes: 2-byte type (little-endian) and payload
};

struct Document {
  uint32_t id = 0;
  uint16_t class_bits = 1;
  std::vector<std::string> views;  // titles of the views that show it
  std::set<std::string> fail;      // failure switches: info, open, scan, close
  std::vector<Item> items;
};

struct Database {
  bool has_build = true;
  uint16_t build = 0;
  std::set<std::string> views;  // declared views; every document's views too
  std::set<std::string> fail;   // failure switches: open, build, search, close
  std::vector<Document> documents;
};

// Files larger than this are refused, so a stray file cannot exhaust memory.
constexpr size_t kMaxDatabaseFile = 64u << 20;

// Item values of the two data types.
std::string textValue(std::string_view text);
std::string numberValue(double number);

// The JSON text of `db`, and back. Parsing checks the whole structure:
// identifiers unique, numbers in range, values even-length hex, switches known.
std::string toJson(const Database& db);
zav::platform::Result<Database> fromJson(std::string_view text);

// Reads or writes a database file. Only a regular file of at most
// kMaxDatabaseFile bytes is read. Writing goes through replaceFile (a
// temporary of its own, created exclusively, and a rename), so a reader
// never sees half a database and a link planted beside it is not followed.
zav::platform::Result<Database> loadDatabase(const std::string& path);
zav::platform::Status saveDatabase(const std::string& path, const Database& db);

}  // namespace qnt
