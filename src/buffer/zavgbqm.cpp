// ZAV_BufferQueueManager: queues, numbering, storage shares and recycling.
//
// Each queue keeps a count of its buffers that are sent or invalid for its
// domain (kept current by listening to the buffers' status changes), so a
// queue over its limit that holds only unsent buffers is left at once instead
// of being walked on every new buffer.
#include "buffer/zavgbqm.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "share/zavgtrc.h"

namespace {

constexpr char kNoQueueText[] = "No buffer queue exists for this domain";

// Linear search of the list by at most ZAV_DOMAIN_NAME_SIZE characters that returns the first
// matching index. Because the first match wins, a name that appears twice finds its earlier copy,
// which is how validDomainList detects duplicates.
int nameIndex(const domain_list* domains, const char* name) {
  for (int i = 0; i < domains->count; ++i) {
    if (std::strncmp(domains->domainName[i], name, ZAV_DOMAIN_NAME_SIZE) == 0) return i;
  }
  return -1;
}

// The list's name i as a terminated text of at most 14 characters.
std::string listName(const domain_list* domains, int i) {
  // strnlen bounds the copy, so an entry that fills its whole array without a terminator still
  // yields a text of the allowed length.
  return std::string(domains->domainName[i], strnlen(domains->domainName[i], ZAV_DOMAIN_NAME_SIZE - 1));
}

}  // namespace

// A negative user storage limit is normalised to -1, which setStorageShares reads as "no user
// limit". The storage is built with the maximum buffer size, the block size that reserveStorage
// divides by.
ZAV_BufferQueueManager::ZAV_BufferQueueManager(int userMaxStorageArg, int maxBufferSizeArg)
    : storage(maxBufferSizeArg),
      maxBufferSize(maxBufferSizeArg),
      userMaxStorage(userMaxStorageArg < 0 ? -1 : userMaxStorageArg),
      increment(1000),
      initBufferSize(std::min(kStartSize, maxBufferSizeArg)) {
  ZAV_TraceScope trace("ZAV_BufferQueueManager::ZAV_BufferQueueManager", 3, {userMaxStorageArg, maxBufferSizeArg});
  clampStartSize(&initBufferSize);
  int room = maxBufferSize - initBufferSize;
  // The increment follows the headroom above the start size, with strict bounds: 25000 gives 4000,
  // exactly 20000 gives 2000, and 10000 or less gives 1000.
  increment = room > 20000 ? 4000 : room > 10000 ? 2000 : 1000;
  zavDiag("In BQM, maxBufferSize is %d, initBufferSize is %d, increment is %d \n", maxBufferSize, initBufferSize,
          increment);
  // The control buffer has the single domain CONTROL, numbered 1, and uses the heap rather than
  // the storage blocks. It is kept outside ownedBuffers and never gets a listener or a queue.
  buffer_domains control;
  control.count = 1;
  zavCopyField(control.domainName[0], "CONTROL");
  control.sequenceNumber[0] = 1;
  controlBuffer = std::make_unique<ZAV_Buffer>(kControlSize, kControlSize, maxBufferSize, &control);
}

ZAV_BufferQueueManager::~ZAV_BufferQueueManager() {
  ZAV_TraceScope trace("ZAV_BufferQueueManager::~ZAV_BufferQueueManager", 3);
  // Clears each owned buffer's pointer back to this manager before the members, the buffers among
  // them, are destroyed.
  for (auto& entry : ownedBuffers) entry.second->setStatusListener(nullptr);
}

// Rounds the byte count up to whole storage blocks: with a block size of 4000, 9000 bytes reserve
// (9000 + 3999) / 4000 = 3 blocks, and 0 bytes reserve none.
void ZAV_BufferQueueManager::reserveStorage(size_t bytes) {
  storage.reserve((bytes + storage.blockSize() - 1) / storage.blockSize());
}

// A starting size always holds the header and the reserve, never more than
// the maximum (a maximum below 1000 could otherwise adapt down to 0).
void ZAV_BufferQueueManager::clampStartSize(int* size) const {
  // Zero or negative means "use 1000, or the maximum if smaller". The result is then held between
  // kMinSize and the larger of maxBufferSize and kMinSize: with a maximum of 5000, 7000 becomes
  // 5000 and 10 becomes kMinSize.
  if (*size <= 0) *size = std::min(1000, maxBufferSize);
  *size = std::max(std::min(*size, std::max(maxBufferSize, ZAV_Buffer::kMinSize)), ZAV_Buffer::kMinSize);
}

bool ZAV_BufferQueueManager::validDomainList(const domain_list* domains) const {
  // A valid list has 1 to ZAV_MAX_DOMAINS names, each non-empty and each unique.
  if (domains == nullptr || domains->count < 1 || domains->count > ZAV_MAX_DOMAINS) return false;
  for (int i = 0; i < domains->count; ++i) {
    if (domains->domainName[i][0] == '\0' || nameIndex(domains, domains->domainName[i]) != i) return false;
  }
  return true;
}

// True when every listed domain without a record can get one: a never-used
// record, or the record of an unlisted domain whose queue is empty.
bool ZAV_BufferQueueManager::roomForNewDomains(const domain_list* domains) const {
  // needed counts listed names without a record. free counts never-used slots plus records whose
  // queue is empty and whose name is not in this list, which are the records
  // freeRecordForNewDomain may take over. With all six records used, two new names and one such
  // record, the result is false.
  int needed = 0;
  for (int i = 0; i < domains->count; ++i) {
    if (getDomain(listName(domains, i).c_str()) < 0) ++needed;
  }
  int free = ZAV_MAX_DOMAINS - numDomains;
  for (int r = 0; r < numDomains; ++r) {
    if (domainQueues[r].bufferQueue.empty() && nameIndex(domains, domainQueues[r].domainName) < 0) ++free;
  }
  return needed <= free;
}

ZAV_Buffer* ZAV_BufferQueueManager::getNewBuffer(domain_list* domains, int caller) {
  ZAV_TraceScope trace("ZAV_BufferQueueManager::getNewBuffer", 3, {caller});
  static constexpr char kModule[] = "ZAV_BufferQueueManager::getNewBuffer(domain_list*,int)";
  if (!validDomainList(domains)) {
    zavLogError(kModule, 1, 0, __LINE__, 3, {"getNewBuffer", "Invalid domain list for a new buffer"});
    return nullptr;
  }
  if (!roomForNewDomains(domains)) {
    zavLogError(kModule, 2, 0, __LINE__, 3, {"getNewBuffer", "No buffer queue record free for a new domain"});
    return nullptr;
  }
  // While this is set, freeRecordForNewDomain will not recycle the record of any domain in this
  // same list, for example one initialised a moment earlier whose queue is still empty.
  protectedDomains = domains;
  // Only the first domain in the list chooses the size: initDomain and adjustDomain replace it
  // only while it is 0. Later domains can only clamp it.
  int size = 0;
  // wrapCheck may free a buffer for reuse, and only the first one freed across all the domains is
  // kept here.
  ZAV_Buffer* reuse = nullptr;
  for (int i = 0; i < domains->count; ++i) {
    std::string name = listName(domains, i);
    int index = getDomain(name.c_str());
    if (index < 0) {
      size = initDomain(name.c_str(), size);
    } else {
      size = adjustDomain(index, size);
      reuse = wrapCheck(index, reuse, size);
    }
  }
  protectedDomains = nullptr;
  if (size < 0) return nullptr;  // excluded by roomForNewDomains above
  buffer_domains record;
  // The numbers written into the record are those that initDomain and adjustDomain just gave each
  // domain.
  buildBufferDomains(domains, &record);
  ZAV_Buffer* buffer = obtainBuffer(reuse, size, &record);
  for (int i = 0; i < domains->count; ++i) {
    int index = getDomain(record.domainName[i]);
    if (index >= 0) addBuffer(index, buffer, size);
  }
  return buffer;
}

ZAV_Buffer* ZAV_BufferQueueManager::obtainBuffer(ZAV_Buffer* reuse, int size, const buffer_domains* record) {
  // Order of preference: a buffer freed by wrapCheck, then the oldest parked buffer, then a new
  // one from the storage. The first two are already in ownedBuffers.
  if (reuse != nullptr) {
    reuse->reinitBuffer(size, increment, record);
    zavDiag("getnewbuffer calling reinitBuffer\n");
    return reuse;
  }
  if (!overflowChain.empty()) {
    ZAV_Buffer* parked = overflowChain.front();
    zavDiag("getnewbuffer calling reinit buffer from overflow\n");
    parked->reinitBuffer(size, increment, record);
    overflowChain.pop_front();
    return parked;
  }
  auto created = std::make_unique<ZAV_Buffer>(size, increment, maxBufferSize, record, &storage);
  ZAV_Buffer* buffer = created.get();
  // The map key is the raw pointer, so destroyBuffer can find the owner from the pointer alone.
  ownedBuffers.emplace(buffer, std::move(created));
  zavDiag("getnewbuffer created buffer\n");
  return buffer;
}

int ZAV_BufferQueueManager::freeRecordForNewDomain() const {
  for (int r = 0; r < numDomains; ++r) {
    const ZAV_DomainQueue& q = domainQueues[r];
    // Returns the first record with an empty queue that is not protected, or -1.
    if (q.bufferQueue.empty() && (protectedDomains == nullptr || nameIndex(protectedDomains, q.domainName) < 0)) {
      return r;
    }
  }
  return -1;
}

// Gives a record back, remembering the domain's last number so that the
// numbering goes on if the domain returns.
void ZAV_BufferQueueManager::releaseRecord(int index) {
  ZAV_DomainQueue& q = domainQueues[index];
  // The last number is kept under the domain name; initDomain resumes one past it, so a domain
  // released at 57 continues at 58. The record, its index and walk cursor included, is then reset
  // to its defaults.
  releasedNumbers[q.domainName] = q.currentSequenceNumber;
  q.byNumber.clear();
  q = ZAV_DomainQueue();
}

int ZAV_BufferQueueManager::initDomain(const char* domain, int size) {
  ZAV_TraceScope trace("ZAV_BufferQueueManager::initDomain", 3, {domain, size});
  int index;
  // Unused slots are taken in order. Once all ZAV_MAX_DOMAINS are used, a record is recycled, and
  // -1 passes the failure up to getNewBuffer.
  if (numDomains < ZAV_MAX_DOMAINS) {
    index = numDomains++;
  } else {
    index = freeRecordForNewDomain();
    if (index < 0) {
      zavLogError("ZAV_BufferQueueManager::initDomain(char*,int)", 1, 0, __LINE__, 3,
                  {"initDomain", "No buffer queue record free for a new domain", domain});
      return -1;
    }
    releaseRecord(index);
  }
  ZAV_DomainQueue& q = domainQueues[index];
  zavCopyField(q.domainName, sizeof q.domainName, domain);
  auto released = releasedNumbers.find(q.domainName);
  if (released != releasedNumbers.end()) {
    q.currentSequenceNumber = released->second + 1;
    releasedNumbers.erase(released);
  }
  q.initialBufferSize = initBufferSize;
  // Runs after numDomains has been raised, so a new slot makes the shares smaller. A recycled
  // record leaves them unchanged.
  setStorageShares(index);
  // A size of 0 means this is the first domain of the list, so the manager's start size is used.
  if (size == 0) size = kStartSize;
  clampStartSize(&size);
  return size;
}

void ZAV_BufferQueueManager::setStorageShares(int newIndex) {
  ZAV_DomainQueue& fresh = domainQueues[newIndex];
  // Without a user limit, only the new queue gets the default limit. With one, the user storage is
  // split evenly: 120000 over 3 domains gives 40000 to every record. Each queue limit above the
  // share, such as 60000 from initialNotification, drops to 40000, while 30000 is kept.
  if (userMaxStorage < 0) {
    fresh.queueStorageLimit = kDefaultQueueLimit;
    fresh.userStorageLimit = -1;
    return;
  }
  long long share = userMaxStorage / numDomains;
  for (int r = 0; r < numDomains; ++r) {
    ZAV_DomainQueue& q = domainQueues[r];
    q.userStorageLimit = share;
    if (r == newIndex || q.queueStorageLimit > share) q.queueStorageLimit = share;
  }
}

ZAV_BufferQueueManager::QueueIter ZAV_BufferQueueManager::newestValid(ZAV_DomainQueue& q) {
  // Walks from the newest buffer back, skipping those invalid for this domain. Returns end when
  // the queue is empty or every buffer is invalid.
  for (auto it = q.bufferQueue.end(); it != q.bufferQueue.begin();) {
    --it;
    if ((*it)->queryStatus(q.domainName) != ZAV_Buffer::invalid) return it;
  }
  return q.bufferQueue.end();
}

int ZAV_BufferQueueManager::adjustDomain(int index, int size) {
  ZAV_TraceScope trace("ZAV_BufferQueueManager::adjustDomain", 3, {index, size});
  ZAV_DomainQueue& q = domainQueues[index];
  // addBuffer counted the newest buffer only at its starting size. Its growth is added now, once,
  // because the next addBuffer makes a new buffer the newest.
  if (!q.bufferQueue.empty()) {
    int growth = q.bufferQueue.back()->queryBufferGrowth();
    q.current_queue_storage += growth;
    q.latestBufferSize += growth;
  }
  if (q.latestBuffers >= kAdjustEvery) {
    // Every kAdjustEvery buffers, the start size becomes their average size rounded down to a
    // whole thousand: kAdjustEvery buffers averaging 5740 give 5000. An average below 1000 gives
    // 0, which clampStartSize turns into min(1000, maxBufferSize).
    int adapted = static_cast<int>(q.latestBufferSize / kAdjustEvery / 1000 * 1000);
    clampStartSize(&adapted);
    q.initialBufferSize = adapted;
    q.latestBuffers = 0;
    q.latestBufferSize = 0;
  }
  auto valid = newestValid(q);
  // The new number is one past the newest buffer that is not invalid, so numbers held by
  // invalidated buffers are given out again. With no such buffer, it is one past the stored
  // number.
  q.currentSequenceNumber =
      valid != q.bufferQueue.end() ? (*valid)->querySequenceNumber(q.domainName) + 1 : q.currentSequenceNumber + 1;
  return size == 0 ? q.initialBufferSize : size;
}

ZAV_Buffer* ZAV_BufferQueueManager::wrapCheck(int index, ZAV_Buffer* reuse, int size) {
  ZAV_TraceScope trace("ZAV_BufferQueueManager::wrapCheck", 3, {index, size});
  ZAV_DomainQueue& q = domainQueues[index];
  zavDiag("Entering wrapCheck in BQM, current_queue_storage = %lld\n", q.current_queue_storage);
  // Nothing is removed while the queue plus the new buffer fits. With a limit of 40000, 36000 held
  // and a new size of 5000, the total of 41000 starts the walk.
  if (q.current_queue_storage + size <= q.queueStorageLimit) return reuse;
  if (q.discardable == 0) return reuse;  // only unsent buffers: nothing may go
  zavDiag("Queue storage exceeds maximum, so we'll check for old buffers\n");
  QueueIter firstUnsent = q.bufferQueue.end();
  QueueIter it = q.bufferQueue.begin();
  // Walks from the oldest buffer and removes sent or invalid ones until the new buffer fits.
  // Unsent buffers are skipped, and the first one skipped is remembered.
  while (it != q.bufferQueue.end() && q.current_queue_storage + size > q.queueStorageLimit) {
    zavDiag("Looping through old buffers\n");
    ZAV_Buffer* buffer = *it;
    if (buffer->queryStatus(q.domainName) == ZAV_Buffer::inUse) {
      zavDiag("Buffer hasn't been sent yet, so get next one\n");
      if (firstUnsent == q.bufferQueue.end()) firstUnsent = it;
      ++it;
      continue;
    }
    if (firstUnsent != q.bufferQueue.end()) {  // unsent but older than a sent one: stale
      zavDiag("Calling cleanBuffers\n");
      // Unsent buffers that are older than a sent one are marked invalid. Through the listener
      // this raises discardable, but they stay in the queue, behind the cursor, for a later pass.
      markInvalid(q, firstUnsent, it);
      zavDiag("Back from cleanBuffers\n");
      firstUnsent = q.bufferQueue.end();
    }
    // The size is read while the buffer is still queued. It is subtracted after removal because
    // the full current size was added, start size plus growth.
    int noted = buffer->querySize();
    zavDiag("Purging domain for this buffer\n");
    it = removeFromQueue(q, it);
    zavDiag("After purging domain, newDomainCtr = %d\n", buffer->queryNumDomains());
    // A buffer that no queue holds any more becomes the reuse candidate if none exists yet.
    // Otherwise it is parked.
    if (buffer->queryNumDomains() == 0) parkOrReuse(buffer, &reuse);
    q.current_queue_storage -= noted;
    zavDiag("Deleting buffer from domain list \n");
  }
  return reuse;
}

void ZAV_BufferQueueManager::parkOrReuse(ZAV_Buffer* buffer, ZAV_Buffer** reuse) {
  if (*reuse == nullptr) {
    // The listener is cleared because the buffer has left every queue. addBuffer sets it again
    // when the buffer is handed out.
    buffer->setStatusListener(nullptr);
    *reuse = buffer;
    return;
  }
  parkOnOverflow(buffer, nullptr);
}

// Parks a buffer no queue holds; beyond kMaxOverflow the oldest parked one
// is destroyed. `resetText` selects the wording of the reset's diagnostics.
void ZAV_BufferQueueManager::parkOnOverflow(ZAV_Buffer* buffer, const char* resetText) {
  buffer->setStatusListener(nullptr);
  if (resetText == nullptr) zavDiag("Adding buffer to overflow queue\n");
  overflowChain.push_back(buffer);
  if (resetText == nullptr) {
    zavDiag("Buffers on overflow queue = %d maximum is %d\n", static_cast<int>(overflowChain.size()), kMaxOverflow);
  }
  // Once parking takes the chain past kMaxOverflow, the oldest parked buffer is destroyed, so the
  // chain never stays above that count.
  if (static_cast<int>(overflowChain.size()) <= kMaxOverflow) return;
  ZAV_Buffer* oldest = overflowChain.front();
  if (resetText == nullptr) {
    zavDiag("Trying to delete oldest buffer from overflow queue\n");
    zavDiag("Deleting buffer\n");
  } else {
    zavDiag("%s\n", resetText);
  }
  overflowChain.pop_front();
  destroyBuffer(oldest);
}

// Erasing the owner destroys the buffer. It must already be out of every queue and out of the
// overflow chain.
void ZAV_BufferQueueManager::destroyBuffer(ZAV_Buffer* buffer) { ownedBuffers.erase(buffer); }

// Takes the buffer at `at` out of the queue and the domain out of the buffer;
// returns the position after it.
ZAV_BufferQueueManager::QueueIter ZAV_BufferQueueManager::removeFromQueue(ZAV_DomainQueue& q, QueueIter at) {
  ZAV_Buffer* buffer = *at;
  // The buffer's status and number are read while the domain is still in it, before purgeDomain.
  // The counter drops only for buffers that addBuffer or bufferStatusChanged counted.
  if (buffer->queryStatus(q.domainName) != ZAV_Buffer::inUse) --q.discardable;
  auto range = q.byNumber.equal_range(buffer->querySequenceNumber(q.domainName));
  auto entry = std::find_if(range.first, range.second, [&](const auto& e) { return e.second == at; });
  // The index is first searched under the buffer's current number. A buffer renumbered since it
  // was queued is found by a full scan instead.
  if (entry == range.second) {  // renumbered since it was queued: look everywhere
    entry = std::find_if(q.byNumber.begin(), q.byNumber.end(), [&](const auto& e) { return e.second == at; });
  }
  if (entry != q.byNumber.end()) q.byNumber.erase(entry);
  // The walk cursor may point at the entry just erased, so getNextBuffer must fall back to
  // upper_bound.
  q.walkCursorSet = false;
  buffer->purgeDomain(q.domainName);
  return q.bufferQueue.erase(at);
}

void ZAV_BufferQueueManager::addBuffer(int index, ZAV_Buffer* buffer, int size) {
  ZAV_TraceScope trace("ZAV_BufferQueueManager::addBuffer", 3, {index, size});
  ZAV_DomainQueue& q = domainQueues[index];
  // A new buffer is always the newest in the queue and is indexed under its number at this moment.
  auto at = q.bufferQueue.insert(q.bufferQueue.end(), buffer);
  q.byNumber.emplace(buffer->querySequenceNumber(q.domainName), at);
  if (buffer->queryStatus(q.domainName) != ZAV_Buffer::inUse) ++q.discardable;
  buffer->setStatusListener(this);
  ++q.latestBuffers;
  // The adaptive average counts the queue's start size here, while the storage total counts the
  // actual size. adjustDomain adds the growth to both later.
  q.latestBufferSize += q.initialBufferSize;
  q.current_queue_storage += size;
}

void ZAV_BufferQueueManager::markInvalid(ZAV_DomainQueue& q, QueueIter from, QueueIter to) {
  // Marks the half-open range [from, to), and each change reaches bufferStatusChanged.
  for (auto it = from; it != to; ++it) (*it)->updateStatus(q.domainName, ZAV_Buffer::invalid);
}

void ZAV_BufferQueueManager::cleanBuffers(ZAV_Buffer* from, ZAV_Buffer* to, int index) {
  ZAV_TraceScope trace("ZAV_BufferQueueManager::cleanBuffers", 3, {index});
  ZAV_DomainQueue& q = domainQueues[index];
  // If `from` is not in the queue, both iterators are end and nothing changes. If `to` is missing,
  // every buffer from `from` to the newest is marked.
  auto first = std::find(q.bufferQueue.begin(), q.bufferQueue.end(), from);
  auto last = std::find(first, q.bufferQueue.end(), to);
  markInvalid(q, first, last);
}

void ZAV_BufferQueueManager::buildBufferDomains(domain_list* domains, buffer_domains* out) {
  ZAV_TraceScope trace("ZAV_BufferQueueManager::buildBufferDomains", 3);
  *out = buffer_domains();
  // Names are copied through listName, so each is bounded. A name without a record gets number 0.
  out->count = std::clamp(domains->count, 0, ZAV_MAX_DOMAINS);
  for (int i = 0; i < out->count; ++i) {
    zavCopyField(out->domainName[i], listName(domains, i).c_str());
    int index = getDomain(out->domainName[i]);
    out->sequenceNumber[i] = index >= 0 ? domainQueues[index].currentSequenceNumber : 0;
  }
}

void ZAV_BufferQueueManager::bufferStatusChanged(const char* domain, int oldStatus, int newStatus) {
  int index = getDomain(domain);
  if (index < 0) return;
  // Keeps discardable equal to the number of buffers not in use (status 1) for the domain. A
  // change between 2 and 3 leaves it alone, and a domain without a record is ignored.
  bool wasUnsent = oldStatus == ZAV_Buffer::inUse;
  bool isUnsent = newStatus == ZAV_Buffer::inUse;
  if (wasUnsent && !isUnsent) ++domainQueues[index].discardable;
  if (!wasUnsent && isUnsent) --domainQueues[index].discardable;
}

ZAV_Buffer* ZAV_BufferQueueManager::getExistingBuffer(ZAV_SequenceNumber sequence, const char* domain) {
  ZAV_TraceScope trace("ZAV_BufferQueueManager::getExistingBuffer", 3, {domain});
  int index = getDomain(domain);
  if (index < 0) return nullptr;
  auto range = domainQueues[index].byNumber.equal_range(sequence);
  if (range.first == range.second) return nullptr;
  // Several buffers may hold the same number, and the last entry of the range is the one returned.
  return *std::prev(range.second)->second;
}

ZAV_Buffer* ZAV_BufferQueueManager::getNextBuffer(const char* domain, ZAV_SequenceNumber after,
                                                  ZAV_SequenceNumber* number) {
  int index = getDomain(domain);
  if (index < 0) return nullptr;
  ZAV_DomainQueue& q = domainQueues[index];
  auto& byNumber = q.byNumber;
  auto it = byNumber.end();
  // Fast path for walking in order: if the last call returned `after`, the entry after the cursor
  // is tried first. Otherwise, or when that entry is not greater than `after`, upper_bound finds
  // it. With numbers 5, 6, 6, 8 and after = 5, the second 6 is returned; then after = 6 gives 8.
  if (q.walkCursorSet && q.walkCursor->first == after) it = std::next(q.walkCursor);
  if (it == byNumber.end() || it->first <= after) it = byNumber.upper_bound(after);
  if (it == byNumber.end()) return nullptr;
  // The newest holder of that number: the last of its (rarely several) entries.
  auto next = std::next(it);
  while (next != byNumber.end() && next->first == it->first) it = next++;
  q.walkCursor = it;
  q.walkCursorSet = true;
  if (number) *number = it->first;
  return *it->second;
}

int ZAV_BufferQueueManager::getSequenceNumbers(const char* domain, sequence_numbers* out) {
  ZAV_TraceScope trace("ZAV_BufferQueueManager::getSequenceNumbers", 3, {domain});
  sequence_numbers numbers;
  int index = getDomain(domain);
  if (index < 0) {
    zavLogError("ZAV_BufferQueueManager::getSequenceNumbers(char*,sequence_numbers*)", 1, kNoQueue, __LINE__, 3,
                {"getSequenceNumbers", kNoQueueText, domain});
    if (out) *out = numbers;
    return kNoQueue;
  }
  ZAV_DomainQueue& q = domainQueues[index];
  auto newest = newestValid(q);
  if (newest != q.bufferQueue.end()) numbers.current = (*newest)->querySequenceNumber(q.domainName);
  // Side effect: the record's number is pulled back to the newest valid buffer. oldest is the
  // first buffer from the front that is not invalid.
  if (numbers.current > 0) q.currentSequenceNumber = numbers.current;
  for (ZAV_Buffer* buffer : q.bufferQueue) {
    if (buffer->queryStatus(q.domainName) != ZAV_Buffer::invalid) {
      numbers.oldest = buffer->querySequenceNumber(q.domainName);
      break;
    }
  }
  if (out) *out = numbers;
  return 0;
}

int ZAV_BufferQueueManager::resetStatus(const char* domain, ZAV_SequenceNumber sequence, int status) {
  ZAV_TraceScope trace("ZAV_BufferQueueManager::resetStatus", 3, {domain, status});
  static constexpr char kModule[] = "ZAV_BufferQueueManager::resetStatus(char*,int,int)";
  int index = getDomain(domain);
  if (index < 0) {
    zavLogError(kModule, 1, kNoQueue, __LINE__, 3, {"resetStatus", "No buffer queue exists for this domain name", domain});
    return kNoQueue;
  }
  sequence_numbers numbers;
  getSequenceNumbers(domain, &numbers);
  // The accepted range is one below the oldest up to the current number: with oldest 10 and
  // current 20, 9 to 20 pass and 8 or 21 get kBadSequence. The sequence is checked before the
  // status.
  if (sequence > numbers.current || sequence < numbers.oldest - 1) {
    zavLogError(kModule, 2, kBadSequence, __LINE__, 3, {"resetStatus", "Invalid sequence number parameter"});
    return kBadSequence;
  }
  if (status < ZAV_Buffer::inUse || status > ZAV_Buffer::invalid) {
    zavLogError(kModule, 3, kBadStatus, __LINE__, 3, {"resetStatus", "Invalid status parameter", status});
    return kBadStatus;
  }
  ZAV_DomainQueue& q = domainQueues[index];
  // Every buffer whose number is at or above `sequence` gets the status, in number order, and the
  // listener adjusts discardable.
  for (auto it = q.byNumber.lower_bound(sequence); it != q.byNumber.end(); ++it) {
    (*it->second)->updateStatus(q.domainName, status);
  }
  return 0;
}

int ZAV_BufferQueueManager::initialNotification(const char* domain, ZAV_SequenceNumber sequence) {
  ZAV_TraceScope trace("ZAV_BufferQueueManager::initialNotification", 3, {domain});
  static constexpr char kModule[] = "ZAV_BufferQueueManager::initialNotification(char*,int)";
  int index = getDomain(domain);
  if (index < 0) {
    zavLogError(kModule, 1, kNoQueue, __LINE__, 3, {"initialNotification", kNoQueueText, domain});
    return kNoQueue;
  }
  ZAV_DomainQueue& q = domainQueues[index];
  long long sum = 0;
  bool counting = false;
  for (ZAV_Buffer* buffer : q.bufferQueue) {
    // Once one buffer in queue order reaches `sequence`, it and every newer buffer are summed. A
    // sum of 0 means no buffer qualified.
    counting = counting || buffer->querySequenceNumber(q.domainName) >= sequence;
    if (counting) sum += buffer->querySize();
  }
  if (sum == 0) {
    zavLogError(kModule, 2, kBadSequence, __LINE__, 3, {"initialNotification", "No buffer data exists for this sequence number"});
    return kBadSequence;
  }
  // The new limit is 1.5 times that data, but at least two maximum buffers, and capped by the user
  // share: a sum of 30000 with a maximum of 8000 gives 45000, and a share of 40000 lowers it to
  // 40000.
  long long limit = std::max(sum * 3 / 2, 2LL * maxBufferSize);
  if (q.userStorageLimit >= 0 && q.userStorageLimit < limit) limit = q.userStorageLimit;
  q.queueStorageLimit = limit;
  return 0;
}

int ZAV_BufferQueueManager::reset(const char* domain) {
  ZAV_TraceScope trace("ZAV_BufferQueueManager::reset", 3, {domain});
  int index = getDomain(domain);
  if (index < 0) {
    zavLogError("ZAV_BufferQueueManager::reset(char*)", 1, kNoQueue, __LINE__, 3, {"reset", kNoQueueText, domain});
    return kNoQueue;
  }
  ZAV_DomainQueue& q = domainQueues[index];
  // Every buffer leaves this queue. Only those that no other domain holds are parked, which may
  // destroy the oldest parked one. The limit and the numbering are kept.
  for (auto it = q.bufferQueue.begin(); it != q.bufferQueue.end();) {
    ZAV_Buffer* buffer = *it;
    it = removeFromQueue(q, it);
    if (buffer->queryNumDomains() == 0) parkOnOverflow(buffer, "reset deleting buffer ptr of ");
  }
  q.current_queue_storage = 0;
  q.latestBufferSize = 0;
  q.latestBuffers = 0;
  return 0;
}

ZAV_Buffer* ZAV_BufferQueueManager::getControlBuffer() {
  ZAV_TraceScope trace("ZAV_BufferQueueManager::getControlBuffer", 3);
  buffer_domains control;
  control.count = 1;
  zavCopyField(control.domainName[0], "CONTROL");
  control.sequenceNumber[0] = 1;
  // Each call empties the one control buffer, so anything the previous caller wrote in it is lost.
  // It is resized with the manager's increment, not kControlSize.
  controlBuffer->reinitBuffer(kControlSize, increment, &control);
  return controlBuffer.get();
}

int ZAV_BufferQueueManager::queryUnsentBuffers(const char* domain) {
  ZAV_TraceScope trace("ZAV_BufferQueueManager::queryUnsentBuffers", 3, {domain});
  int index = getDomain(domain);
  if (index < 0) {
    zavLogError("ZAV_BufferQueueManager::queryUnsentBuffers(char*)", 1, kNoQueue, __LINE__, 3,
                {"queryUnsentBuffers", kNoQueueText, domain});
    return kNoQueue;
  }
  ZAV_DomainQueue& q = domainQueues[index];
  auto newest = newestValid(q);
  // Only the newest buffer that is not invalid is checked: the result says whether that buffer is
  // still unsent.
  if (newest != q.bufferQueue.end() && (*newest)->queryStatus(q.domainName) == ZAV_Buffer::inUse) {
    return kNewestUnsent;
  }
  return kNothingUnsent;
}

int ZAV_BufferQueueManager::getDomain(const char* domain) const {
  if (domain == nullptr) return -1;
  // Exact, case-sensitive match among the records in use. A null name gives -1.
  for (int r = 0; r < numDomains; ++r) {
    if (std::strcmp(domainQueues[r].domainName, domain) == 0) return r;
  }
  return -1;
}
