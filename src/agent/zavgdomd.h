// zavgdomd.h - the host domains in session with the agent.
//
// ZAV_DomainData is one domain in session; ZAV_DomainDataLinkedList holds at
// most six of them (it does not own them: the agent creates and destroys its
// ZAV_DomainData records). domain_list (share/zavg_domain_list.h) is the by-value
// set of domains a reply or notification is addressed to.
#pragma once

#include "share/zavg_domain_list.h"
#include "share/zavg_field_copy.h"
#include "share/zavgdll.h"

class ZAV_DomainData {
 public:
  // Copies both texts (cut to their widths); timer and retries start at 0.
  ZAV_DomainData(const char* name, const char* status);

  char domainName[ZAV_DOMAIN_NAME_SIZE];
  char lastKnownStatus[5];
  int timer;         // timeout countdown; 0 = nothing outstanding
  int timesRetried;  // timeout retries so far
};

class ZAV_DomainDataLinkedList : public ZAV_DoubleLinkedList {
 public:
  ZAV_DomainDataLinkedList();
  ~ZAV_DomainDataLinkedList() override;

  // The first entry whose name equals `name` exactly (case-sensitive), with the
  // cursor left on it; null (and the cursor wherever the walk ended) otherwise.
  ZAV_DomainData* Find(const char* name);
  // Appends a ZAV_DomainData. With six entries already in the list it throws a
  // recoverable ZAV_EXception 270 and leaves the list unchanged; the caller
  // still owns (and must free) the refused record.
  void addObject(void* domainData);
};
