// Domain records and the list of domains in session.
#include "agent/zavgdomd.h"

#include <cstring>

#include "share/zavgtrc.h"
#include "share/zavgxcep.h"

ZAV_DomainData::ZAV_DomainData(const char* name, const char* status) : timer(0), timesRetried(0) {
  ZAV_TraceScope trace("ZAV_DomainData::ZAV_DomainData", 3, {name, status});
  zavCopyField(domainName, name);
  zavCopyField(lastKnownStatus, status);
}

ZAV_DomainDataLinkedList::ZAV_DomainDataLinkedList() {
  ZAV_TraceScope trace("ZAV_DomainDataLinkedList::ZAV_DomainDataLinkedList", 3);
}

ZAV_DomainDataLinkedList::~ZAV_DomainDataLinkedList() {
  ZAV_TraceScope trace("ZAV_DomainDataLinkedList::~ZAV_DomainDataLinkedList", 3);
}

ZAV_DomainData* ZAV_DomainDataLinkedList::Find(const char* name) {
  ZAV_TraceScope trace("ZAV_DomainDataLinkedList::Find", 3, {name});
  // A null name returns before the walk begins, so the list cursor is not moved.
  if (name == nullptr) return nullptr;
  for (void* entry = getFirst(); entry != nullptr; entry = getNext()) {
    auto* domain = static_cast<ZAV_DomainData*>(entry);
    // The stored name has already been cut to its field width, so a search name longer than that
    // width never matches its own stored copy.
    if (std::strcmp(domain->domainName, name) == 0) return domain;
  }
  return nullptr;
}

void ZAV_DomainDataLinkedList::addObject(void* domainData) {
  ZAV_TraceScope trace("ZAV_DomainDataLinkedList::addObject", 3);
  // The count is checked before the append, so a refused record is never linked in; with
  // ZAV_MAX_DOMAINS entries present (six, per the header), the next add throws.
  if (getObjectCount() >= ZAV_MAX_DOMAINS) {
    throw ZAV_EXception(
        " The maximum number of Corvane domains are already in session with this agent; command from host "
        "discarded.",
        270, ZAV_EXception::recoverable);
  }
  addObjectToEnd(domainData);
}
