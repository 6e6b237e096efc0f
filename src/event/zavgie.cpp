// ZAV_InitEvent: opens or re-opens a domain's session.
#include "event/zavgie.h"

#include "agent/zavgagnt.h"
#include "buffer/zavgbqm.h"
#include "comm/zavgc.h"
#include "event/zavg_event_error.h"
#include "share/zavgxcep.h"

namespace {

const char* const kModule = "ZAV_InitEvent::handleEvent(ZAV_AGeNT*,ZAV_BufferQueueManager*,ZAV_Communications*)";
const char* const kShort = "ZAV_InitEvent::handleEvent";

}  // namespace

ZAV_InitEvent::ZAV_InitEvent(const char* domain, const char* statusText, const char* servicePointText)
    : ZAV_OpenEvent(0, domain) {
  ZAV_TraceScope trace("ZAV_InitEvent::ZAV_InitEvent", 3, {domain, statusText, servicePointText});
  // Status and service point are copied into the event's fixed fields; handleEvent hands only the
  // status on to the agent.
  zavCopyField(status, statusText);
  zavCopyField(servicePoint, servicePointText);
}

ZAV_InitEvent::~ZAV_InitEvent() { ZAV_TraceScope trace("ZAV_InitEvent::~ZAV_InitEvent", 3); }

int ZAV_InitEvent::handleEvent(ZAV_AGeNT* agent, ZAV_BufferQueueManager* queues, ZAV_Communications* comm) {
  ZAV_TraceScope trace(kShort, 1, {domainName});
  if (agent == nullptr || queues == nullptr || comm == nullptr) {
    return zavEventError(kModule, kShort, "Invalid method parameters", ZAV_EVENT_FAILED, __LINE__);
  }
  ZAV_Buffer* control = queues->getControlBuffer();
  if (control == nullptr) {
    return zavEventError(kModule, kShort, "Cannot obtain the control buffer", ZAV_EVENT_FAILED, __LINE__);
  }
  // rc carries through every add below: once one fails, later adds are skipped and the check after
  // the branches returns 2000.
  int rc = control->addField("FUNC", "00", "RECEIVED", 0);
  if (agent->domainExists(domainName)) {
    agent->setLastKnownStatus(domainName, status);
    sequence_numbers numbers;
    // STATE tells the host whether a buffer queue exists for the domain: 1 when getSequenceNumbers
    // returns 0, otherwise 0.
    bool queued = queues->getSequenceNumbers(domainName, &numbers) == 0;
    if (rc == 0) rc = control->addField("STATE", "00", queued ? "1" : "0", 0);
  } else {
    try {
      // createDomain may throw; only a recoverable ZAV_EXception becomes 2008, and any other is
      // rethrown to the caller.
      agent->createDomain(domainName, status);
    } catch (const ZAV_EXception& e) {
      if (!e.isRecoverable()) throw;
      // No reply is sent on this path, although the control buffer already holds the RECEIVED
      // field added above.
      trace.setResult(ZAV_EVENT_TOO_MANY);
      return ZAV_EVENT_TOO_MANY;  // the dispatcher answers FAIL 2008
    }
    // The level reported to the host is the protocol level, not agentLevel.
    if (rc == 0) rc = control->addField("AGENTLEVEL", "00", "V1R0", 0);
    if (rc == 0) rc = control->addField("AGENTTYPE", "00", "2", 0);
    // A new domain reports STATE 0 without asking the queue manager.
    if (rc == 0) rc = control->addField("STATE", "00", "0", 0);
  }
  if (rc != 0) {
    return zavEventError(kModule, kShort, "Failed to add data into the control buffer", ZAV_EVENT_FAILED,
                         __LINE__);
  }
  if (comm->sendControlBuffer(control) != 0) {
    return zavEventError(kModule, kShort, "Failed to send the control buffer", ZAV_EVENT_FAILED, __LINE__);
  }
  trace.setResult(ZAV_EVENT_OK);
  return ZAV_EVENT_OK;
}
