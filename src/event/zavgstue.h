// zavgstue.h - ZAV_SendTopologyUpdateEvent, the event of SEND TOPOLOGY
// UPDATES n: sends the rest of what already waits after n, answers "NODATA"
// when the host is up to date, and rebuilds when n is not within the queue.
#pragma once

#include "event/zavgste.h"

class ZAV_SendTopologyUpdateEvent : public ZAV_SendTopologyEvent {
 public:
  ZAV_SendTopologyUpdateEvent(int sequence, const char* domain, const char* level, const char* agentParm);
  ~ZAV_SendTopologyUpdateEvent() override;

  int handleEvent(ZAV_AGeNT* agent, ZAV_BufferQueueManager* queues, ZAV_Communications* comm) override;
};
