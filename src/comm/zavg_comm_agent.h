// zavg_comm_agent.h - ZAV_CommunicationsAgent, what the communications classes need
// of the agent: its names for alert texts, its alert origin and its domain
// timers. The agent implements it; tests implement it with a small recorder.
// Pointers returned stay owned by the agent and live as long as it does.
#pragma once

#include "share/zavg_domain_list.h"

struct alert_hierarchy;

class ZAV_CommunicationsAgent {
 public:
  // The local service point name (possibly empty, never null).
  virtual const char* queryServicePointName() = 0;
  // The command route, "BLYTHMOR.ZAVHKORV" for the Korvalent agent.
  virtual const char* queryAgentName() = 0;
  // The origin record of the agent's alerts (null when it has none).
  virtual alert_hierarchy* queryAlertHierarchy() = 0;
  // Starts the timeout countdown of each listed domain in session whose
  // timer is not running.
  virtual void setTimer(domain_list* domains) = 0;

 protected:
  ~ZAV_CommunicationsAgent() = default;
};
