// ZAV_OpenEvent: the domain and number every host-command event carries.
#include "event/zavgoe.h"

#include "agent/zavgdomd.h"
#include "share/zavgtrc.h"

ZAV_OpenEvent::ZAV_OpenEvent(int sequence, const char* domain) : sequenceNumber(sequence) {
  // Level 3 trace carrying the sequence and domain; the destructor's scope uses the same level.
  ZAV_TraceScope trace("ZAV_OpenEvent::ZAV_OpenEvent", 3, {sequence, domain});
  // Only a warning: construction goes on and the name is still copied.
  if (domain == nullptr) zavDiag("Warning: received a NULL domain name\n");
  zavCopyField(domainName, domain);
  zavDiag("An ZAV_OpenEvent object is constructed\n");
}

ZAV_OpenEvent::~ZAV_OpenEvent() { ZAV_TraceScope trace("ZAV_OpenEvent::~ZAV_OpenEvent", 3); }
