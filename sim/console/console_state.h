// console_state.h - what the host console knows: for each agent its host
// domains (session state, sequence numbers), its object store and whether it
// is up, and one timeline of the alerts of all agents.
//
// ConsoleState is shared by the agent links (writers, one thread each) and
// the web server (readers): every access holds its lock, every change bumps a
// version that waiting readers (the page's event stream) are woken for. It
// owns the agents' states; the database only mirrors them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "hoststore.h"

namespace zavconsole {

// One host domain's session with one agent.
struct DomainState {
  std::string name;
  std::string servicePoint;
  std::string state = "no session";  // "no session", "opening", "active", "failed", "agent down"
  std::string policy;                // the agent parameters of its SEND TOPOLOGY commands
  uint32_t replySequence = 0;        // sequence number of its last topology reply
  std::string closing;               // closing function of the last reply (COMPLETE, HAVEDATA, ...)
  int commandSequence = 0;           // SQ= of the last RUNCMD sent for it
  std::string lastCommand;           // the TX body of that RUNCMD
  std::string lastReply;             // the last reply, described
  int64_t lastHeartbeat = 0;         // when the last HEARTBEAT was answered (ms since the epoch)
};

struct AlertRecord {
  int64_t time = 0;  // ms since the epoch
  std::string agent;
  std::string domains;  // as the alert names them, comma-separated
  std::string func;     // its FUNC field
  std::string rc;       // its RC field, "" when none
  std::string text;     // the buffer, described
};

struct AgentState {
  std::string name;
  std::string kind;             // "pipe" or "service"
  std::string status = "unknown";  // "unknown", "up", "down"
  int framingErrors = 0;
  std::vector<DomainState> domains;
  zavhost::ObjectStore store;

  DomainState* domain(const std::string& name);
};

class ConsoleState {
 public:
  static constexpr size_t kAlertsKept = 1000;

  // Runs `change` on the named agent's state under the lock (the agent is
  // added when new) and wakes the readers.
  void update(const std::string& agent, const std::function<void(AgentState&)>& change);
  void addAlert(AlertRecord alert);
  // Runs `read` under the lock.
  void read(const std::function<void(const std::map<std::string, AgentState>&, const std::deque<AlertRecord>&)>&
                read) const;

  // The whole state as JSON for the page: agents, domains, objects (with
  // their parent), alerts newest first.
  std::string json() const;
  uint64_t version() const;
  // Waits until the version differs from `seen`, `wait` passed or close()
  // was called; the version then.
  uint64_t waitChange(uint64_t seen, std::chrono::milliseconds wait) const;
  // Wakes every waiting reader for good (the console is stopping).
  void close();
  bool closed() const;

 private:
  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  std::map<std::string, AgentState> agents_;
  std::deque<AlertRecord> alerts_;
  uint64_t version_ = 1;
  bool closed_ = false;
};

int64_t nowMs();

}  // namespace zavconsole
