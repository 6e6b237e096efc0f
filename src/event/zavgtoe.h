// zavgtoe.h - ZAV_TimeOutEvent: a domain did not come back for its data before
// its countdown ran out; it is sent the HAVEDATA notice again.
#pragma once

#include "event/zavgevnt.h"

class ZAV_TimeOutEvent : public ZAV_Event {
 public:
  explicit ZAV_TimeOutEvent(const char* domain);  // copied, cut to 14 characters
  ~ZAV_TimeOutEvent() override;

  // 0; 2016 when the queue manager keeps no queue for the domain (nothing
  // sent); 2000 when the notice cannot be built or sent.
  int handleEvent(ZAV_AGeNT* agent, ZAV_BufferQueueManager* queues, ZAV_Communications* comm) override;

  const char* getDomainName() const { return domainName; }

 private:
  char domainName[15];
};
