// zavghbe.h - ZAV_HeartBeatEvent: the host asks whether anything is pending for
// its domain. The answer is RECEIVED when the host holds the domain's newest
// buffer, HAVEDATA (and the domain's countdown started) otherwise.
#pragma once

#include "event/zavgoe.h"

class ZAV_HeartBeatEvent : public ZAV_OpenEvent {
 public:
  // The request number is the newest sequence number the host holds.
  ZAV_HeartBeatEvent(int requestNumber, const char* domain);
  ~ZAV_HeartBeatEvent() override;

  // 0 (also for a domain without a session, which gets FAIL 2016 and AGENTUP);
  // 2000 for null arguments or a control buffer not obtained, filled or sent.
  int handleEvent(ZAV_AGeNT* agent, ZAV_BufferQueueManager* queues, ZAV_Communications* comm) override;
};
