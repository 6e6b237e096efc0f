// console_db.h - the console's SQLite database: the last known state of
// every agent (status, domains, object store) and the alert timeline, so a
// console started again shows at once what it knew when it stopped.
//
// The database mirrors ConsoleState: each agent is written whole in one
// transaction after a change (its objects only when the store changed), each
// alert as it arrives. A file that is a database of something else is
// refused, never changed. One connection, its calls serialised by a lock.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "console_state.h"

struct sqlite3;

namespace zavconsole {

class ConsoleDb {
 public:
  // Opens (creating when missing) the database at `path`; null with the
  // reason in *error.
  static std::unique_ptr<ConsoleDb> open(const std::string& path, std::string* error);
  ~ConsoleDb();
  ConsoleDb(const ConsoleDb&) = delete;
  ConsoleDb& operator=(const ConsoleDb&) = delete;

  // Puts every stored agent and alert into `state`.
  bool load(ConsoleState& state, std::string* error);
  // Writes the agent's status and domains, and its objects when `objects`.
  bool saveAgent(const AgentState& agent, bool objects, std::string* error);
  bool addAlert(const AlertRecord& alert, std::string* error);

 private:
  explicit ConsoleDb(sqlite3* db) : db_(db) {}
  bool exec(const char* sql, std::string* error);
  bool saveObjects(const AgentState& agent, std::string* error);
  bool loadAgents(ConsoleState& state, std::string* error);
  bool loadObjects(ConsoleState& state, std::string* error);
  bool loadAlerts(ConsoleState& state, std::string* error);

  std::mutex lock_;
  sqlite3* db_;
};

}  // namespace zavconsole
