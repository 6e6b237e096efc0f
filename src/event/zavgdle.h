// zavgdle.h - ZAV_DomainLostEvent: a domain used up its timeout retries; its
// buffer queue is discarded and its session ended.
#pragma once

#include "event/zavgevnt.h"

class ZAV_DomainLostEvent : public ZAV_Event {
 public:
  explicit ZAV_DomainLostEvent(const char* domain);  // copied, cut to 14 characters
  ~ZAV_DomainLostEvent() override;

  // 0 after the domain is removed; 2000 when its queue cannot be reset (the
  // domain then stays in session).
  int handleEvent(ZAV_AGeNT* agent, ZAV_BufferQueueManager* queues, ZAV_Communications* comm) override;

  const char* getDomainName() const { return domainName; }

 private:
  char domainName[15];
};
