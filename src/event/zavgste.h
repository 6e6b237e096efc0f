// zavgste.h - ZAV_SendTopologyEvent, the event of SEND TOPOLOGY n.
//
// It holds the host's number n (the last topology buffer it received) against
// the domain's queue, has the agent build the topology afresh (n = 0, or n not
// within the queue) or add what changed (n within the queue), and sends what
// waits after n. The event copies its texts and owns nothing else.
#pragma once

#include "event/zavgoe.h"

class ZAV_SendTopologyEvent : public ZAV_OpenEvent {
 public:
  // Request number, domain, LEVEL= value, AGENTPARM= value; texts are copied
  // (cut to 8 and 254 characters); null texts count as empty.
  ZAV_SendTopologyEvent(int sequence, const char* domain, const char* level, const char* agentParm);
  ~ZAV_SendTopologyEvent() override;

  int handleEvent(ZAV_AGeNT* agent, ZAV_BufferQueueManager* queues, ZAV_Communications* comm) override;

  const char* getLevel() const { return level; }
  const char* getAgentParm() const { return agentParm; }

 protected:
  char level[9];
  char agentParm[255];
};

// The updateTopo flag from a domain's last known status: "129" (active) true,
// "130" (inactive) false; any other status prints a warning and gives false.
bool zavStatusFlag(const char* status);
