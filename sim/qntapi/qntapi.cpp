// qntapi.cpp - the library's handle table and database operations.
//
// Open databases are whole in-memory copies of their files, shared between
// the database handle and the handles of documents opened from it, so closing
// in any order is safe. One mutex guards the table; it is never held while a
// caller's routine runs, so routines may call back into the library.
#include "qntapi.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "qntdb.h"
#include "qntmsg.h"

namespace {

// doc points into db->documents; holding db keeps that pointer valid after qnt_db_close drops the
// database's own entry.
struct OpenDocument {
  std::shared_ptr<const qnt::Database> db;
  const qnt::Document* doc;
};

// A single counter serves both maps, so no database handle ever equals a document handle.
struct HandleTable {
  std::mutex mutex;
  QNTHANDLE next = 1;
  std::map<QNTHANDLE, std::shared_ptr<const qnt::Database>> databases;
  std::map<QNTHANDLE, OpenDocument> documents;
};

HandleTable& table() {
  static HandleTable* t = new HandleTable;  // never destroyed: usable during exit
  return *t;
}

// The caller must hold the mutex. Skips 0, which the open calls leave in *db or *doc on failure,
// and any handle still in use once the counter wraps.
QNTHANDLE newHandle(HandleTable& t) {
  while (t.next == 0 || t.databases.count(t.next) || t.documents.count(t.next)) ++t.next;
  return t.next++;
}

// Copies the shared pointer under the lock, so the caller can use the database after unlocking
// even if it is closed meanwhile.
std::shared_ptr<const qnt::Database> database(QNTHANDLE h) {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  auto it = t.databases.find(h);
  return it == t.databases.end() ? nullptr : it->second;
}

// Linear scan; with duplicate ids the first document wins.
const qnt::Document* findDocument(const qnt::Database& db, QNTNOTEID id) {
  for (const auto& d : db.documents)
    if (d.id == id) return &d;
  return nullptr;
}

// A database name is a plain file name: it never leaves the data directory.
bool plainName(const std::string& name) {
  // Rejects empty names, "." and "..", any '/', and names of 256 characters or more.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.size() < 256;
}

// Uses the current directory when ZAV_QNT_DATA is unset or empty.
std::string dataDirectory() {
  const char* dir = std::getenv("ZAV_QNT_DATA");
  return dir && *dir ? std::string(dir) : std::string(".");
}

}  // namespace

// Loads the whole file before taking the lock. ENOENT maps to QNT_ERR_NO_DATABASE and any other
// load error to QNT_ERR_BAD_DATABASE.
QNTSTATUS qnt_db_open(const char* file_name, QNTHANDLE* db) {
  if (!file_name || !db) return QNT_ERR_ARGUMENT;
  *db = 0;
  if (!plainName(file_name)) return QNT_ERR_BAD_NAME;
  auto loaded = qnt::loadDatabase(dataDirectory() + "/" + file_name);
  if (!loaded.ok()) return loaded.err() == ENOENT ? QNT_ERR_NO_DATABASE : QNT_ERR_BAD_DATABASE;
  if (loaded->fail.count("open")) return QNT_ERR_FORCED;
  auto& t = table();
  std::lock_guard lock(t.mutex);
  *db = newHandle(t);
  t.databases[*db] = std::make_shared<const qnt::Database>(std::move(*loaded));
  return QNT_OK;
}

QNTSTATUS qnt_db_close(QNTHANDLE db) {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  auto it = t.databases.find(db);
  if (it == t.databases.end()) return QNT_ERR_BAD_HANDLE;
  // The handle is removed even when the "close" failure switch reports QNT_ERR_FORCED; documents
  // opened from it keep their shared copy.
  bool forced = it->second->fail.count("close") > 0;
  t.databases.erase(it);
  return forced ? QNT_ERR_FORCED : QNT_OK;
}

QNTSTATUS qnt_db_build(QNTHANDLE db, uint16_t* build) {
  if (!build) return QNT_ERR_ARGUMENT;
  auto d = database(db);
  if (!d) return QNT_ERR_BAD_HANDLE;
  if (d->fail.count("build")) return QNT_ERR_FORCED;
  if (!d->has_build) return QNT_ERR_NO_BUILD;
  *build = d->build;
  return QNT_OK;
}

// The unnamed uint32_t is ignored. A document qualifies when it shares a bit with class_mask, so a
// mask of 0 matches nothing. routine runs without the lock held, and its return value is ignored.
QNTSTATUS qnt_search(QNTHANDLE db, const char* formula, const char* view_title, uint32_t,
                     uint16_t class_mask, const void* since, QNT_SEARCH_ROUTINE routine,
                     void* context) {
  if (!routine) return QNT_ERR_ARGUMENT;
  if (formula || since) return QNT_ERR_UNSUPPORTED;
  auto d = database(db);
  if (!d) return QNT_ERR_BAD_HANDLE;
  if (d->fail.count("search")) return QNT_ERR_FORCED;
  if (view_title && !d->views.count(view_title)) return QNT_ERR_NO_VIEW;
  for (const auto& doc : d->documents) {
    if ((doc.class_bits & class_mask) == 0) continue;
    if (view_title) {
      bool shown = false;
      for (const auto& v : doc.views) shown = shown || v == view_title;
      if (!shown) continue;
    }
    routine(context, doc.id);  // a failed document does not end the search
  }
  return QNT_OK;
}

QNTSTATUS qnt_doc_info(QNTHANDLE db, QNTNOTEID note_id, uint16_t* class_bits) {
  if (!class_bits) return QNT_ERR_ARGUMENT;
  auto d = database(db);
  if (!d) return QNT_ERR_BAD_HANDLE;
  const qnt::Document* doc = findDocument(*d, note_id);
  if (!doc) return QNT_ERR_NO_DOCUMENT;
  if (doc->fail.count("info")) return QNT_ERR_FORCED;
  *class_bits = doc->class_bits;
  return QNT_OK;
}

// The lock is taken only to allocate the handle; the looked-up database pointer is moved into the
// new entry.
QNTSTATUS qnt_doc_open(QNTHANDLE db, QNTNOTEID note_id, uint32_t, QNTHANDLE* doc) {
  if (!doc) return QNT_ERR_ARGUMENT;
  *doc = 0;
  auto d = database(db);
  if (!d) return QNT_ERR_BAD_HANDLE;
  const qnt::Document* found = findDocument(*d, note_id);
  if (!found) return QNT_ERR_NO_DOCUMENT;
  if (found->fail.count("open")) return QNT_ERR_FORCED;
  auto& t = table();
  std::lock_guard lock(t.mutex);
  *doc = newHandle(t);
  t.documents[*doc] = OpenDocument{std::move(d), found};
  return QNT_OK;
}

QNTSTATUS qnt_item_scan(QNTHANDLE doc, QNT_ITEM_ROUTINE routine, void* context) {
  if (!routine) return QNT_ERR_ARGUMENT;
  OpenDocument open;
  {
    auto& t = table();
    std::lock_guard lock(t.mutex);
    auto it = t.documents.find(doc);
    if (it == t.documents.end()) return QNT_ERR_BAD_HANDLE;
    // Copying the entry and unlocking lets routine close this very handle without ending the scan.
    open = it->second;  // keeps the contents alive while the routine runs
  }
  if (open.doc->fail.count("scan")) return QNT_ERR_FORCED;
  for (const auto& item : open.doc->items) {
    QNTSTATUS st = routine(context, item.flags, item.name.data(),
                           static_cast<uint16_t>(item.name.size()), item.value.data(),
                           static_cast<uint32_t>(item.value.size()));
    // A routine's non-OK status stops the scan and becomes the result.
    if (st != QNT_OK) return st;
  }
  return QNT_OK;
}

// As with databases, the "close" failure switch still closes the handle.
QNTSTATUS qnt_doc_close(QNTHANDLE doc) {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  auto it = t.documents.find(doc);
  if (it == t.documents.end()) return QNT_ERR_BAD_HANDLE;
  bool forced = it->second.doc->fail.count("close") > 0;
  t.documents.erase(it);
  return forced ? QNT_ERR_FORCED : QNT_OK;
}

// A null insert counts as an empty string, and an unknown id prints "message <id>" plus its
// inserts. A non-OK status goes before the final newline: "Done\n" with QNT_ERR_BAD_HANDLE prints
// "Done (invalid handle)\n". The result is always QNT_OK once the arguments pass.
QNTSTATUS qnt_print_message(uint16_t message_id, QNTSTATUS status, int insert_count,
                            const char* const* inserts) {
  if (insert_count < 0 || (insert_count > 0 && !inserts)) return QNT_ERR_ARGUMENT;
  std::vector<std::string> args;
  for (int i = 0; i < insert_count; ++i) args.emplace_back(inserts[i] ? inserts[i] : "");
  const auto& table = qnt::messageTable();
  std::string text;
  if (auto it = table.find(message_id); it != table.end()) {
    text = qnt::formatMessage(it->second, args);
  } else {
    text = "message " + std::to_string(message_id);
    for (const auto& a : args) text += " " + a;
  }
  if (status != QNT_OK) {
    if (!text.empty() && text.back() == '\n') text.pop_back();
    text += std::string(" (") + qnt_status_text(status) + ")";
  }
  if (text.empty() || text.back() != '\n') text.push_back('\n');
  std::fwrite(text.data(), 1, text.size(), stdout);
  return QNT_OK;
}

const char* qnt_status_text(QNTSTATUS status) {
  switch (status) {
    case QNT_OK: return "no error";
    case QNT_ERR_NO_DATABASE: return "no such database";
    case QNT_ERR_BAD_NAME: return "a database name may not contain a path";
    case QNT_ERR_BAD_DATABASE: return "the file is not a database";
    case QNT_ERR_BAD_HANDLE: return "invalid handle";
    case QNT_ERR_NO_DOCUMENT: return "no such document";
    case QNT_ERR_NO_VIEW: return "no such view";
    case QNT_ERR_UNSUPPORTED: return "search formulas and start times are not supported";
    case QNT_ERR_FORCED: return "failure switch set";
    case QNT_ERR_NO_BUILD: return "the database records no build number";
    case QNT_ERR_ARGUMENT: return "a required argument is missing";
    default: return "unknown status";
  }
}
