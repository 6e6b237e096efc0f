// kvinventory.cpp - schema and writers of the product inventory.
#include "kvinventory.h"

#include <unistd.h>

#include <cstdio>

namespace kvsim {

// Builds and fills the product inventory, a SQLite file. create() deletes any file at the path,
// runs kSchema and stamps the database header with kApplicationId and kSchemaVersion. open()
// attaches to an existing file and, when read-only, has verify() demand that stamp before anything
// is read. The add methods insert rows through Stmt, a local helper that prepares one statement,
// binds its parameters in a chain and steps it once. addSystem writes the sys row first because
// its protocol, membership, process and monitor rows all carry the id that insert yields.
const char* const kSchema = R"SQL(
CREATE TABLE grp(
  tag INTEGER PRIMARY KEY, name TEXT NOT NULL, combo TEXT NOT NULL, keywords TEXT NOT NULL,
  os_mask TEXT NOT NULL, proto_mask TEXT NOT NULL, autodisc TEXT NOT NULL, defonln TEXT NOT NULL,
  defoffln TEXT NOT NULL, defping TEXT NOT NULL);
CREATE TABLE sys(
  id INTEGER PRIMARY KEY, name TEXT NOT NULL, unique_id TEXT NOT NULL, mac TEXT NOT NULL,
  os TEXT NOT NULL, os_ver TEXT NOT NULL, flags TEXT NOT NULL);
CREATE INDEX sys_name ON sys(name);
CREATE TABLE proto(
  sys_id INTEGER NOT NULL, seq INTEGER NOT NULL, tag INTEGER NOT NULL, proto TEXT NOT NULL,
  addr TEXT NOT NULL, online INTEGER NOT NULL, onln TEXT NOT NULL, offln TEXT NOT NULL, ping TEXT NOT NULL,
  PRIMARY KEY(sys_id, seq));
CREATE INDEX proto_node ON proto(proto, addr);
CREATE TABLE member(grp_tag INTEGER NOT NULL, sys_id INTEGER NOT NULL, PRIMARY KEY(grp_tag, sys_id)) WITHOUT ROWID;
CREATE INDEX member_sys ON member(sys_id, grp_tag);
CREATE TABLE proc(sys_id INTEGER NOT NULL, seq INTEGER NOT NULL, tag INTEGER NOT NULL, name TEXT NOT NULL,
  PRIMARY KEY(sys_id, seq)) WITHOUT ROWID;
CREATE TABLE mon(sys_id INTEGER NOT NULL, monitor_id INTEGER NOT NULL, name TEXT NOT NULL,
  PRIMARY KEY(sys_id, monitor_id)) WITHOUT ROWID;
CREATE TABLE fault(program TEXT NOT NULL, args TEXT NOT NULL, kind TEXT NOT NULL, value INTEGER NOT NULL);
CREATE INDEX fault_program ON fault(program);
)SQL";

// For example, 255 gives "ff" and 0 gives "0"; the buffer fits the eight digits of any uint32_t
// plus the terminator.
std::string hex(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%x", v);
  return buf;
}

KvInventory::~KvInventory() {
  if (db_ != nullptr) sqlite3_close(db_);
}

namespace {

// "file:" URI of a path, with the characters a URI gives meaning escaped.
std::string fileUri(const std::string& path, const char* query) {
  // Only '%', '?' and '#' are escaped, because in a URI they would start an escape, the query or a
  // fragment: "a?b.db" becomes "file:a%3Fb.db". The query is appended after escaping, so its own
  // '?' stays literal.
  std::string uri = "file:";
  for (char c : path) {
    if (c == '%' || c == '?' || c == '#') {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", static_cast<unsigned char>(c));
      uri += buf;
    } else {
      uri += c;
    }
  }
  return uri + query;
}

}  // namespace

bool KvInventory::open(const std::string& path, bool writable) {
  // A stand-in lives for one query and nobody writes the inventory meanwhile:
  // read-only opens skip file locks and journal checks (immutable).
  int flags = (writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI;
  // SQLITE_OPEN_URI in the flags is what makes SQLite read this name as a URI, including the
  // "?immutable=1" query.
  std::string name = fileUri(path, writable ? "" : "?immutable=1");
  if (sqlite3_open_v2(name.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
    // A failed sqlite3_open_v2 normally still returns a handle that carries the message; a null
    // handle means none could be allocated. The destructor closes whatever handle was returned.
    error_ = "cannot open inventory " + path + ": " + (db_ ? sqlite3_errmsg(db_) : "out of memory");
    return false;
  }
  // A statement waits up to 5000 ms for another connection's lock before it reports busy.
  sqlite3_busy_timeout(db_, 5000);
  // Only read-only opens check the mark, so a writable open accepts any database.
  return writable || verify(path);
}

// Opening succeeds on nearly any file (random bytes fail only at the first
// read, an empty file is an empty database), so an inventory must show its
// mark before it is believed: the application id and schema version that
// create() writes into the database header. Reading them parses no schema;
// a truncated database fails here too, its header promising pages the file
// no longer holds.
bool KvInventory::verify(const std::string& path) {
  const int64_t application = headerNumber("PRAGMA application_id");
  // The second read is skipped when the first failed, so a single -1 test covers both, and
  // sqlite3_errmsg describes the read that failed.
  const int64_t version = application < 0 ? -1 : headerNumber("PRAGMA user_version");
  if (version < 0) {
    error_ = "cannot read inventory " + path + ": " + sqlite3_errmsg(db_);
    return false;
  }
  if (application != kApplicationId || version != kSchemaVersion) {
    error_ = "cannot read inventory " + path + ": not a product inventory (no inventory schema " +
             std::to_string(kSchemaVersion) + ")";
    return false;
  }
  return true;
}

// A number the database header holds, read by a pragma; -1 when unreadable.
int64_t KvInventory::headerNumber(const char* pragma) {
  sqlite3_stmt* st = nullptr;
  int64_t value = -1;
  // If prepare fails, st stays null, and sqlite3_finalize does nothing with a null statement.
  if (sqlite3_prepare_v2(db_, pragma, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
    value = sqlite3_column_int64(st, 0);
  }
  sqlite3_finalize(st);
  return value;
}

bool KvInventory::isInventory(const std::string& path) {
  // The local object's destructor closes the connection on return, whatever open returned.
  KvInventory inv;
  return inv.open(path, false);
}

bool KvInventory::create(const std::string& path) {
  ::unlink(path.c_str());
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    error_ = "cannot create inventory " + path;
    return false;
  }
  // The stamp is written only after the whole schema ran, so a create that failed partway leaves a
  // file that verify refuses.
  return exec(kSchema) && exec("PRAGMA application_id = " + std::to_string(kApplicationId) +
                               "; PRAGMA user_version = " + std::to_string(kSchemaVersion));
}

bool KvInventory::exec(const std::string& sql) {
  char* msg = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &msg) == SQLITE_OK) return true;
  // sqlite3_exec allocates msg; it is copied into error_ and then freed.
  error_ = msg != nullptr ? msg : "sqlite error";
  sqlite3_free(msg);
  return false;
}

namespace {

// One statement with text and integer parameters, run to completion.
class Stmt {
 public:
  Stmt(sqlite3* db, const char* sql) { ok_ = sqlite3_prepare_v2(db, sql, -1, &st_, nullptr) == SQLITE_OK; }
  ~Stmt() { sqlite3_finalize(st_); }
  Stmt& text(int i, const std::string& v) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so v need not outlive the binding. After the
    // first failed prepare or bind, ok_ is false, the remaining binds are skipped and run()
    // reports failure.
    if (ok_) ok_ = sqlite3_bind_text(st_, i, v.c_str(), static_cast<int>(v.size()), SQLITE_TRANSIENT) == SQLITE_OK;
    return *this;
  }
  Stmt& num(int i, int64_t v) {
    if (ok_) ok_ = sqlite3_bind_int64(st_, i, v) == SQLITE_OK;
    return *this;
  }
  bool run() {
    // An INSERT yields no row, so success means SQLITE_DONE.
    bool done = ok_ && sqlite3_step(st_) == SQLITE_DONE;
    sqlite3_reset(st_);
    return done;
  }

 private:
  sqlite3_stmt* st_ = nullptr;
  bool ok_ = false;
};

}  // namespace

bool KvInventory::addGroup(const GroupRow& g) {
  return Stmt(db_, "INSERT INTO grp VALUES(?,?,?,?,?,?,?,?,?,?)")
      .num(1, g.tag).text(2, g.name).text(3, g.combo).text(4, g.keywords).text(5, g.osMask)
      .text(6, g.protoMask).text(7, g.autodisc).text(8, g.defonln).text(9, g.defoffln).text(10, g.defping)
      .run();
}

bool KvInventory::addSystem(SystemRow& s) {
  Stmt ins(db_, "INSERT INTO sys VALUES(?,?,?,?,?,?,?)");
  // With id 0, parameter 1 stays unbound, which is NULL, so the INTEGER PRIMARY KEY takes a new
  // rowid. A nonzero id is inserted as given, and a duplicate id fails.
  if (s.id != 0) ins.num(1, s.id);
  if (!ins.text(2, s.name).text(3, s.uniqueId).text(4, s.mac).text(5, s.os).text(6, s.osVer).text(7, s.flags).run()) {
    error_ = sqlite3_errmsg(db_);
    return false;
  }
  // The rowid equals the given id when one was supplied; either way it keys every child row below.
  s.id = sqlite3_last_insert_rowid(db_);
  bool ok = true;
  int seq = 0;
  // seq restarts at 0 for each system, so (sys_id, seq) keeps the list order. Once ok is false,
  // the remaining inserts are skipped, but nothing here removes rows already written.
  for (const auto& p : s.protocols) {
    ok = ok && Stmt(db_, "INSERT INTO proto VALUES(?,?,?,?,?,?,?,?,?)")
                   .num(1, s.id).num(2, seq++).num(3, p.tag).text(4, p.proto).text(5, p.addr)
                   .num(6, p.online ? 1 : 0).text(7, p.onln).text(8, p.offln).text(9, p.ping)
                   .run();
  }
  for (uint32_t g : s.groups) ok = ok && Stmt(db_, "INSERT INTO member VALUES(?,?)").num(1, g).num(2, s.id).run();
  seq = 0;
  for (const auto& [tag, name] : s.processes) {
    ok = ok && Stmt(db_, "INSERT INTO proc VALUES(?,?,?,?)").num(1, s.id).num(2, seq++).num(3, tag).text(4, name).run();
  }
  for (const auto& [id, name] : s.monitors) {
    ok = ok && Stmt(db_, "INSERT INTO mon VALUES(?,?,?)").num(1, s.id).num(2, id).text(3, name).run();
  }
  // error_ takes the connection's latest error, which comes from the insert that failed.
  if (!ok) error_ = sqlite3_errmsg(db_);
  return ok;
}

bool KvInventory::addFault(const std::string& program, const std::string& args, const std::string& kind,
                           long value) {
  return Stmt(db_, "INSERT INTO fault VALUES(?,?,?,?)").text(1, program).text(2, args).text(3, kind).num(4, value).run();
}

}  // namespace kvsim
