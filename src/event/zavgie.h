// zavgie.h - ZAV_InitEvent: a host domain opens (or re-opens) its session with
// INITIAL. A new domain is registered with the agent and answered with the
// agent's level and type; a known one has its status updated and is told
// whether a buffer queue is kept for it.
#pragma once

#include "event/zavgoe.h"

class ZAV_InitEvent : public ZAV_OpenEvent {
 public:
  // Texts are copied (status cut to 3, service point to 64 characters); null
  // texts count as empty.
  ZAV_InitEvent(const char* domain, const char* status, const char* servicePoint);
  ~ZAV_InitEvent() override;

  // 0; 2008 for a seventh domain (nothing sent); 2000 when the control buffer
  // cannot be obtained, filled or sent.
  int handleEvent(ZAV_AGeNT* agent, ZAV_BufferQueueManager* queues, ZAV_Communications* comm) override;

  const char* getStatus() const { return status; }
  const char* getServicePoint() const { return servicePoint; }

 private:
  char status[4];
  char servicePoint[65];
};
