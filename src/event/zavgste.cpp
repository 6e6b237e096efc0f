// zavgste.cpp - ZAV_SendTopologyEvent (see zavgste.h).
#include "event/zavgste.h"

#include <cstring>

#include "agent/zavgagnt.h"
#include "buffer/zavgbqm.h"
#include "comm/zavgc.h"
#include "event/zavg_event_error.h"
#include "share/zavgtrc.h"
#include "share/zavg_field_copy.h"

namespace {

// The full signature and the short name go to zavEventError with each failure; the short name also
// names the trace scope.
constexpr const char* kModule =
    "ZAV_SendTopologyEvent::handleEvent(ZAV_AGeNT*,ZAV_BufferQueueManager*,ZAV_Communications*)";
constexpr const char* kShort = "ZAV_SendTopologyEvent::handleEvent";
// Sent to the host with sendFail when the domain is unknown.
constexpr const char* kNoSession = " no valid session between the host and agent; command from host discarded.";

}  // namespace

// A null status fails both comparisons, so it takes the warning path and gives false like any
// other unknown text.
bool zavStatusFlag(const char* status) {
  if (status && std::strcmp(status, "129") == 0) return true;
  if (status && std::strcmp(status, "130") == 0) return false;
  zavDiag("Warning: status is neither ACTIVE nor INACTIVE\n");
  zavDiag("Program continues with setObjStatus is set to false\n");
  return false;
}

ZAV_SendTopologyEvent::ZAV_SendTopologyEvent(int sequence, const char* domain, const char* levelText,
                                             const char* parm)
    : ZAV_OpenEvent(sequence, domain) {
  ZAV_TraceScope trace("ZAV_SendTopologyEvent::ZAV_SendTopologyEvent", 3, {sequence, domain});
  zavCopyField(level, levelText);
  zavCopyField(agentParm, parm);
}

ZAV_SendTopologyEvent::~ZAV_SendTopologyEvent() {
  ZAV_TraceScope trace("ZAV_SendTopologyEvent::~ZAV_SendTopologyEvent", 3);
}

int ZAV_SendTopologyEvent::handleEvent(ZAV_AGeNT* agent, ZAV_BufferQueueManager* queues, ZAV_Communications* comm) {
  ZAV_TraceScope trace(kShort, 1, {sequenceNumber, domainName});
  auto done = [&](int rc) {
    trace.setResult(rc);
    return rc;
  };
  // Every return goes through done, so the trace records the result code.
  if (agent == nullptr || queues == nullptr || comm == nullptr) return done(zavEventError(kModule, kShort, "Invalid parameters", ZAV_EVENT_FAILED, __LINE__));

  // An unknown domain has no session: the host gets a failure with kNoSession, the domain gets the
  // agent-up notice, and the event still returns 0.
  if (!agent->domainExists(domainName)) {
    zavDiag("ZAV_SendTopologyEvent cannot process a non-existing domain\n");
    comm->sendFail(ZAV_EVENT_NO_SESSION, kNoSession);
    comm->agentUpNotification(domainName);
    return done(0);
  }

  sequence_numbers numbers;
  // kNoQueue is only reported, not treated as an error; processing goes on with the comparisons
  // below.
  if (queues->getSequenceNumbers(domainName, &numbers) == ZAV_BufferQueueManager::kNoQueue) {
    zavDiag("BQM has not built the topo buffer yet\n");
    zavDiag("STE will drive to build the topo immediately\n");
  }
  zavDiag("BQM says current sequence number = %lld, oldest sequence number  = %lld\n",
          static_cast<long long>(numbers.current), static_cast<long long>(numbers.oldest));

  const ZAV_SequenceNumber n = sequenceNumber;
  // A nonzero n equal to current goes straight to the update below. With oldest 5 and current 9, n
  // from 4 to 8 is within the queue, n = 9 skips this block, and n = 3 or 10 leads to a rebuild.
  if (n == 0 || n != numbers.current) {
    bool within = n != 0 && numbers.oldest <= n + 1 && n < numbers.current;
    if (within) {
      // On success control falls through to updateTopo and the send from n.
      if (queues->resetStatus(domainName, n, 1) != 0) {
        return done(zavEventError(kModule, kShort, "Cannot reset the buffer status", ZAV_EVENT_FAILED, __LINE__));
      }
    } else {
      // A build from nothing or a rebuild: the queue starts empty (its
      // numbering goes on).
      bool holdsBuffers = n == 0 ? numbers.current != 0 : numbers.oldest != 0;
      // For n = 0 the queue holds buffers when current is nonzero, otherwise when oldest is
      // nonzero; an empty queue is not reset.
      if (holdsBuffers && queues->reset(domainName) != 0) {
        return done(zavEventError(kModule, kShort, "Failed to reset a domain", ZAV_EVENT_FAILED, __LINE__));
      }
      // n = 0 asks for ZAV_BUILD, any other n for ZAV_REBUILD; a failure here is reported as
      // ZAV_EVENT_TOO_MANY.
      if (agent->buildTopo(domainName, agentParm, n == 0 ? ZAV_BUILD : ZAV_REBUILD) != 0) {
        return done(zavEventError(kModule, kShort, "Agent failed to build topo", ZAV_EVENT_TOO_MANY, __LINE__));
      }
      queues->initialNotification(domainName, 0);
      // The freshly built queue is sent from number 0.
      if (comm->sendBuffer(domainName, 0) != 0) return done(zavEventError(kModule, kShort, "Failed to send a buffer", ZAV_EVENT_FAILED, __LINE__));
      return done(0);
    }
  }

  // Reached when n equals current or lies within the queue; the domain's stored status selects the
  // flag passed to updateTopo with LEVEL= and AGENTPARM=.
  bool flag = zavStatusFlag(agent->getStatus(domainName));
  if (agent->updateTopo(domainName, agentParm, level, sequenceNumber, flag) != 0) {
    return done(zavEventError(kModule, kShort, "Agent failed to build topo", ZAV_EVENT_TOO_MANY, __LINE__));
  }
  // Sends what waits after n.
  if (comm->sendBuffer(domainName, n) != 0) return done(zavEventError(kModule, kShort, "Failed to send a buffer", ZAV_EVENT_FAILED, __LINE__));
  return done(0);
}
