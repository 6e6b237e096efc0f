// zavh_agent_lifetime.h - ZAV_AgentLifetime: one agent from its registration
// with the RAS kernel to its end, as both builds run it: the workstation
// agent zavhagnt (host commands over the pipe) and the service zavhsvc (over
// local TCP ports, the agent on a thread of its own).
//
// In order: the registration as "kazkv_agent" (registerTrace; tests that
// drive an agent in their own process leave it out); the agent built
// from its settings (build: the product's inventory that cannot be read is a
// failure text, never an exception); the host told the agent is up
// (announce); host requests and the domains' timer ticks; the ordered end
// (shutdown: every domain told the agent goes down, the trace flushed, the
// agent destroyed). A request that ends the agent (the terminate command)
// destroys it too; discard() drops an agent the host was never told of.
//
// Ownership: the lifetime owns the agent; callers borrow it through agent()
// for the length of one call. What the agent was built on (its reply
// channel, the service's socket manager) must be declared before the
// lifetime, so that it outlives the agent. Like the agent, it is used by
// one thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "agent/zavgagnt.h"
#include "share/zavgxcep.h"

// What the agent is built with.
struct ZAV_AgentSettings {
  int storageLimit = 200000;  // the buffer queue manager's storage limit
  int maxBufferSize = 26000;  // its largest buffer (the service's settings set it)
};

// Why the agent could not be built: the exception's text (or a fallback when
// it has none) and its identifier.
struct ZAV_AgentStartFailure {
  std::string what;
  unsigned long id = 0;
};

// The steps that do not depend on the agent's class.
void zavRegisterAgentTrace();
ZAV_AgentStartFailure zavAgentStartFailure(const ZAV_EXception& e);
void zavAnnounceAgent(ZAV_AGeNT& agent, const char* module);
void zavEndAgent(std::unique_ptr<ZAV_AGeNT> agent);

template <class Agent>
class ZAV_AgentLifetime {
 public:
  using Factory = std::function<std::unique_ptr<Agent>(const ZAV_AgentSettings&)>;

  explicit ZAV_AgentLifetime(ZAV_AgentSettings settings) : settings_(settings) {}
  ZAV_AgentLifetime(const ZAV_AgentLifetime&) = delete;
  ZAV_AgentLifetime& operator=(const ZAV_AgentLifetime&) = delete;

  // The program registers with the RAS kernel as the agent, before it
  // writes any trace or error record.
  static void registerTrace() { zavRegisterAgentTrace(); }

  // Builds the agent with `make` (which throws ZAV_EXception when the
  // product's inventory cannot be read); nullopt once it stands.
  std::optional<ZAV_AgentStartFailure> build(const Factory& make) {
    try {
      agent_ = make(settings_);
      return std::nullopt;
    } catch (const ZAV_EXception& e) {
      return zavAgentStartFailure(e);
    }
  }

  Agent* agent() const { return agent_.get(); }
  const ZAV_AgentSettings& settings() const { return settings_; }

  // AGENTUP to the host; a refused alert is an error record of `module`.
  void announce(const char* module) {
    if (agent_) zavAnnounceAgent(*agent_, module);
  }
  // Runs one request on the agent (0 when there is none) and destroys the
  // agent when the request ended it.
  int request(const std::function<int(Agent&)>& run) {
    if (!agent_) return 0;
    const int rc = run(*agent_);
    if (rc == ZAV_PROCESS_TERMINATED) agent_.reset();
    return rc;
  }
  // The domains' countdown timers.
  void tick() {
    if (agent_) agent_->process(ZAV_REQ_TIMEOUT, 0, nullptr);
  }
  // The ordered end; nothing to do when the agent is gone already.
  void shutdown() { zavEndAgent(std::move(agent_)); }
  void discard() { agent_.reset(); }

 private:
  ZAV_AgentSettings settings_;
  std::unique_ptr<Agent> agent_;
};
