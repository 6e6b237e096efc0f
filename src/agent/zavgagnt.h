// zavgagnt.h - ZAV_AGeNT, the agent object every host request passes through.
//
// The agent turns each request (a host command, a change notification, a
// timeout check, a terminate request) into an event, runs it and reports a
// failure to the host. It keeps the registry of host domains in session and
// ages their timers on each timeout check.
//
// Ownership: the agent owns its buffer queue manager, its managed-resource-
// object generator, its domain list with every ZAV_DomainData in it, its alert
// origin record and its communications object (created by the derived agent).
// Events live for one dispatch. The agent is single-threaded: one request runs
// to completion before the next.
#pragma once

#include <memory>

#include "comm/zavg_comm_agent.h"
#include "agent/zavgdomd.h"
#include "agent/zavgrcmd.h"

class ZAV_Event;
class ZAV_EXception;
class ZAV_BufferQueueManager;
class ZAV_Communications;
class ZAV_ManagedResourceObject;
struct alert_hierarchy;

// Request types accepted by process and createEvent.
enum : int {
  ZAV_REQ_HOST_COMMAND = 1,  // data: the RUNCMD text
  ZAV_REQ_CHANGE = 2,        // data: opaque, handed to changeNotification
  ZAV_REQ_TIMEOUT = 3,       // no data
  ZAV_REQ_TERMINATE = 5,     // no data
};

// Result of process after a terminate request; the pipe server then stops.
constexpr int ZAV_PROCESS_TERMINATED = 99;
// A domain's countdown after a notification, and the retries before it is lost.
constexpr int ZAV_DOMAIN_TIMER = 3;
constexpr int ZAV_DOMAIN_RETRIES = 2;

// Build types handed to buildTopo.
enum : int { ZAV_REBUILD = 0, ZAV_BUILD = 1 };

class ZAV_AGeNT : public ZAV_CommunicationsAgent {
 public:
  // storageLimit and maxBufferSize go to the buffer queue manager unchanged.
  ZAV_AGeNT(int storageLimit, int maxBufferSize, const char* agentName, int alertByteOrder);
  virtual ~ZAV_AGeNT();
  ZAV_AGeNT(const ZAV_AGeNT&) = delete;
  ZAV_AGeNT& operator=(const ZAV_AGeNT&) = delete;

  // Dispatches one request: -1 after a recoverable ZAV_EXception, 99 after a
  // terminate request, otherwise the event's result (0 when there was none).
  // `length` is only traced.
  virtual int process(int type, int length, void* data);
  virtual int getHostHandle();                 // -1
  virtual int getAlertSocket(char* out);       // "" and -1
  // Topology work of the derived agent: 0 when done, non-zero when the request
  // failed (the failure already reported to the host).
  virtual int buildTopo(char* domain, char* agentParm, int buildType) = 0;
  virtual int updateTopo(char* domain, char* agentParm, char* level, int sequence, bool flag) = 0;
  virtual void unsolicitedTopoNotification(void* data) = 0;
  // The event for one request, or null (timeout check, ZAVATKVS report). Runs
  // the timeout check itself for type 3. Throws ZAV_EXception 259/260 and the
  // parser's errors (after answering the host).
  virtual std::unique_ptr<ZAV_Event> createEvent(int type, void* data);
  virtual void PTXCommand(void* command) = 0;
  virtual void deleteDomain(const char* domain);
  virtual void changeNotification(void* change) = 0;
  virtual char parseRUNCMD(const char* text, ZAV_RunCommand* command);

  // Domain registry.
  int domainExists(const char* domain);
  // Known: its status is updated. Unknown: added; a seventh domain throws the
  // recoverable ZAV_EXception 270 and nothing changes.
  void createDomain(const char* domain, const char* status);
  const char* getStatus(const char* domain);                  // "" when unknown
  int setLastKnownStatus(const char* domain, const char* status);  // 0, or -1 when unknown
  void setTimer(domain_list* list) override;                  // idle listed domains get timer 3
  bool queryOutstandingRequest(const char* domain);
  ZAV_DomainData* findDomain(const char* domain);              // null when unknown

  // One tick of every domain's countdown; raises ZAV_TimeOutEvent and
  // ZAV_DomainLostEvent where due. The pipe server calls it at a fixed
  // interval (it is also request type 3).
  void timeoutCheck();

  // FAIL control buffer with RC in lower-case hex (and MSGTEXT when `text` is
  // not empty) as the reply; throws ZAV_EXception 268 when it cannot be sent.
  void fail(int rc, const char* text);
  // AGENTUP notification to one domain; throws ZAV_EXception 269 on failure.
  void agentUp(const char* domain);

  // Parser methods (the work buffer is the agent's own).
  char* parseCmd(const char* keyword, const char* text, const char* delimiters) {
    return parser.parseCmd(keyword, text, delimiters);
  }
  char getTxCmd(const char* body) { return parser.getTxCmd(body); }
  int getSeqNbr(char letter, const char* body) { return parser.getSeqNbr(letter, body); }

  ZAV_BufferQueueManager* getBufferQueueManager() { return bufferQueueManager.get(); }
  ZAV_Communications* getCommunications() { return communications.get(); }
  ZAV_ManagedResourceObject* getManagedResourceObject() { return managedResourceObject.get(); }
  ZAV_DomainDataLinkedList* getDomainDataList() { return domainDataList.get(); }
  const char* getServicePointName() const { return servicePointName; }
  const char* getAgentName() const { return agentName; }
  const char* getAgentLevel() const { return agentLevel; }
  alert_hierarchy* getAlertHierarchy() { return alertHierarchy.get(); }
  int getAlertByteOrder() const { return alertByteOrder; }

  // What the communications classes read of the agent.
  const char* queryServicePointName() override { return servicePointName; }
  const char* queryAgentName() override { return agentName; }
  alert_hierarchy* queryAlertHierarchy() override { return alertHierarchy.get(); }

  // The file that keeps the local service point name between runs, in the
  // agent's current directory.
  static constexpr const char* kServicePointFile = "HXSRVPNT.NAM";

 protected:
  char servicePointName[65] = {};
  char agentName[27] = {};
  std::unique_ptr<alert_hierarchy> alertHierarchy;  // filled by the derived agent
  const char* agentLevel = "V2R3";
  int alertByteOrder;
  std::unique_ptr<ZAV_Communications> communications;  // created by the derived agent
  std::unique_ptr<ZAV_BufferQueueManager> bufferQueueManager;
  std::unique_ptr<ZAV_ManagedResourceObject> managedResourceObject;
  std::unique_ptr<ZAV_DomainDataLinkedList> domainDataList;
  ZAV_RunCommandParser parser;

 private:
  std::unique_ptr<ZAV_Event> createCommandEvent(const char* text);
  std::unique_ptr<ZAV_Event> eventForLetter(char letter, const ZAV_RunCommand& command, const char* text);
  void readServicePoint();
  void storeServicePoint(const char* name);
  [[noreturn]] void endAbnormally(const ZAV_EXception& e);
};
