// ZAV_HeartBeatEvent: RECEIVED when the host is up to date, else HAVEDATA.
#include "event/zavghbe.h"

#include "agent/zavgagnt.h"
#include "buffer/zavgbqm.h"
#include "comm/zavgc.h"
#include "event/zavg_event_error.h"

namespace {

const char* const kModule =
    "ZAV_HeartBeatEvent::handleEvent(ZAV_AGeNT*,ZAV_BufferQueueManager*,ZAV_Communications*)";
const char* const kShort = "ZAV_HeartBeatEvent::handleEvent";

}  // namespace

ZAV_HeartBeatEvent::ZAV_HeartBeatEvent(int requestNumber, const char* domain)
    : ZAV_OpenEvent(requestNumber, domain) {
  ZAV_TraceScope trace("ZAV_HeartBeatEvent::ZAV_HeartBeatEvent", 3, {requestNumber, domain});
}

ZAV_HeartBeatEvent::~ZAV_HeartBeatEvent() { ZAV_TraceScope trace("ZAV_HeartBeatEvent::~ZAV_HeartBeatEvent", 3); }

int ZAV_HeartBeatEvent::handleEvent(ZAV_AGeNT* agent, ZAV_BufferQueueManager* queues, ZAV_Communications* comm) {
  ZAV_TraceScope trace(kShort, 1, {sequenceNumber, domainName});
  if (agent == nullptr || queues == nullptr || comm == nullptr) {
    return zavEventError(kModule, kShort, "Invalid method parameters", ZAV_EVENT_FAILED, __LINE__);
  }
  // A domain without a session gets FAIL 2016 and then AGENTUP addressed to it; neither result is
  // checked, and the event reports 0.
  if (!agent->domainExists(domainName)) {
    comm->sendFail(ZAV_EVENT_NO_SESSION, " no valid session between the host and agent; command from host discarded.");
    comm->agentUpNotification(domainName);
    return ZAV_EVENT_OK;
  }
  ZAV_Buffer* control = queues->getControlBuffer();
  if (control == nullptr) {
    return zavEventError(kModule, kShort, "Failed to get the control buffer", ZAV_EVENT_FAILED, __LINE__);
  }
  sequence_numbers numbers;
  queues->getSequenceNumbers(domainName, &numbers);
  int rc;
  // Equal numbers mean the host holds the newest buffer. Any other value, lower or higher, answers
  // HAVEDATA: host 5 with current 7 does, and so does host 8.
  if (numbers.current == sequenceNumber) {
    rc = control->addField("FUNC", "00", "RECEIVED", 0);
  } else {
    domain_list self;
    self.count = 1;
    zavCopyField(self.domainName[0], domainName);
    // The timer starts before the reply is built, so it runs even if the add or the send below
    // fails.
    agent->setTimer(&self);
    rc = control->addField("FUNC", "00", "HAVEDATA", 0);
  }
  if (rc != 0) {
    zavDiag("Cannot add data to the control buffer\n");
    zavDiag("Buffer::addField returns: %d\n", rc);
    return zavEventError(kModule, kShort, "Failed to add data to the control buffe", ZAV_EVENT_FAILED, __LINE__);
  }
  // A failed send is reported as 2000; the transport's own code is not passed on.
  if (comm->sendControlBuffer(control) != 0) {
    return zavEventError(kModule, kShort, "Failed to send the control buffer", ZAV_EVENT_FAILED, __LINE__);
  }
  trace.setResult(ZAV_EVENT_OK);
  return ZAV_EVENT_OK;
}
