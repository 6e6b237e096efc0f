// zavgoe.h - ZAV_OpenEvent, the common base of the events that answer a host
// command naming a domain (INITIAL, HEARTBEAT, SEND TOPOLOGY, ...).
//
// It keeps its own copy of the domain name (cut to 14 characters) and the
// command's sequence number.
#pragma once

#include "event/zavgevnt.h"

class ZAV_OpenEvent : public ZAV_Event {
 public:
  // A null domain prints a warning and leaves the name "".
  ZAV_OpenEvent(int sequenceNumber, const char* domain);
  ~ZAV_OpenEvent() override;

  int getSequenceNumber() const { return sequenceNumber; }
  const char* getDomainName() const { return domainName; }

 protected:
  int sequenceNumber;
  char domainName[15];
};
