// ZAV_TerminateEvent: tells every domain that the agent is going down.
#include "event/zavgte.h"

#include "comm/zavgc.h"
#include "event/zavg_event_error.h"

// Nothing to set up; construction and destruction are only traced at level 3.
ZAV_TerminateEvent::ZAV_TerminateEvent() { ZAV_TraceScope trace("ZAV_TerminateEvent::ZAV_TerminateEvent", 3); }

ZAV_TerminateEvent::~ZAV_TerminateEvent() { ZAV_TraceScope trace("ZAV_TerminateEvent::~ZAV_TerminateEvent", 3); }

// Agent and queue manager are not used; only the communications object is needed.
int ZAV_TerminateEvent::handleEvent(ZAV_AGeNT*, ZAV_BufferQueueManager*, ZAV_Communications* comm) {
  ZAV_TraceScope trace("ZAV_TerminateEvent::handleEvent", 1);
  // Without it the domains cannot be told, and the failure is returned through zavEventError.
  if (comm == nullptr) {
    return zavEventError(
        "ZAV_TerminateEvent::handleEvent(ZAV_AGeNT*,ZAV_BufferQueueManager*,ZAV_Communications*)",
        "ZAV_TerminateEvent::handleEvent", "Invalid method parameters", ZAV_EVENT_FAILED, __LINE__);
  }
  // One call with no domain named covers every domain.
  comm->agentDownNotification();
  trace.setResult(ZAV_EVENT_OK);
  return ZAV_EVENT_OK;
}
