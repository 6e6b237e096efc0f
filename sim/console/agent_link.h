// agent_link.h - the console's host sessions with one agent, kept on a
// thread of their own: it opens each host domain (INITIAL, SEND TOPOLOGY 0,
// then SEND TOPOLOGY UPDATES while the agent has more), applies every
// topology reply to the agent's object store, answers the agent's alerts
// (AGENTUP: the session again; HAVEDATA: the updates; FAIL 8AC: the agent is
// down), sends HEARTBEATs on its own schedule and runs what the page asks.
//
// The link owns its HostSession (and with it the alert socket); only its
// thread uses it after start(). The state and the database belong to the
// console and outlive the link.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "console_db.h"
#include "console_state.h"
#include "hostsession.h"

namespace zavconsole {

struct DomainConfig {
  std::string name;
  std::string servicePoint;
};

struct AgentConfig {
  std::string name;
  // 0: the workstation agent of the runtime directory, through the service
  // point program; else the service build's agent port and the host's alert port.
  int agentPort = 0;
  int alertPort = 0;
  std::string servicePointProgram;
  std::vector<DomainConfig> domains;
  std::string policy;  // the agent parameters a domain starts with
  std::chrono::milliseconds heartbeat{60000};
};

// Something to do for a domain: "initial" (open the session again),
// "heartbeat", "topology" (SEND TOPOLOGY 0), "policy" (SEND TOPOLOGY with new
// agent parameters), "updates" (SEND TOPOLOGY UPDATES until COMPLETE).
struct Request {
  std::string action;
  std::string domain;
  std::string policy;
};

// What is wrong with agent parameters given by a person, "" when none: they
// end the command text, so they are kept to letters, digits and "=,._-".
std::string policyProblem(const std::string& policy);

class AgentLink {
 public:
  AgentLink(AgentConfig config, ConsoleState& state, ConsoleDb* db);
  ~AgentLink();
  AgentLink(const AgentLink&) = delete;
  AgentLink& operator=(const AgentLink&) = delete;

  // Binds the alert socket and starts the thread.
  bool start(std::string* error);
  // Queues a request; false with the reason when it names no domain of this
  // agent or an unknown action.
  bool post(const Request& request, std::string* error);
  // Ends the thread after the command it runs.
  void stop();
  const std::string& name() const { return config_.name; }

 private:
  void run();
  void runRequest(const Request& request);
  void openDomain(const std::string& domain);
  bool command(const std::string& domain, const std::string& body);
  bool topology(const std::string& domain, uint32_t sequence, const std::string& policy);
  bool sync(const std::string& domain);
  void heartbeat(const std::string& domain);
  void onBuffer(const zavhost::ReceivedBuffer& buffer);
  void onAlert(const zavhost::ReceivedBuffer& buffer);
  void changeDomain(const std::string& domain, const std::function<void(DomainState&)>& change);
  void setStatus(const std::string& status);
  void save(bool objects);
  std::vector<std::string> domainsNamed(const std::vector<std::string>& names) const;
  bool knownDomain(const std::string& domain) const;

  AgentConfig config_;
  ConsoleState& state_;
  ConsoleDb* db_;
  zavhost::HostSession session_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::mutex queueLock_;
  std::deque<Request> requests_;  // from the page
  std::deque<Request> pending_;   // from alerts (the link's thread only)
  // About the RUNCMD running now (the link's thread only).
  std::string currentDomain_;
  std::string lastReply_;
  uint32_t topologySequence_ = 0;
  bool storeChanged_ = false;
};

}  // namespace zavconsole
