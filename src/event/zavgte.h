// zavgte.h - ZAV_TerminateEvent: the agent is going down; every host domain is
// told so with the agent-down notice.
#pragma once

#include "event/zavgevnt.h"

class ZAV_TerminateEvent : public ZAV_Event {
 public:
  ZAV_TerminateEvent();
  ~ZAV_TerminateEvent() override;

  // 0 (the notice's own result is not reported); 2000 without a
  // communications object.
  int handleEvent(ZAV_AGeNT* agent, ZAV_BufferQueueManager* queues, ZAV_Communications* comm) override;
};
