// ZAV_Communications: consolidation of queued buffers into replies and the
// fixed control replies.
#include "comm/zavgc.h"

#include <cinttypes>
#include <cstring>

#include "share/zavgtrc.h"

namespace {

constexpr char kHaveData[] = "HAVEDATA";
constexpr char kComplete[] = "COMPLETE";

domain_list singleDomain(const char* name) {
  domain_list list;
  list.count = 1;
  zavCopyField(list.domainName[0], name);
  return list;
}

// A return code as upper-case hex digits without leading zeros.
void codeText(int rc, char (&out)[9]) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  char reversed[8];
  int n = 0;
  // The cast makes a negative code wrap to eight digits (-1 gives FFFFFFFF), which with the
  // terminator fills all nine bytes of out; the do-while still writes one digit "0" for a code of
  // 0.
  std::uint32_t v = static_cast<std::uint32_t>(rc);
  do {
    reversed[n++] = kDigits[v & 0xF];
    v >>= 4;
  } while (v != 0);
  // Digits come out least significant first and are reversed here: 516 yields 4, 0, 2 and so the
  // text "204".
  for (int i = 0; i < n; ++i) out[i] = reversed[n - 1 - i];
  out[n] = '\0';
}

}  // namespace

ZAV_Communications::ZAV_Communications(ZAV_BufferQueueManager* queueManager, int maxBufferSizeArg,
                                       ZAV_CommunicationsAgent* agentArg)
    : bufferQueueManager(queueManager), agent(agentArg), maxBufferSize(maxBufferSizeArg) {
  ZAV_TraceScope trace("ZAV_Communications::ZAV_Communications", 2, {maxBufferSizeArg});
  buffer_domains control;
  control.count = 1;
  zavCopyField(control.domainName[0], "CONTROL");
  // The consolidated buffer starts under the CONTROL domain; packAndSend re-initialises it with
  // the served domain and the host's number before every reply it packs.
  consolidatedBuffer = std::make_unique<ZAV_Buffer>(maxBufferSize, kConsolidatedIncrement, maxBufferSize, &control);
}

ZAV_Communications::~ZAV_Communications() { ZAV_TraceScope trace("ZAV_Communications::~ZAV_Communications", 2); }

int ZAV_Communications::sendBuffer(const char* domain, ZAV_SequenceNumber hostSequence) {
  ZAV_TraceScope trace("ZAV_Communications::sendBuffer", 2, {domain});
  sequence_numbers numbers;
  bufferQueueManager->getSequenceNumbers(domain, &numbers);  // unknown domain: 0 and 0
  int rc = 0;
  // Host behind: send what it lacks. Equal: NODATA. Ahead: 517. An unknown domain reports 0 and 0,
  // so a host at 0 gets NODATA and any higher number gets 517.
  if (hostSequence < numbers.current) {
    rc = packAndSend(domain, hostSequence, numbers.current);
  } else if (hostSequence == numbers.current) {
    rc = sendComplete();
  } else {
    zavLogError("ZAV_Communications::sendBuffer(char*,int)", 1, kHostAhead, __LINE__, 2,
                {"sendBuffer", "Host sequence number > current sequence number", domain});
    rc = kHostAhead;
  }
  trace.setResult(rc);
  return rc;
}

// Packs the valid buffers numbered hostSequence+1 .. current into the
// consolidated buffer and sends it. The queue is walked through its number
// index, so gaps in the numbering cost nothing. A buffer that would not fit
// even into an empty reply, or that is nearly full-size, goes alone.
int ZAV_Communications::packAndSend(const char* domain, ZAV_SequenceNumber hostSequence, ZAV_SequenceNumber current) {
  buffer_domains record;
  record.count = 1;
  zavCopyField(record.domainName[0], domain);
  record.sequenceNumber[0] = hostSequence;
  // Re-initialising discards the previous reply's content, and the record names the domain and the
  // host's number for the reply being built.
  consolidatedBuffer->reinitBuffer(maxBufferSize, kConsolidatedIncrement, &record);
  long long total = 0;
  // last is the highest number packed so far; a consolidated reply is stamped with it, so the
  // host's next request starts after it.
  ZAV_SequenceNumber last = 0;
  ZAV_SequenceNumber n = hostSequence;
  for (;;) {
    ZAV_SequenceNumber number = 0;
    // getNextBuffer returns the first queued buffer after n together with its number; stopping
    // once that number passes current limits the reply to the range sendBuffer read.
    ZAV_Buffer* buffer = bufferQueueManager->getNextBuffer(domain, n, &number);
    if (buffer == nullptr || number > current) break;
    // n advances before the validity check, so an invalid buffer is skipped instead of being
    // fetched again on the next pass.
    n = number;
    zavDiag("Starting loop in sendBuffer, starting seq # is %" PRId64 "last seq# is %" PRId64 "\n", n, current);
    if (buffer->queryStatus(domain) == ZAV_Buffer::invalid) continue;
    int length = 0;
    char* data = buffer->getBufferData(&length);
    zavDiag("Found valid buffer, number is %" PRId64 " length is %d max length is %d\n", n, length, maxBufferSize);
    // The buffer numbered current ends the range, so a reply sent around it is COMPLETE; an
    // earlier one says more is queued.
    const char* function = n < current ? kHaveData : kComplete;
    // fits adds the header and reserve to the packed data; total holds only the data lengths of
    // the buffers already added.
    bool fits = total + length + kPackOverhead <= maxBufferSize;
    // Example: with a maximum of 4000, a first buffer of 3600 bytes leaves 400, under
    // kNearlyFull's 500, so it is sent as it stands instead of being copied.
    if (total == 0 && (!fits || maxBufferSize - length < kNearlyFull)) {
      return sendConsolidatedBuffer(buffer, n, domain, function);
    }
    // Nothing more fits: the packed reply goes as HAVEDATA numbered last. Every send returns at
    // once, so each call sends at most one reply.
    if (!fits) return sendConsolidatedBuffer(consolidatedBuffer.get(), last, domain, kHaveData);
    if (consolidatedBuffer->addBlock(length, data) != 0) {  // an empty buffer ends the reply
      return sendConsolidatedBuffer(consolidatedBuffer.get(), n, domain, function);
    }
    total += length;
    // A buffer is marked sent only after its data is in the reply.
    if (buffer->queryStatus(domain) != ZAV_Buffer::sent) buffer->updateStatus(domain, ZAV_Buffer::sent);
    last = n;
  }
  // The range is exhausted: a non-empty reply is COMPLETE; if every buffer was invalid or none was
  // found, the host gets NODATA instead.
  if (total > 0) return sendConsolidatedBuffer(consolidatedBuffer.get(), last, domain, kComplete);
  return sendComplete();
}

int ZAV_Communications::sendConsolidatedBuffer(ZAV_Buffer* buffer, ZAV_SequenceNumber sequence, const char* domain,
                                               const char* function) {
  ZAV_TraceScope trace("ZAV_Communications::sendConsolidatedBuffer", 2, {domain, function});
  // finishBuffer stamps the domain, function and number into the text; a null buffer or a failed
  // finish is logged and gives 516.
  char* text = buffer ? buffer->finishBuffer(2, domain, function, sequence) : nullptr;
  if (text == nullptr) {
    zavLogError("ZAV_Communications::sendConsolidatedBuffer(ZAV_Buffer*,int,char*,char*)", 1, kSendFailed, __LINE__,
                2, {"sendConsolidatedBuffer", "Failed to extract buffer data"});
    return kSendFailed;
  }
  int rc = sendOpenResponse(zavAsBuffstruct(text));
  // Only a HAVEDATA reply the transport accepted (rc 0), with an agent present, starts the
  // domain's timer; COMPLETE replies and failed sends start none.
  if (rc == 0 && function != nullptr && std::strcmp(function, kHaveData) == 0 && agent != nullptr) {
    domain_list list = singleDomain(domain);
    agent->setTimer(&list);
  }
  trace.setResult(rc);
  return rc;
}

int ZAV_Communications::sendControlBuffer(ZAV_Buffer* buffer) {
  ZAV_TraceScope trace("ZAV_Communications::sendControlBuffer", 2);
  // Control replies are finished under the CONTROL domain and go out through sendControlResponse;
  // a failure here is 514, not 516.
  char* text = buffer ? buffer->finishBuffer(2, "CONTROL") : nullptr;
  if (text == nullptr) {
    zavLogError("ZAV_Communications::sendControlBuffer(ZAV_Buffer*)", 1, kNotFinished, __LINE__, 2,
                {"sendControlBuffer", "Invalid buffer object"});
    return kNotFinished;
  }
  return sendControlResponse(zavAsBuffstruct(text));
}

int ZAV_Communications::sendComplete() {
  ZAV_TraceScope trace("ZAV_Communications::sendComplete", 2);
  ZAV_Buffer* control = bufferQueueManager->getControlBuffer();
  // NODATA tells the host nothing newer is queued; a failed add is logged and 516 returned without
  // sending anything.
  if (control->addField("FUNC", "00", "NODATA", 0) != 0) {
    zavLogError("ZAV_Communications::sendComplete()", 1, kSendFailed, __LINE__, 2,
                {"sendComplete", "Failed to add NODATA to control buffer"});
    return kSendFailed;
  }
  return sendControlBuffer(control);
}

int ZAV_Communications::sendFail(int rc, const char* text) {
  ZAV_TraceScope trace("ZAV_Communications::sendFail", 2, {rc, text});
  ZAV_Buffer* control = bufferQueueManager->getControlBuffer();
  char code[9];
  // The code is sent as hex text: 2016 becomes "7E0".
  codeText(rc, code);
  // Fields go in the order FUNC, RC, then MSGTEXT only for a non-null text; short-circuiting stops
  // at the first failed add, which gives 516.
  if (control->addField("FUNC", "00", "FAIL", 0) != 0 || control->addField("RC", "00", code, 0) != 0 ||
      (text != nullptr && control->addField("MSGTEXT", "00", text, 0) != 0)) {
    zavLogError("ZAV_Communications::sendFail(int,char*)", 1, kSendFailed, __LINE__, 2,
                {"sendFail", "Failed to add FAIL to control buffer"});
    return kSendFailed;
  }
  return sendControlBuffer(control);
}

int ZAV_Communications::agentUpNotification(const char* domain) {
  ZAV_TraceScope trace("ZAV_Communications::agentUpNotification", 2, {domain});
  zavDiag("Starting agentUpNotification\n");
  // A null domain announces the agent to every domain under the name ALL.
  domain_list list = singleDomain(domain ? domain : "ALL");
  ZAV_Buffer* control = bufferQueueManager->getControlBuffer();
  if (control->addField("FUNC", "00", "AGENTUP", 0) != 0) {
    zavLogError("ZAV_Communications::agentUpNotification(char*)", 1, kSendFailed, __LINE__, 2,
                {"agentUpNotification", "Failed to add AGENTUP to control buffer"});
    return kSendFailed;
  }
  zavDiag("Calling sendNotification\n");
  // sendNotification belongs to the transport; its result is returned unchanged.
  int rc = sendNotification(control, list);
  zavDiag("Back from sendNotification, rc = %d\n", rc);
  return rc;
}

int ZAV_Communications::agentDownNotification() {
  ZAV_TraceScope trace("ZAV_Communications::agentDownNotification", 2);
  static constexpr char kModule[] = "ZAV_Communications::agentDownNotification()";
  domain_list list = singleDomain("ALL");
  ZAV_Buffer* control = bufferQueueManager->getControlBuffer();
  // Agent down goes to ALL as a FAIL with a fixed return code; the minor codes 1 and 2 in the log
  // tell which of the two adds failed.
  if (control->addField("FUNC", "00", "FAIL", 0) != 0) {
    zavLogError(kModule, 1, kSendFailed, __LINE__, 2, {"agentDownNotification", "Failed to add FAIL to control buffer"});
    return kSendFailed;
  }
  if (control->addField("RC", "00", "8AC", 0) != 0) {
    zavLogError(kModule, 2, kSendFailed, __LINE__, 2,
                {"agentDownNotification", "Failed to add return code to control buffer"});
    return kSendFailed;
  }
  return sendNotification(control, list);
}

int ZAV_Communications::generateAlarm(domain_list domains, int a, int b, void* data) {
  ZAV_TraceScope trace("ZAV_Communications::generateAlarm", 2, {a, b});
  int length = 0;
  void* alarm = nullptr;
  // buildAlarm returns the record's address through the reference argument; sendAlarm runs only
  // when building returned 0.
  int rc = buildAlarm(domains, a, b, data, &length, alarm);
  if (rc == 0) rc = sendAlarm(length, alarm);
  // Any non-zero code from either step collapses to 516.
  return rc != 0 ? kSendFailed : 0;
}
