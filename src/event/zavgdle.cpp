// ZAV_DomainLostEvent: discards the domain's queue and ends its session.
#include "event/zavgdle.h"

#include "agent/zavgagnt.h"
#include "buffer/zavgbqm.h"
#include "event/zavg_event_error.h"

namespace {

const char* const kModule =
    "ZAV_DomainLostEvent::handleEvent(ZAV_AGeNT*,ZAV_BufferQueueManager*,ZAV_Communications*)";
const char* const kShort = "ZAV_DomainLostEvent::handleEvent";

}  // namespace

ZAV_DomainLostEvent::ZAV_DomainLostEvent(const char* domain) {
  ZAV_TraceScope trace("ZAV_DomainLostEvent::ZAV_DomainLostEvent", 3, {domain});
  zavCopyField(domainName, domain);
}

ZAV_DomainLostEvent::~ZAV_DomainLostEvent() {
  ZAV_TraceScope trace("ZAV_DomainLostEvent::~ZAV_DomainLostEvent", 3);
}

int ZAV_DomainLostEvent::handleEvent(ZAV_AGeNT* agent, ZAV_BufferQueueManager* queues, ZAV_Communications*) {
  ZAV_TraceScope trace(kShort, 1, {domainName});
  // The communications object is not used; a missing agent or queue manager is logged and gives
  // 2000.
  if (agent == nullptr || queues == nullptr) {
    return zavEventError(kModule, kShort, "Invalid method parameters", ZAV_EVENT_FAILED, __LINE__);
  }
  // The queue is reset first, and a failed reset returns before deleteDomain runs.
  if (queues->reset(domainName) != 0) {
    return zavEventError(kModule, kShort, "Failed to reset the domain", ZAV_EVENT_FAILED, __LINE__);
  }
  // The domain is removed only after its queue was reset.
  agent->deleteDomain(domainName);
  trace.setResult(ZAV_EVENT_OK);
  return ZAV_EVENT_OK;
}
