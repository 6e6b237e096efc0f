// ZAV_TimeOutEvent: re-sends the HAVEDATA notice to a domain that did not come back.
#include "event/zavgtoe.h"

#include "agent/zavgagnt.h"
#include "buffer/zavgbqm.h"
#include "comm/zavgc.h"
#include "event/zavg_event_error.h"

namespace {

// The full signature and the short name go to zavEventError and zavLogError; the short name also
// names the trace scope.
const char* const kModule =
    "ZAV_TimeOutEvent::handleEvent(ZAV_AGeNT*,ZAV_BufferQueueManager*,ZAV_Communications*)";
const char* const kShort = "ZAV_TimeOutEvent::handleEvent";

}  // namespace

ZAV_TimeOutEvent::ZAV_TimeOutEvent(const char* domain) {
  ZAV_TraceScope trace("ZAV_TimeOutEvent::ZAV_TimeOutEvent", 3, {domain});
  zavCopyField(domainName, domain);
}

ZAV_TimeOutEvent::~ZAV_TimeOutEvent() { ZAV_TraceScope trace("ZAV_TimeOutEvent::~ZAV_TimeOutEvent", 3); }

int ZAV_TimeOutEvent::handleEvent(ZAV_AGeNT* agent, ZAV_BufferQueueManager* queues, ZAV_Communications* comm) {
  ZAV_TraceScope trace(kShort, 1, {domainName});
  if (agent == nullptr || queues == nullptr || comm == nullptr) {
    return zavEventError(kModule, kShort, "Invalid method parameters", ZAV_EVENT_FAILED, __LINE__);
  }
  // A domain without a queue has no session. The failure is logged with the domain name and
  // ZAV_EVENT_NO_SESSION is returned directly, with no control buffer taken and nothing sent.
  if (queues->queryUnsentBuffers(domainName) == ZAV_BufferQueueManager::kNoQueue) {
    zavLogError(kModule, 0, 1, __LINE__, 3, {kShort, "Failed to process for the domain:", domainName});
    return ZAV_EVENT_NO_SESSION;
  }
  ZAV_Buffer* control = queues->getControlBuffer();
  if (control == nullptr) {
    return zavEventError(kModule, kShort, "Failed to obtain the control buffer", ZAV_EVENT_FAILED, __LINE__);
  }
  // The notice is a single FUNC field with HAVEDATA.
  if (control->addField("FUNC", "00", "HAVEDATA", 0) != 0) {
    return zavEventError(kModule, kShort, "Failed to set the control buffer", ZAV_EVENT_FAILED, __LINE__);
  }
  // A list of one entry, so only the timed-out domain gets the notice.
  domain_list self;
  self.count = 1;
  zavCopyField(self.domainName[0], domainName);
  // On success the communications object starts the domain's countdown again.
  int rc = comm->sendNotification(control, self);
  // rc is only printed; the event reports ZAV_EVENT_FAILED whatever the send returned.
  if (rc != 0) {
    zavDiag("Cannot send out the control buffer\n");
    zavDiag("Communications::sendBuffer returns %d\n", rc);
    return zavEventError(kModule, kShort, "Failed to send the control buffer", ZAV_EVENT_FAILED, __LINE__);
  }
  // The trace records the result only on success.
  trace.setResult(ZAV_EVENT_OK);
  return ZAV_EVENT_OK;
}
