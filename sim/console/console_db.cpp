// console_db.cpp - the console's state kept in SQLite.
#include "console_db.h"

#include <sqlite3.h>

#include <nlohmann/json.hpp>

namespace zavconsole {

namespace {

// Marks the file as the console's (PRAGMA application_id).
constexpr int kApplicationId = 0x5a415643;  // "ZAVC"

// Every open runs this schema with CREATE TABLE IF NOT EXISTS, so an existing file keeps its rows.
// Object rows hold attributes, named fields and links as JSON text. Domain rows are keyed by
// (agent, name), so saving again replaces a row instead of adding one.
const char kSchema[] =
    "CREATE TABLE IF NOT EXISTS agent(name TEXT PRIMARY KEY, kind TEXT, status TEXT, framing_errors INTEGER,"
    " generation INTEGER);"
    "CREATE TABLE IF NOT EXISTS domain(agent TEXT, name TEXT, service_point TEXT, state TEXT, policy TEXT,"
    " reply_seq INTEGER, closing TEXT, command_seq INTEGER, last_command TEXT, last_reply TEXT,"
    " last_heartbeat INTEGER, PRIMARY KEY(agent, name));"
    "CREATE TABLE IF NOT EXISTS object(agent TEXT, cls TEXT, name TEXT, generation INTEGER, attributes TEXT,"
    " named TEXT, links TEXT, PRIMARY KEY(agent, cls, name));"
    "CREATE TABLE IF NOT EXISTS alert(id INTEGER PRIMARY KEY, time INTEGER, agent TEXT, domains TEXT, func TEXT,"
    " rc TEXT, text TEXT);";

// One prepared statement, finalized when it goes.
class Statement {
 public:
  // A failed prepare leaves stmt_ null, which ok() reports. Callers test ok() before they trust
  // step(), and may still call the binding helpers on such a statement.
  Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
  // sqlite3_finalize accepts a null statement, so a statement that failed to prepare is destroyed
  // without harm.
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  bool ok() const { return stmt_ != nullptr; }
  Statement& text(int i, const std::string& v) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes when they are bound, so the string need not
    // outlive the call. Passing the length keeps any embedded zero bytes and avoids a strlen.
    sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& integer(int i, int64_t v) {
    sqlite3_bind_int64(stmt_, i, v);
    return *this;
  }
  int step() { return sqlite3_step(stmt_); }
  // Resetting and then clearing the bindings lets one prepared statement be stepped again for the
  // next row in a loop, with no value left over from the row before.
  void reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  // A NULL column gives a null pointer here and becomes an empty string. The length is read after
  // the text, so it counts the bytes of the text form.
  std::string column(int i) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
    return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, i))) : std::string();
  }
  // A NULL column reads as 0.
  int64_t number(int i) { return sqlite3_column_int64(stmt_, i); }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

std::string dbError(sqlite3* db, const std::string& what) { return what + ": " + sqlite3_errmsg(db); }

// Each attribute becomes a two-element array [dataType, data] under its id, and each link becomes
// a five-element array in a fixed order. loadObjects reads both back by position, so the order
// here and the order there must stay the same.
nlohmann::json objectParts(const zavhost::StoredObject& o, nlohmann::json* named, nlohmann::json* links) {
  nlohmann::json attributes = nlohmann::json::object();
  for (const auto& [id, a] : o.attributes) attributes[id] = {a.dataType, a.data};
  *named = o.namedFields;
  *links = nlohmann::json::array();
  for (const zavhost::Link& l : o.links) links->push_back({l.field, l.thisId, l.otherClass, l.otherName, l.otherId});
  return attributes;
}

// JSON keeps the database readable with sqlite3; a byte that is not UTF-8
// (the agent writes ASCII) would be stored as U+FFFD.
std::string dumpExact(const nlohmann::json& j) { return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

}  // namespace

// The ConsoleDb is built before rc is checked so that its destructor closes the handle on every
// return path, including a failed open, which can still return a handle.
std::unique_ptr<ConsoleDb> ConsoleDb::open(const std::string& path, std::string* error) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                                 nullptr);
  std::unique_ptr<ConsoleDb> db(new ConsoleDb(raw));
  if (rc != SQLITE_OK) return *error = dbError(raw, "cannot open " + path), nullptr;
  // When another connection holds a lock, a call waits up to 5000 ms before it fails as busy.
  sqlite3_busy_timeout(raw, 5000);
  {
    Statement id(raw, "PRAGMA application_id");
    Statement tables(raw, "SELECT count(*) FROM sqlite_master");
    // On a file that is not SQLite, one of these queries fails to prepare or step, and the error
    // names the path.
    if (!id.ok() || id.step() != SQLITE_ROW || !tables.ok() || tables.step() != SQLITE_ROW) {
      return *error = dbError(raw, path + " is not a database"), nullptr;
    }
    // A file passes when it carries the console's id or has no schema entries at all. For example,
    // id 0 with 0 tables is accepted and stamped below, while id 0 with 3 tables is refused and
    // left unchanged.
    if (id.number(0) != kApplicationId && tables.number(0) != 0) {
      *error = path + " is a database of something else, not the console's";
      return nullptr;
    }
  }  // both statements done: the file's settings may change now
  const std::string setup = "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA application_id=" +
                            std::to_string(kApplicationId) + ";" + kSchema;
  if (!db->exec(setup.c_str(), error)) return nullptr;
  return db;
}

ConsoleDb::~ConsoleDb() { sqlite3_close(db_); }

// sqlite3_exec allocates the message. It is copied into *error and then freed, and a missing
// message falls back to generic text.
bool ConsoleDb::exec(const char* sql, std::string* error) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
  *error = message ? message : "database error";
  sqlite3_free(message);
  return false;
}

bool ConsoleDb::saveAgent(const AgentState& agent, bool objects, std::string* error) {
  std::lock_guard<std::mutex> g(lock_);
  // BEGIN IMMEDIATE takes the write lock at once, so the agent row, its domains and (optionally)
  // its objects commit or roll back together. From here, ok holds the first failure, and once it
  // is false every later step is skipped.
  if (!exec("BEGIN IMMEDIATE", error)) return false;
  Statement a(db_, "INSERT OR REPLACE INTO agent VALUES(?,?,?,?,?)");
  a.text(1, agent.name).text(2, agent.kind).text(3, agent.status).integer(4, agent.framingErrors);
  a.integer(5, static_cast<int64_t>(agent.store.generation()));
  bool ok = a.ok() && a.step() == SQLITE_DONE;
  // Domains are written in vector order. Each REPLACE deletes the old row and inserts a new one,
  // so rowid order follows the order of the latest save, which loadAgents relies on.
  Statement d(db_, "INSERT OR REPLACE INTO domain VALUES(?,?,?,?,?,?,?,?,?,?,?)");
  for (const DomainState& s : agent.domains) {
    if (!ok || !d.ok()) break;
    d.text(1, agent.name).text(2, s.name).text(3, s.servicePoint).text(4, s.state).text(5, s.policy);
    d.integer(6, s.replySequence).text(7, s.closing).integer(8, s.commandSequence).text(9, s.lastCommand);
    d.text(10, s.lastReply).integer(11, s.lastHeartbeat);
    ok = d.step() == SQLITE_DONE;
    d.reset();
  }
  // Short-circuit evaluation calls saveObjects only when everything before it succeeded.
  // saveObjects fills *error itself.
  ok = ok && d.ok() && (!objects || saveObjects(agent, error));
  if (!ok) {
    // The SQLite message is used only when nothing has set *error yet, so callers pass an empty
    // string to receive it.
    if (error->empty()) *error = dbError(db_, "saving agent " + agent.name);
    // The rollback's own error goes to a throwaway string, so the first reason for failure is what
    // the caller sees.
    std::string ignored;
    exec("ROLLBACK", &ignored);
    return false;
  }
  return exec("COMMIT", error);
}

// This runs inside saveAgent's lock and transaction. It deletes every object row of the agent and
// inserts one row for each stored object, so the table ends up matching the store exactly,
// removals included.
bool ConsoleDb::saveObjects(const AgentState& agent, std::string* error) {
  Statement clear(db_, "DELETE FROM object WHERE agent=?");
  if (!clear.ok() || clear.text(1, agent.name).step() != SQLITE_DONE) {
    return *error = dbError(db_, "clearing objects"), false;
  }
  Statement insert(db_, "INSERT INTO object VALUES(?,?,?,?,?,?,?)");
  if (!insert.ok()) return *error = dbError(db_, "storing objects"), false;
  for (const auto& [key, o] : agent.store.objects()) {
    nlohmann::json named, links;
    const nlohmann::json attributes = objectParts(o, &named, &links);
    insert.text(1, agent.name).text(2, o.cls).text(3, o.name).integer(4, static_cast<int64_t>(o.generation));
    insert.text(5, dumpExact(attributes)).text(6, dumpExact(named)).text(7, dumpExact(links));
    if (insert.step() != SQLITE_DONE) return *error = dbError(db_, "storing objects"), false;
    insert.reset();
  }
  return true;
}

// This holds the lock but runs outside any transaction, so the insert and the trim commit
// separately.
bool ConsoleDb::addAlert(const AlertRecord& alert, std::string* error) {
  std::lock_guard<std::mutex> g(lock_);
  Statement s(db_, "INSERT INTO alert(time, agent, domains, func, rc, text) VALUES(?,?,?,?,?,?)");
  s.integer(1, alert.time).text(2, alert.agent).text(3, alert.domains).text(4, alert.func).text(5, alert.rc);
  if (!s.ok() || s.text(6, alert.text).step() != SQLITE_DONE) return *error = dbError(db_, "storing an alert"), false;
  // The trim keeps the newest kAlertsKept ids. For example, if the largest id is 1500, ids up to
  // 500 are deleted and 501..1500 remain, which is 1000 rows, the same cap ConsoleState applies.
  const std::string trim = "DELETE FROM alert WHERE id <= (SELECT max(id) FROM alert) - " +
                           std::to_string(ConsoleState::kAlertsKept);
  return exec(trim.c_str(), error);
}

bool ConsoleDb::load(ConsoleState& state, std::string* error) {
  std::lock_guard<std::mutex> g(lock_);
  // Loading stops at the first failure, and state keeps whatever was loaded up to that point.
  // Agents load first, so each store's generation is set before its objects are restored.
  return loadAgents(state, error) && loadObjects(state, error) && loadAlerts(state, error);
}

bool ConsoleDb::loadAgents(ConsoleState& state, std::string* error) {
  Statement a(db_, "SELECT name, kind, status, framing_errors, generation FROM agent ORDER BY name");
  if (!a.ok()) return *error = dbError(db_, "reading agents"), false;
  while (a.step() == SQLITE_ROW) {
    // update creates the agent when it is new, so each row adds one agent.
    state.update(a.column(0), [&](AgentState& agent) {
      agent.kind = a.column(1);
      agent.status = a.column(2);
      agent.framingErrors = static_cast<int>(a.number(3));
      agent.store.setGeneration(static_cast<uint64_t>(a.number(4)));
    });
  }
  Statement d(db_,
              "SELECT agent, name, service_point, state, policy, reply_seq, closing, command_seq, last_command,"
              " last_reply, last_heartbeat FROM domain ORDER BY agent, rowid");
  if (!d.ok()) return *error = dbError(db_, "reading domains"), false;
  while (d.step() == SQLITE_ROW) {
    DomainState s;
    s.name = d.column(1);
    s.servicePoint = d.column(2);
    s.state = d.column(3);
    s.policy = d.column(4);
    s.replySequence = static_cast<uint32_t>(d.number(5));
    s.closing = d.column(6);
    s.commandSequence = static_cast<int>(d.number(7));
    s.lastCommand = d.column(8);
    s.lastReply = d.column(9);
    s.lastHeartbeat = d.number(10);
    // A domain row whose agent has no agent row still creates that agent through update.
    state.update(d.column(0), [&](AgentState& agent) { agent.domains.push_back(s); });
  }
  return true;
}

bool ConsoleDb::loadObjects(ConsoleState& state, std::string* error) {
  Statement o(db_, "SELECT agent, cls, name, generation, attributes, named, links FROM object ORDER BY agent");
  if (!o.ok()) return *error = dbError(db_, "reading objects"), false;
  // Objects are gathered first and applied only after every row has parsed, so one damaged row
  // leaves all stores without restored objects.
  std::map<std::string, std::vector<zavhost::StoredObject>> byAgent;
  try {
    while (o.step() == SQLITE_ROW) {
      zavhost::StoredObject object;
      object.cls = o.column(1);
      object.name = o.column(2);
      object.generation = static_cast<uint64_t>(o.number(3));
      const nlohmann::json attributes = nlohmann::json::parse(o.column(4));
      const nlohmann::json named = nlohmann::json::parse(o.column(5));
      const nlohmann::json links = nlohmann::json::parse(o.column(6));
      for (auto it = attributes.begin(); it != attributes.end(); ++it) {
        // at() on a short array and get<>() on a wrong type both throw nlohmann exceptions, and
        // the catch below reports them as damage.
        object.attributes[it.key()] = zavhost::Attribute{it->at(0).get<int>(), it->at(1).get<std::string>()};
      }
      object.namedFields = named.get<std::map<std::string, std::string>>();
      for (const auto& l : links) {
        // The five positions follow the order that objectParts writes them in.
        object.links.push_back({l.at(0), l.at(1), l.at(2), l.at(3), l.at(4)});
      }
      byAgent[o.column(0)].push_back(std::move(object));
    }
  } catch (const nlohmann::json::exception& e) {
    return *error = std::string("a stored object is damaged: ") + e.what(), false;
  }
  for (auto& [agent, objects] : byAgent) {
    state.update(agent, [&](AgentState& a) {
      for (auto& object : objects) a.store.restore(std::move(object));
    });
  }
  return true;
}

bool ConsoleDb::loadAlerts(ConsoleState& state, std::string* error) {
  Statement s(db_, "SELECT time, agent, domains, func, rc, text FROM alert ORDER BY id");
  if (!s.ok()) return *error = dbError(db_, "reading alerts"), false;
  while (s.step() == SQLITE_ROW) state.addAlert({s.number(0), s.column(1), s.column(2), s.column(3), s.column(4), s.column(5)});
  return true;
}

}  // namespace zavconsole
