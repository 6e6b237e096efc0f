// zavgstue.cpp - ZAV_SendTopologyUpdateEvent (see zavgstue.h).
#include "event/zavgstue.h"

#include "agent/zavgagnt.h"
#include "buffer/zavgbqm.h"
#include "comm/zavgc.h"
#include "event/zavg_event_error.h"
#include "share/zavgtrc.h"

namespace {

// The full signature and the short name go to zavEventError with each failure; the short name also
// names the trace scope.
constexpr const char* kModule =
    "ZAV_SendTopologyUpdateEvent::handleEvent(ZAV_AGeNT*,ZAV_BufferQueueManager*,ZAV_Communications*)";
constexpr const char* kShort = "ZAV_SendTopologyUpdateEvent::handleEvent";
constexpr const char* kNoSession = " no valid session between the host and agent; command from host discarded.";

}  // namespace

ZAV_SendTopologyUpdateEvent::ZAV_SendTopologyUpdateEvent(int sequence, const char* domain, const char* levelText,
                                                         const char* parm)
    : ZAV_SendTopologyEvent(sequence, domain, levelText, parm) {
  ZAV_TraceScope trace("ZAV_SendTopologyUpdateEvent::ZAV_SendTopologyUpdateEvent", 3, {sequence, domain});
}

ZAV_SendTopologyUpdateEvent::~ZAV_SendTopologyUpdateEvent() {
  ZAV_TraceScope trace("ZAV_SendTopologyUpdateEvent::~ZAV_SendTopologyUpdateEvent", 3);
}

int ZAV_SendTopologyUpdateEvent::handleEvent(ZAV_AGeNT* agent, ZAV_BufferQueueManager* queues,
                                             ZAV_Communications* comm) {
  ZAV_TraceScope trace(kShort, 1, {sequenceNumber, domainName});
  // Every return goes through done, so the trace records the result code.
  auto done = [&](int rc) {
    trace.setResult(rc);
    return rc;
  };
  // The dispatcher always passes all three; a missing one is refused rather
  // than followed.
  if (agent == nullptr || queues == nullptr || comm == nullptr) return done(zavEventError(kModule, kShort, "Invalid parameters", ZAV_EVENT_FAILED, __LINE__));

  // As for SEND TOPOLOGY, an unknown domain gets a failure and the agent-up notice, and the event
  // returns 0.
  if (!agent->domainExists(domainName)) {
    comm->sendFail(ZAV_EVENT_NO_SESSION, kNoSession);
    comm->agentUpNotification(domainName);
    return done(0);
  }

  sequence_numbers numbers;
  queues->getSequenceNumbers(domainName, &numbers);
  // A missing control buffer fails the event whichever case follows.
  ZAV_Buffer* control = queues->getControlBuffer();
  if (control == nullptr) return done(zavEventError(kModule, kShort, "Cannot get the control buffer", ZAV_EVENT_FAILED, __LINE__));

  const ZAV_SequenceNumber n = sequenceNumber;
  // Host up to date: a FUNC field with NODATA is the whole answer. n = 0 with current 0 lands here
  // too, so an empty queue gets NODATA rather than a build.
  if (n == numbers.current) {
    zavDiag("....host = current...\n");
    if (control->addField("FUNC", "00", "NODATA", 0) != 0) {
      return done(zavEventError(kModule, kShort, "Cannot fill in the control buffer", ZAV_EVENT_FAILED, __LINE__));
    }
    if (comm->sendControlBuffer(control) != 0) return done(zavEventError(kModule, kShort, "Failed to send a buffer", ZAV_EVENT_FAILED, __LINE__));
    return done(0);
  }
  // Same range test as SEND TOPOLOGY: with oldest 5 and current 9, n from 4 to 8 gets the buffers
  // after n, and nothing is reset or rebuilt.
  if (numbers.oldest <= n + 1 && n < numbers.current) {
    if (comm->sendBuffer(domainName, n) != 0) return done(zavEventError(kModule, kShort, "Failed to send a buffer", ZAV_EVENT_FAILED, __LINE__));
    return done(0);
  }
  // Any other n, such as one beyond current or below oldest - 1, empties the queue and rebuilds; a
  // failed reset is reported as ZAV_EVENT_RESET_FAILED.
  if (queues->reset(domainName) != 0) return done(zavEventError(kModule, kShort, "Failed to reset a domain", ZAV_EVENT_RESET_FAILED, __LINE__));
  agent->buildTopo(domainName, agentParm, ZAV_REBUILD);
  // initialNotification gets 1 here, where SEND TOPOLOGY passes 0; its failure ends the event
  // before any send.
  if (queues->initialNotification(domainName, 1) != 0) {
    return done(zavEventError(kModule, kShort, "Failed to initialize a domain", ZAV_EVENT_FAILED, __LINE__));
  }
  // The rebuilt queue is sent from number 0.
  if (comm->sendBuffer(domainName, 0) != 0) return done(zavEventError(kModule, kShort, "Failed to send a buffer", ZAV_EVENT_FAILED, __LINE__));
  return done(0);
}
