// zavgbqm.h - ZAV_BufferQueueManager, the per-domain queues of numbered PTX
// buffers kept for resending, within a storage limit.
//
// The manager owns every buffer it hands out (queued, parked on the overflow
// chain for reuse, or the control buffer); callers get non-owning pointers
// that stay valid until the buffer leaves the last queue that holds it. One
// buffer may serve several domains with its own number in each. Numbers go on
// after a reset; a queue is kept within its share of the storage limit by
// discarding sent buffers (never unsent ones). Each queue is indexed by
// number, so finding a buffer or walking from a host's number costs no more
// than the buffers actually visited.
#pragma once

#include <cstdio>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

#include "buffer/zavg_buffer_storage.h"
#include "buffer/zavgb.h"
#include "share/zavg_domain_list.h"
#include "share/zavg_field_copy.h"

// Current and oldest valid sequence numbers of a domain's queue, 0 when none.
struct sequence_numbers {
  ZAV_SequenceNumber current = 0;
  ZAV_SequenceNumber oldest = 0;
};

// One domain's queue and its accounting.
struct ZAV_DomainQueue {
  using Queue = std::list<ZAV_Buffer*>;

  Queue bufferQueue;  // oldest first; buffers owned by the manager
  using Index = std::multimap<ZAV_SequenceNumber, Queue::iterator>;
  Index byNumber;  // same-number entries in queue order
  // Where the last getNextBuffer stopped, so a walk by number costs one step
  // per buffer; forgotten whenever an entry leaves the index.
  Index::iterator walkCursor{};
  bool walkCursorSet = false;
  ZAV_SequenceNumber currentSequenceNumber = 1;
  long long userStorageLimit = -1;
  long long queueStorageLimit = 0;
  long long current_queue_storage = 0;
  int initialBufferSize = 0;
  long long latestBufferSize = 0;
  int latestBuffers = 0;
  char domainName[16] = {};
  int discardable = 0;  // queued buffers sent or invalid for this domain
};

class ZAV_BufferQueueManager final : private ZAV_BufferStatusListener {
 public:
  // Return codes (0 is success).
  static constexpr int kBadSequence = 1026;
  static constexpr int kBadStatus = 1027;
  static constexpr int kNewestUnsent = 1028;
  static constexpr int kNothingUnsent = 1029;
  static constexpr int kNoQueue = 1030;

  static constexpr int kStartSize = 4000;
  static constexpr int kControlSize = 512;
  static constexpr long long kDefaultQueueLimit = 128000;
  static constexpr int kAdjustEvery = 50;
  static constexpr int kMaxOverflow = 10;

  // userMaxStorage < 0: no overall limit (each queue 128000 bytes).
  ZAV_BufferQueueManager(int userMaxStorage, int maxBufferSize);
  ~ZAV_BufferQueueManager();
  ZAV_BufferQueueManager(const ZAV_BufferQueueManager&) = delete;
  ZAV_BufferQueueManager& operator=(const ZAV_BufferQueueManager&) = delete;

  // An empty buffer for the listed domains, numbered and appended to each
  // domain's queue. Null (with an error record) when the list is not 1 to 6
  // distinct names or a new domain finds no record it may use: six records
  // are in use and none has an empty queue. The int is only traced.
  ZAV_Buffer* getNewBuffer(domain_list* domains, int);
  // Creates (or reuses) a record for `domain`; the starting size, or -1 when
  // no record is free.
  int initDomain(const char* domain, int size);
  int adjustDomain(int index, int size);
  ZAV_Buffer* wrapCheck(int index, ZAV_Buffer* reuse, int size);
  void addBuffer(int index, ZAV_Buffer* buffer, int size);
  void cleanBuffers(ZAV_Buffer* from, ZAV_Buffer* to, int index);
  void buildBufferDomains(domain_list* domains, buffer_domains* out);

  // The buffer that carries `sequence` for the domain, or null. When a
  // number was handed out again after its buffers became invalid, the
  // newest holder is the one found.
  ZAV_Buffer* getExistingBuffer(ZAV_SequenceNumber sequence, const char* domain);
  // The first buffer numbered above `after` (its number through `number`),
  // or null; an index step, independent of gaps in the numbering.
  ZAV_Buffer* getNextBuffer(const char* domain, ZAV_SequenceNumber after, ZAV_SequenceNumber* number);
  int getSequenceNumbers(const char* domain, sequence_numbers* out);
  int resetStatus(const char* domain, ZAV_SequenceNumber sequence, int status);
  int initialNotification(const char* domain, ZAV_SequenceNumber sequence);
  int reset(const char* domain);
  ZAV_Buffer* getControlBuffer();
  int queryUnsentBuffers(const char* domain);
  int getDomain(const char* domain) const;

  void printBufferStatus(FILE* file, int level);
  // Dump of a finished text; the length comes from its header.
  void printBuffer(FILE* file, buffstruct* text);
  // The same for a text of which only `available` characters may be read.
  static void printBuffer(FILE* file, const char* text, size_t available);

  // Room for `bytes` of topology buffers made ready now (mapped and faulted
  // in), so that a build of that size takes no page faults; for a program
  // to call off the path of a request. Best effort.
  void reserveStorage(size_t bytes);
  const ZAV_BufferStorage& queryStorage() const { return storage; }

  // Read-only views for reports and tests.
  int queryNumDomains() const { return numDomains; }
  const ZAV_DomainQueue& queryDomainQueue(int index) const { return domainQueues[index]; }
  int queryOverflowCount() const { return static_cast<int>(overflowChain.size()); }
  int queryIncrement() const { return increment; }
  int queryMaxBufferSize() const { return maxBufferSize; }
  int queryInitialSize() const { return initBufferSize; }
  long long queryUserMaxStorage() const { return userMaxStorage; }

 private:
  using QueueIter = ZAV_DomainQueue::Queue::iterator;

  void bufferStatusChanged(const char* domain, int oldStatus, int newStatus) override;
  bool validDomainList(const domain_list* domains) const;
  bool roomForNewDomains(const domain_list* domains) const;
  int freeRecordForNewDomain() const;
  void releaseRecord(int index);
  void setStorageShares(int newIndex);
  void clampStartSize(int* size) const;
  ZAV_Buffer* obtainBuffer(ZAV_Buffer* reuse, int size, const buffer_domains* record);
  QueueIter removeFromQueue(ZAV_DomainQueue& queue, QueueIter at);
  void detachDomain(ZAV_DomainQueue& queue, ZAV_Buffer* buffer);
  void parkOrReuse(ZAV_Buffer* buffer, ZAV_Buffer** reuse);
  void parkOnOverflow(ZAV_Buffer* buffer, const char* deleteText);
  void destroyBuffer(ZAV_Buffer* buffer);
  void markInvalid(ZAV_DomainQueue& queue, QueueIter from, QueueIter to);
  QueueIter newestValid(ZAV_DomainQueue& queue);
  void printDomain(FILE* file, int level, ZAV_DomainQueue& queue);

  // The texts of the queued buffers; declared first, so it outlives them.
  ZAV_BufferStorage storage;
  std::unique_ptr<ZAV_Buffer> controlBuffer;
  ZAV_DomainQueue domainQueues[ZAV_MAX_DOMAINS];
  std::deque<ZAV_Buffer*> overflowChain;  // oldest first, at most kMaxOverflow
  int maxBufferSize;
  long long userMaxStorage;
  int increment;
  int numDomains = 0;
  int initBufferSize;
  // Every queued or parked buffer; the queues and the chain only point at them.
  std::unordered_map<const ZAV_Buffer*, std::unique_ptr<ZAV_Buffer>> ownedBuffers;
  // Last number handed out to a domain whose record was given to another.
  std::map<std::string, ZAV_SequenceNumber> releasedNumbers;
  // The list getNewBuffer is serving: its domains' records are never given away.
  const domain_list* protectedDomains = nullptr;
};
