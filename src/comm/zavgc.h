// zavgc.h - ZAV_Communications, the sending side of the agent.
//
// It decides what goes to a host domain and in which buffer: sendBuffer packs
// the buffers queued after the host's sequence number into as few replies as
// fit, and the fixed control replies (NODATA, FAIL, AGENTUP, agent down) are
// built on the queue manager's control buffer. Finished texts go to the four
// transport operations, which the transport classes implement.
//
// The queue manager and the agent are not owned and must outlive this object;
// it owns the buffer replies are consolidated in. One reply must be handed to
// the transport before the next is started (both buffers are reused).
#pragma once

#include <memory>

#include "buffer/zavgb.h"
#include "buffer/zavgbqm.h"
#include "comm/zavg_comm_agent.h"
#include "share/zavg_domain_list.h"
#include "share/zavg_field_copy.h"

class ZAV_Communications {
 public:
  // Return codes (0 is success; transports add their own).
  static constexpr int kNotFinished = 514;  // a control buffer could not be finished
  static constexpr int kSendFailed = 516;   // a field, a consolidated reply or an alarm failed
  static constexpr int kHostAhead = 517;    // host's number above the domain's current one

  static constexpr int kConsolidatedIncrement = 1000;
  static constexpr int kPackOverhead = ZAV_Buffer::kHeaderLength + ZAV_Buffer::kReserve;
  static constexpr int kNearlyFull = 500;  // a buffer this close to the maximum goes alone

  ZAV_Communications(ZAV_BufferQueueManager* queueManager, int maxBufferSize, ZAV_CommunicationsAgent* agent);
  virtual ~ZAV_Communications();
  ZAV_Communications(const ZAV_Communications&) = delete;
  ZAV_Communications& operator=(const ZAV_Communications&) = delete;

  // Transport operations.
  // Delivers a finished control buffer unsolicited (an alert) to the domains.
  virtual int sendNotification(ZAV_Buffer* buffer, domain_list domains) = 0;
  // Builds an alarm record; its length and address come back through the
  // last two arguments.
  virtual int buildAlarm(domain_list domains, int, int, void*, int* length, void*& alarm) = 0;
  virtual int sendAlarm(int length, void* alarm) = 0;
  // Delivers a finished text as the reply to the host command being run.
  virtual int sendOpenResponse(buffstruct* text) = 0;
  // Delivers a finished control buffer as that reply. A transport that
  // frames control replies apart from topology overrides it; by default it
  // is sendOpenResponse.
  virtual int sendControlResponse(buffstruct* text) { return sendOpenResponse(text); }

  // Sends what is queued for the domain after `hostSequence`; 517 when the
  // host is ahead of the queue.
  int sendBuffer(const char* domain, ZAV_SequenceNumber hostSequence);
  int sendConsolidatedBuffer(ZAV_Buffer* buffer, ZAV_SequenceNumber sequence, const char* domain,
                             const char* function);
  int sendControlBuffer(ZAV_Buffer* buffer);
  int sendComplete();
  int sendFail(int rc, const char* text);
  int agentUpNotification(const char* domain);  // null: "ALL"
  int agentDownNotification();
  int generateAlarm(domain_list domains, int a, int b, void* data);

 protected:
  ZAV_BufferQueueManager* bufferQueueManager;  // not owned
  ZAV_CommunicationsAgent* agent;              // not owned
  std::unique_ptr<ZAV_Buffer> consolidatedBuffer;
  int maxBufferSize;

 private:
  int packAndSend(const char* domain, ZAV_SequenceNumber hostSequence, ZAV_SequenceNumber current);
};
