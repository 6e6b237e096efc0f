// ZAV_BufferQueueManager: numbering, shares, limits, recycling, records.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "buffer_fixture.h"
#include "zav_record_log.h"
#include "buffer/zavgbqm.h"

namespace {

// Constructed at namespace scope, so it exists before any test in this file runs.
QuietDiagnostics quiet;

// The second argument of getNewBuffer is 1 in every call in these tests.
ZAV_Buffer* newBuffer(ZAV_BufferQueueManager& m, std::initializer_list<const char*> names) {
  domain_list list = listOf(names);
  return m.getNewBuffer(&list, 1);
}

// Walks the domain's queue front to back, including invalid buffers still in it.
std::vector<ZAV_SequenceNumber> numbersOf(ZAV_BufferQueueManager& m, const char* domain) {
  std::vector<ZAV_SequenceNumber> out;
  for (ZAV_Buffer* b : m.queryDomainQueue(m.getDomain(domain)).bufferQueue) out.push_back(b->querySequenceNumber(domain));
  return out;
}

// current is the newest valid number and oldest the oldest one counted; both are 0 for an emptied
// queue.
sequence_numbers numbers(ZAV_BufferQueueManager& m, const char* domain) {
  sequence_numbers n;
  m.getSequenceNumbers(domain, &n);
  return n;
}

TEST(QueueNumbering, FirstBuffersOfADomain) {
  ZAV_BufferQueueManager m(200000, 26000);
  // The increment is also the size a domain's first buffer starts at, as the lines below check.
  EXPECT_EQ(m.queryIncrement(), 4000);
  ZAV_Buffer* first = newBuffer(m, {"D1"});
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->querySequenceNumber("D1"), 1);
  EXPECT_EQ(first->querySize(), 4000);
  EXPECT_EQ(newBuffer(m, {"D1"})->querySequenceNumber("D1"), 2);
  EXPECT_EQ(numbers(m, "D1").current, 2);
  EXPECT_EQ(numbers(m, "D1").oldest, 1);
}

TEST(QueueNumbering, IncrementFollowsTheRoomToTheMaximum) {
  struct Case {
    int max, increment;
  };
  // Pairs of maximum and expected increment; the increment shrinks with the maximum but stays at
  // 1000 for the two smallest maxima here.
  for (Case c : {Case{26000, 4000}, Case{24000, 2000}, Case{14000, 1000}, Case{2000, 1000}}) {
    ZAV_BufferQueueManager m(-1, c.max);
    EXPECT_EQ(m.queryIncrement(), c.increment) << c.max;
  }
}

TEST(QueueNumbering, InvalidNewestBuffersGiveTheirNumbersAgain) {
  ZAV_BufferQueueManager m(200000, 26000);
  for (int i = 0; i < 4; ++i) newBuffer(m, {"D1"});
  // With 3, buffers #3 and #4 become invalid, so current falls back to 2 and the next buffer takes
  // number 3 again.
  ASSERT_EQ(m.resetStatus("D1", 3, ZAV_Buffer::invalid), 0);
  EXPECT_EQ(numbers(m, "D1").current, 2);
  ZAV_Buffer* again = newBuffer(m, {"D1"});
  EXPECT_EQ(again->querySequenceNumber("D1"), 3);
  EXPECT_EQ(m.getExistingBuffer(3, "D1"), again);  // the new holder, not the invalid one
  // The invalid #3 and #4 stay queued in place and the new #3 is appended, so a number can appear
  // twice and lookups must return the valid holder.
  EXPECT_EQ(numbersOf(m, "D1"), (std::vector<ZAV_SequenceNumber>{1, 2, 3, 4, 3}));
}

TEST(QueueNumbering, ResetEmptiesButNumberingContinues) {
  ZAV_BufferQueueManager m(200000, 26000);
  for (int i = 0; i < 3; ++i) newBuffer(m, {"D1"});
  // reset moves all three buffers to the overflow chain and zeroes the numbers and storage, but
  // keeps the domain's counter going.
  ASSERT_EQ(m.reset("D1"), 0);
  EXPECT_EQ(numbers(m, "D1").current, 0);
  EXPECT_EQ(numbers(m, "D1").oldest, 0);
  EXPECT_EQ(m.queryDomainQueue(0).current_queue_storage, 0);
  EXPECT_EQ(m.queryOverflowCount(), 3);
  EXPECT_EQ(newBuffer(m, {"D1"})->querySequenceNumber("D1"), 4);
  // The chain shrinks by one because the new buffer is taken from it.
  EXPECT_EQ(m.queryOverflowCount(), 2);  // recycled from the chain
  EXPECT_EQ(m.reset("NONE"), ZAV_BufferQueueManager::kNoQueue);
}

TEST(QueueShares, OverallLimitIsSharedAmongDomains) {
  ZAV_BufferQueueManager m(200000, 26000);
  newBuffer(m, {"D1"});
  // A single domain takes the whole 200000.
  EXPECT_EQ(m.queryDomainQueue(0).queueStorageLimit, 200000);
  newBuffer(m, {"D2"});
  newBuffer(m, {"D3"});
  for (int r = 0; r < 3; ++r) {
    // 200000 / 3 = 66666 by integer division; both the queue limit and the user limit follow the
    // share.
    EXPECT_EQ(m.queryDomainQueue(r).queueStorageLimit, 66666) << r;
    EXPECT_EQ(m.queryDomainQueue(r).userStorageLimit, 66666) << r;
  }
  // A negative maximum means no user limit: it is stored as -1, while the queue limit takes 128000
  // here.
  ZAV_BufferQueueManager unlimited(-5, 26000);
  newBuffer(unlimited, {"D1"});
  newBuffer(unlimited, {"D2"});
  EXPECT_EQ(unlimited.queryDomainQueue(0).queueStorageLimit, 128000);
  EXPECT_EQ(unlimited.queryDomainQueue(1).userStorageLimit, -1);
}

TEST(QueueLimits, UnsentBuffersAreNeverTrimmed) {
  ZAV_BufferQueueManager m(8000, 26000);
  // Twenty buffers of 4000 make 80000 against a limit of 8000, and all are kept because none has
  // been sent.
  for (int i = 0; i < 20; ++i) newBuffer(m, {"D1"});
  EXPECT_EQ(m.queryDomainQueue(0).bufferQueue.size(), 20u);
  EXPECT_EQ(m.queryDomainQueue(0).current_queue_storage, 80000);
}

TEST(QueueLimits, StaleUnsentBuffersBecomeInvalidAndSentOnesGo) {
  // 16000 holds four buffers of 4000, so a fifth needs one removed.
  ZAV_BufferQueueManager m(16000, 26000);
  std::vector<ZAV_Buffer*> b;
  for (int i = 0; i < 4; ++i) b.push_back(newBuffer(m, {"D1"}));
  b[2]->finishBuffer(2, "D1");  // sent
  b[3]->finishBuffer(2, "D1");
  // The oldest sent buffer, #3, is dropped and its object reused for #5. The unsent #1 and #2 are
  // older than sent buffers, so they become invalid and no longer count for oldest, which moves to
  // 4.
  ZAV_Buffer* fifth = newBuffer(m, {"D1"});
  EXPECT_EQ(fifth, b[2]);  // the purged buffer is reused at once
  EXPECT_EQ(numbersOf(m, "D1"), (std::vector<ZAV_SequenceNumber>{1, 2, 4, 5}));
  EXPECT_EQ(b[0]->queryStatus("D1"), ZAV_Buffer::invalid);
  EXPECT_EQ(b[1]->queryStatus("D1"), ZAV_Buffer::invalid);
  EXPECT_EQ(numbers(m, "D1").oldest, 4);
  // Room is needed again for #6; the invalid #1 goes, while the sent #4 stays.
  newBuffer(m, {"D1"});  // the invalid ones go on a later check
  EXPECT_EQ(numbersOf(m, "D1"), (std::vector<ZAV_SequenceNumber>{2, 4, 5, 6}));
  EXPECT_EQ(m.getExistingBuffer(1, "D1"), nullptr);
}

// What may be discarded follows every status change, wherever it is made.
TEST(QueueLimits, DiscardingFollowsStatusChanges) {
  ZAV_BufferQueueManager m(16000, 26000);
  std::vector<ZAV_Buffer*> b;
  for (int i = 0; i < 4; ++i) b.push_back(newBuffer(m, {"D1"}));
  for (ZAV_Buffer* x : b) x->finishBuffer(2, "D1");
  // Number 0 covers the whole queue, so all four are in use again and #5 forces nothing out,
  // leaving 20000 over a 16000 limit.
  ASSERT_EQ(m.resetStatus("D1", 0, ZAV_Buffer::inUse), 0);  // to be sent again: keep them all
  newBuffer(m, {"D1"});
  EXPECT_EQ(numbersOf(m, "D1"), (std::vector<ZAV_SequenceNumber>{1, 2, 3, 4, 5}));
  // abortBuffer makes #1 invalid, and invalid buffers are discarded before any other.
  b[0]->abortBuffer();  // invalid: the first to go
  newBuffer(m, {"D1"});
  EXPECT_EQ(numbersOf(m, "D1"), (std::vector<ZAV_SequenceNumber>{2, 3, 4, 5, 6}));

  // A buffer sent to one domain only is still unsent for the other.
  ZAV_BufferQueueManager two(16000, 26000);  // 8000 each once B exists
  newBuffer(two, {"B"});
  // The shared buffer is A's #1 and B's #2.
  ZAV_Buffer* shared = newBuffer(two, {"A", "B"});
  shared->finishBuffer(2, "B");
  newBuffer(two, {"A"});
  newBuffer(two, {"A"});
  // A holds 12000 over its 8000 share, yet the shared buffer, sent only for B, is kept as unsent
  // for A.
  EXPECT_EQ(numbersOf(two, "A"), (std::vector<ZAV_SequenceNumber>{1, 2, 3}));
}

TEST(QueueLimits, InitialNotificationSetsTheLimitFromWaitingData) {
  ZAV_BufferQueueManager m(-1, 26000);
  newBuffer(m, {"D1"});
  ZAV_Buffer* big = newBuffer(m, {"D1"});
  // addFieldOfLength grows the buffer in steps until it reaches 8000.
  ASSERT_EQ(addFieldOfLength(*big, 5000), 0);  // grows to 8000
  ASSERT_EQ(big->querySize(), 8000);
  // With host number 1, the waiting data is buffer #2 at 8000, and the queue limit is set to
  // 52000.
  ASSERT_EQ(m.initialNotification("D1", 1), 0);
  EXPECT_EQ(m.queryDomainQueue(0).queueStorageLimit, 52000);
  // 3 is above current 2.
  EXPECT_EQ(m.initialNotification("D1", 3), ZAV_BufferQueueManager::kBadSequence);
  EXPECT_EQ(m.initialNotification("NONE", 1), ZAV_BufferQueueManager::kNoQueue);

  ZAV_BufferQueueManager shared(30000, 26000);
  newBuffer(shared, {"D1"});
  // With a user maximum of 30000, the limit taken from waiting data is capped at the domain's
  // share.
  ASSERT_EQ(shared.initialNotification("D1", 0), 0);
  EXPECT_EQ(shared.queryDomainQueue(0).queueStorageLimit, 30000);  // never above the share
}

TEST(QueueStatus, ResetStatusRange) {
  ZAV_BufferQueueManager m(200000, 26000);
  std::vector<ZAV_Buffer*> b;
  for (int i = 0; i < 4; ++i) b.push_back(newBuffer(m, {"D1"}));
  // 2 makes #2 to #4 invalid, leaving current at 1.
  ASSERT_EQ(m.resetStatus("D1", 2, ZAV_Buffer::invalid), 0);
  EXPECT_EQ(numbers(m, "D1").current, 1);
  // 0 is one below the oldest and takes in the whole queue, the invalid buffers included.
  EXPECT_EQ(m.resetStatus("D1", 0, ZAV_Buffer::sent), 0);  // oldest - 1: the whole queue
  for (ZAV_Buffer* x : b) EXPECT_EQ(x->queryStatus("D1"), ZAV_Buffer::sent);
  // 5 is above the current number; status 4 is not one resetStatus accepts.
  EXPECT_EQ(m.resetStatus("D1", 5, 1), ZAV_BufferQueueManager::kBadSequence);
  EXPECT_EQ(m.resetStatus("D1", 1, 4), ZAV_BufferQueueManager::kBadStatus);
  EXPECT_EQ(m.resetStatus("NONE", 1, 1), ZAV_BufferQueueManager::kNoQueue);
}

TEST(QueueStatus, UnsentQuery) {
  ZAV_BufferQueueManager m(200000, 26000);
  newBuffer(m, {"D1"});
  // The only buffer is in use; once a newer buffer is sent the answer turns to kNothingUnsent,
  // although #1 is still in use.
  EXPECT_EQ(m.queryUnsentBuffers("D1"), ZAV_BufferQueueManager::kNewestUnsent);
  newBuffer(m, {"D1"})->finishBuffer(2, "D1");
  EXPECT_EQ(m.queryUnsentBuffers("D1"), ZAV_BufferQueueManager::kNothingUnsent);
  m.reset("D1");
  EXPECT_EQ(m.queryUnsentBuffers("D1"), ZAV_BufferQueueManager::kNothingUnsent);
  EXPECT_EQ(m.queryUnsentBuffers("NONE"), ZAV_BufferQueueManager::kNoQueue);
  // n starts nonzero to show that a failed lookup still clears current.
  sequence_numbers n{7, 7};
  EXPECT_EQ(m.getSequenceNumbers("NONE", &n), ZAV_BufferQueueManager::kNoQueue);
  EXPECT_EQ(n.current, 0);
}

TEST(QueueSharing, OneBufferServesSeveralDomains) {
  ZAV_BufferQueueManager m(200000, 26000);
  newBuffer(m, {"A"});
  newBuffer(m, {"A"});
  ZAV_Buffer* shared = newBuffer(m, {"A", "B"});
  // Each domain numbers the shared buffer on its own counter.
  EXPECT_EQ(shared->querySequenceNumber("A"), 3);
  EXPECT_EQ(shared->querySequenceNumber("B"), 1);
  EXPECT_EQ(m.getExistingBuffer(1, "B"), shared);
  // Resetting A frees only A's own two buffers; the shared one stays queued for B, with one domain
  // left on it.
  ASSERT_EQ(m.reset("A"), 0);
  EXPECT_EQ(m.queryOverflowCount(), 2);  // B still holds the shared one
  EXPECT_EQ(shared->queryNumDomains(), 1);
  EXPECT_EQ(m.getExistingBuffer(1, "B"), shared);
  ASSERT_EQ(m.reset("B"), 0);
  EXPECT_EQ(m.queryOverflowCount(), 3);
}

TEST(QueueSharing, BadDomainListsAreRefused) {
  ZAV_BufferQueueManager m(200000, 26000);
  domain_list empty;
  EXPECT_EQ(m.getNewBuffer(&empty, 1), nullptr);
  EXPECT_EQ(newBuffer(m, {"A", "A"}), nullptr);
  // Six names are set but count says 7, above the six a list may hold.
  domain_list seven = listOf({"A", "B", "C", "D", "E", "F"});
  seven.count = 7;
  EXPECT_EQ(m.getNewBuffer(&seven, 1), nullptr);
  EXPECT_EQ(m.getNewBuffer(nullptr, 1), nullptr);
  // No refused list leaves a domain record behind.
  EXPECT_EQ(m.queryNumDomains(), 0);
}

TEST(QueueRecycling, OverflowChainKeepsTenBuffers) {
  ZAV_BufferQueueManager m(-1, 26000);
  // Eleven buffers are reset, but the chain keeps only kMaxOverflow of them.
  for (int i = 0; i < 11; ++i) newBuffer(m, {"D1"});
  m.reset("D1");
  EXPECT_EQ(m.queryOverflowCount(), ZAV_BufferQueueManager::kMaxOverflow);
}

TEST(QueueRecycling, StartingSizeAdaptsToRecentBuffers) {
  ZAV_BufferQueueManager m(-1, 26000);
  // All 50 buffers grow to 8000, so new buffers start at 8000 and the count of recent buffers
  // restarts at 1.
  for (int i = 0; i < 50; ++i) {
    ZAV_Buffer* b = newBuffer(m, {"D1"});
    ASSERT_EQ(addFieldOfLength(*b, 5000), 0);  // each grows to 8000
  }
  EXPECT_EQ(newBuffer(m, {"D1"})->querySize(), 8000);
  EXPECT_EQ(m.queryDomainQueue(0).initialBufferSize, 8000);
  EXPECT_EQ(m.queryDomainQueue(0).latestBuffers, 1);

  // A maximum of 500 is below kMinSize; buffers and the starting size are still held at kMinSize
  // or more.
  ZAV_BufferQueueManager small(-1, 500);
  for (int i = 0; i < 51; ++i) {
    ZAV_Buffer* b = newBuffer(small, {"D1"});
    ASSERT_GE(b->querySize(), ZAV_Buffer::kMinSize);
  }
  EXPECT_GE(small.queryDomainQueue(0).initialBufferSize, ZAV_Buffer::kMinSize);
}

TEST(QueueRecords, SeventhDomainReusesAnEmptyQueuesRecord) {
  ZAV_BufferQueueManager m(200000, 26000);
  // Six domains take all six records, and A also gets a second buffer.
  for (const char* d : {"A", "B", "C", "D", "E", "F"}) newBuffer(m, {d});
  newBuffer(m, {"A"});
  EXPECT_EQ(newBuffer(m, {"G"}), nullptr);  // every queue holds buffers
  EXPECT_EQ(m.queryNumDomains(), 6);

  ASSERT_EQ(m.reset("A"), 0);
  // After A's reset its empty record goes to G: same index 0, numbering from 1, and A is no longer
  // found.
  ZAV_Buffer* g = newBuffer(m, {"G"});
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->querySequenceNumber("G"), 1);
  EXPECT_EQ(m.getDomain("G"), 0);
  EXPECT_EQ(m.getDomain("A"), -1);
  // G's limit is 200000 shared among six domains, 33333.
  EXPECT_EQ(m.queryDomainQueue(0).queueStorageLimit, 200000 / 6);

  EXPECT_EQ(newBuffer(m, {"A"}), nullptr);
  ASSERT_EQ(m.reset("B"), 0);
  // A takes B's emptied record, but its numbering resumes at 3 after its earlier 1 and 2.
  ZAV_Buffer* back = newBuffer(m, {"A"});
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->querySequenceNumber("A"), 3);  // A's numbering goes on
}

TEST(QueueRecords, ListedDomainsKeepTheirEmptyRecords) {
  ZAV_BufferQueueManager m(200000, 26000);
  for (const char* d : {"A", "B", "C", "D", "E", "F"}) newBuffer(m, {d});
  m.reset("A");
  // A's record is empty but A is in the list: G finds no record.
  EXPECT_EQ(newBuffer(m, {"A", "G"}), nullptr);
  ZAV_Buffer* b = newBuffer(m, {"A"});
  ASSERT_NE(b, nullptr);
  // A alone keeps its own record and continues at 2.
  EXPECT_EQ(b->querySequenceNumber("A"), 2);
}

TEST(QueueControl, ControlBufferStartsEmptyEachTime) {
  ZAV_BufferQueueManager m(200000, 26000);
  // Fields added here are gone on the next call: only the 20-character header remains, in a
  // 512-character buffer.
  ZAV_Buffer* c = m.getControlBuffer();
  c->addField("FUNC", "00", "X", 0);
  c = m.getControlBuffer();
  EXPECT_EQ(c->queryOffset(), 20);
  EXPECT_EQ(c->querySize(), 512);
  // Finishing the empty control buffer gives a bare header: length 0x14 = 20, version 2, sequence
  // 1.
  EXPECT_EQ(finishedText(c->finishBuffer(2, "CONTROL")), "00000014000200000001");
}

}  // namespace

namespace {

// Every refusal leaves one error record saying why, under the routine's name.
TEST(ErrorRecords, RefusalsAreRecorded) {
  struct Case {
    const char* why;
    std::function<void()> act;
    const char* module;
    const char* text;
  };
  buffer_domains d = domainsOf({{"D", 1}});
  // One buffer and one full manager serve all cases; every act is a refusal, so both stay usable.
  ZAV_Buffer b(100, 100, 1000, &d);
  ZAV_BufferQueueManager full(200000, 26000);
  // Six domains take every record, so any seventh domain is refused.
  for (const char* name : {"A", "B", "C", "D", "E", "F"}) newBuffer(full, {name});
  const Case cases[] = {
      {"type of one character", [&] { b.addField("N", "0", "v", 0); }, "ZAV_Buffer::addField(char*,char*,char*,int)",
       "Field type is not two characters"},
      {"empty name", [&] { b.addField("", "00", "v", 0); }, "ZAV_Buffer::addField(char*,char*,char*,int)",
       "Found a null value for NAME"},
      {"long function", [&] { b.finishBuffer(2, "D", "TOOLONGFN", 0); },
       "ZAV_Buffer::finishBuffer(int,char*,char*,int)", "Function text longer than the reserve holds"},
      {"empty block", [&] { b.addBlock(0, "x"); }, "ZAV_Buffer::addBlock(int,char*)", "Invalid block length"},
      {"bad rollback", [&] { b.returnToLastCheckpoint(3); }, "ZAV_Buffer::returnToLastCheckpoint(int)",
       "Invalid checkpoint parameter"},
      {"foreign domain", [&] { b.updateStatus("X", 2); }, "ZAV_Buffer::updateStatus(char*,int)",
       "Domain name not associated with this buffer"},
      {"seventh domain", [&] { newBuffer(full, {"G"}); },
       "ZAV_BufferQueueManager::getNewBuffer(domain_list*,int)", "No buffer queue record free for a new domain"},
      {"unknown queue", [&] { full.reset("G"); }, "ZAV_BufferQueueManager::reset(char*)",
       "No buffer queue exists for this domain"},
  };
  for (const Case& c : cases) {
    // Records are cleared before each act, so the single record expected belongs to that act
    // alone.
    zavClearRecords();
    c.act();
    ASSERT_EQ(zavErrorRecords().size(), 1u) << c.why;
    EXPECT_EQ(zavErrorRecords()[0].module, c.module) << c.why;
    EXPECT_TRUE(zavLogged(c.text)) << c.why;
  }
  // The earlier refusal changed nothing: G is still refused.
  EXPECT_EQ(newBuffer(full, {"G"}), nullptr);
}

}  // namespace
