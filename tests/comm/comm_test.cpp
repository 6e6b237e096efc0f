// ZAV_Communications against a recording transport and a recording agent:
// byte-exact control replies and the packing of queued buffers into replies.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "zav_record_log.h"
#include "buffer/zavg_ptx_reader.h"
#include "comm/zavgc.h"
#include "share/zavgtrc.h"

namespace {

// At namespace scope, so diagnostics are off before any test runs.
struct Quiet {
  Quiet() { zavSetDiagnostics(false); }
} quiet;

// The first 8 characters are the total length in hex, and only that many are kept: "00000028..."
// keeps 40 characters and drops anything after the buffer.
std::string textOf(const char* text) { return std::string(text, std::stoul(std::string(text, 8), nullptr, 16)); }

class RecordingAgent : public ZAV_CommunicationsAgent {
 public:
  const char* queryServicePointName() override { return "SP01"; }
  const char* queryAgentName() override { return "BLYTHMOR.ZAVHKORV"; }
  alert_hierarchy* queryAlertHierarchy() override { return nullptr; }
  // One timer entry per domain in the list, in list order.
  void setTimer(domain_list* domains) override {
    for (int i = 0; i < domains->count; ++i) timers.emplace_back(domains->domainName[i]);
  }
  std::vector<std::string> timers;
};

struct Notification {
  std::string text;
  std::vector<std::string> domains;
};

class RecordingTransport : public ZAV_Communications {
 public:
  RecordingTransport(ZAV_BufferQueueManager* m, int max, RecordingAgent* a) : ZAV_Communications(m, max, a) {}
  int sendNotification(ZAV_Buffer* buffer, domain_list domains) override {
    // Finishes the buffer for domain CONTROL and records its text and the addressed domains; it
    // returns failWith so a test can make the transport fail.
    Notification n{textOf(buffer->finishBuffer(2, "CONTROL")), {}};
    for (int i = 0; i < domains.count; ++i) n.domains.emplace_back(domains.domainName[i]);
    notifications.push_back(n);
    return failWith;
  }
  // Every alarm is the same 3 characters, "ALM".
  int buildAlarm(domain_list, int, int, void*, int* length, void*& alarm) override {
    *length = 3;
    alarm = const_cast<char*>("ALM");
    return 0;
  }
  int sendAlarm(int length, void* alarm) override {
    alarms.emplace_back(static_cast<char*>(alarm), length);
    return failWith;
  }
  int sendOpenResponse(buffstruct* text) override {
    // The raw pointer is kept too, so a test can tell whether the text was handed over in place.
    lastText = zavBuffstructText(text);
    replies.push_back(textOf(zavBuffstructText(text)));
    return failWith;
  }

  std::vector<std::string> replies;
  std::vector<Notification> notifications;
  std::vector<std::string> alarms;
  const char* lastText = nullptr;
  // 0 means success; any other value is what every send override returns.
  int failWith = 0;
};

struct Fixture {
  // Queues allow 200000 overall and 26000 per buffer; commMax is the largest reply.
  explicit Fixture(int commMax = 26000) : queues(200000, 26000), comm(&queues, commMax, &agent) {}

  // Queues buffers for `domain` whose fields part is `fieldsLength` characters.
  std::vector<ZAV_Buffer*> queue(const char* domain, std::vector<int> fieldsLengths) {
    // Each fieldsLength covers the whole field: 4 digits of name length, "N", 2 of type, 4 of
    // value length, then the value. The value is therefore length - 11 characters; 30 gives 19.
    std::vector<ZAV_Buffer*> out;
    domain_list list;
    list.count = 1;
    zavCopyField(list.domainName[0], domain);
    for (int length : fieldsLengths) {
      ZAV_Buffer* b = queues.getNewBuffer(&list, 1);
      // The letter follows the sequence number: #1 is 'a', and #27 is 'a' again.
      char letter = static_cast<char>('a' + (b->querySequenceNumber(domain) - 1) % 26);
      std::string value(length - 10 - 1, letter);
      EXPECT_EQ(b->addField("N", "00", value.c_str(), 0), 0);
      out.push_back(b);
    }
    return out;
  }

  ZAV_PtxBuffer reply(size_t i) {
    ZAV_PtxBuffer parsed;
    std::string error;
    // A strict parse, so every reply must be framed exactly.
    EXPECT_TRUE(ZAV_PtxReader::parse(comm.replies.at(i), &parsed, &error)) << error;
    return parsed;
  }

  ZAV_BufferQueueManager queues;
  RecordingAgent agent;
  RecordingTransport comm;
};

// Which queued buffers a reply carries: the letter each buffer's value is made of.
std::string carried(const ZAV_PtxBuffer& reply) {
  std::string letters;
  for (const ZAV_PtxField& f : reply.fields) {
    // '?' marks an N field with an empty value.
    if (f.name == "N") letters += f.value.empty() ? '?' : f.value[0];
  }
  return letters;
}

TEST(ControlReplies, FixedTextsAreByteExact) {
  struct Case {
    const char* why;
    std::function<int(ZAV_Communications&)> send;
    std::string text;
  };
  // sendFail writes its code in hex as RC, 2000 as 7D0 and 2016 as 7E0, and leaves out MSGTEXT
  // without a message. The NODATA reply is 20 + 8 + 2 + 10 = 40, hex 28.
  const Case cases[] = {
      {"failure with a message", [](ZAV_Communications& c) { return c.sendFail(2000, "INVALID RUN COMMAND"); },
       "000000590002000000010008FUNC000008FAIL0006RC0000077D0000BMSGTEXT000017INVALID RUN COMMAND"},
      {"failure without a message", [](ZAV_Communications& c) { return c.sendFail(2016, nullptr); },
       "000000350002000000010008FUNC000008FAIL0006RC000007" "7E0"},
      {"no data", [](ZAV_Communications& c) { return c.sendComplete(); },
       "000000280002000000010008FUNC00000ANODATA"},
  };
  for (const Case& c : cases) {
    Fixture f;
    // A fresh Fixture per case, so replies hold only that case's text.
    EXPECT_EQ(c.send(f.comm), 0) << c.why;
    ASSERT_EQ(f.comm.replies.size(), 1u) << c.why;
    EXPECT_EQ(f.comm.replies[0], c.text) << c.why;
  }
}

TEST(ControlReplies, NotificationsAddressTheirDomains) {
  Fixture f;
  // Without a domain the notification goes to ALL, as agentDownNotification's does; these go
  // through sendNotification, not replies.
  EXPECT_EQ(f.comm.agentUpNotification(nullptr), 0);
  EXPECT_EQ(f.comm.agentUpNotification("NETA"), 0);
  EXPECT_EQ(f.comm.agentDownNotification(), 0);
  ASSERT_EQ(f.comm.notifications.size(), 3u);
  EXPECT_EQ(f.comm.notifications[0].text, "000000290002000000010008FUNC00000BAGENTUP");
  EXPECT_EQ(f.comm.notifications[0].domains, std::vector<std::string>{"ALL"});
  EXPECT_EQ(f.comm.notifications[1].domains, std::vector<std::string>{"NETA"});
  EXPECT_EQ(f.comm.notifications[2].text, "000000350002000000010008FUNC000008FAIL0006RC0000078AC");
  EXPECT_EQ(f.comm.notifications[2].domains, std::vector<std::string>{"ALL"});
  EXPECT_TRUE(f.comm.replies.empty());
}

TEST(ControlReplies, TransportFailuresComeBackUnchanged) {
  Fixture f;
  f.comm.failWith = 7;
  // sendComplete and agentUpNotification return the transport's code unchanged, while
  // generateAlarm turns a failure into kSendFailed.
  EXPECT_EQ(f.comm.sendComplete(), 7);
  EXPECT_EQ(f.comm.agentUpNotification(nullptr), 7);
  EXPECT_EQ(f.comm.generateAlarm(domain_list(), 1, 2, nullptr), ZAV_Communications::kSendFailed);
  f.comm.failWith = 0;
  EXPECT_EQ(f.comm.generateAlarm(domain_list(), 1, 2, nullptr), 0);
  EXPECT_EQ(f.comm.alarms.back(), "ALM");
  EXPECT_EQ(f.comm.sendControlBuffer(nullptr), ZAV_Communications::kNotFinished);
}

TEST(SendBuffer, SmallBuffersGoInOneReply) {
  Fixture f;
  auto b = f.queue("D1", {30, 40, 50, 60, 70});
  // The host has 2, so buffers 3, 4 and 5 go, and buffer 2 stays in use.
  ASSERT_EQ(f.comm.sendBuffer("D1", 2), 0);
  ASSERT_EQ(f.comm.replies.size(), 1u);
  ZAV_PtxBuffer r = f.reply(0);
  EXPECT_EQ(r.sequenceNumber, 5u);
  EXPECT_EQ(carried(r), "cde");
  EXPECT_EQ(r.closingFunction(), "COMPLETE");
  // The 22 is the closing field, 4 + "FUNC" + 2 + 4 + "COMPLETE"; the header's sequence number is
  // the last buffer carried.
  EXPECT_EQ(r.length, 20u + 50 + 60 + 70 + 22);
  EXPECT_EQ(b[1]->queryStatus("D1"), ZAV_Buffer::inUse);
  for (int i = 2; i < 5; ++i) EXPECT_EQ(b[i]->queryStatus("D1"), ZAV_Buffer::sent);
  EXPECT_TRUE(f.agent.timers.empty());
}

TEST(SendBuffer, ReplyStopsWhenTheNextBufferDoesNotFit) {
  Fixture f;
  // 20 + 10000 + 10000 + 22 fits in 26000 but a third 10000 does not, so the reply stops at 4,
  // says HAVEDATA and starts a timer for D1.
  f.queue("D1", {10000, 10000, 10000, 10000, 10000});
  ASSERT_EQ(f.comm.sendBuffer("D1", 2), 0);
  ZAV_PtxBuffer r = f.reply(0);
  EXPECT_EQ(r.sequenceNumber, 4u);
  EXPECT_EQ(carried(r), "cd");
  EXPECT_EQ(r.closingFunction(), "HAVEDATA");
  EXPECT_EQ(f.agent.timers, std::vector<std::string>{"D1"});
  ASSERT_EQ(f.comm.sendBuffer("D1", 4), 0);
  EXPECT_EQ(carried(f.reply(1)), "e");
  EXPECT_EQ(f.reply(1).closingFunction(), "COMPLETE");
}

TEST(SendBuffer, FollowingHaveDataCollectsEverythingOnce) {
  Fixture f;
  // abc makes 20 + 21300 + 22; d (25000) goes alone at 25042; efg makes 20 + 15500 + 22, and
  // adding h would pass 26000; hi makes 20 + 14040 + 22. Each round's host number is the previous
  // reply's sequence number.
  f.queue("D1", {9000, 300, 12000, 25000, 700, 800, 14000, 14000, 40});
  ZAV_SequenceNumber host = 0;
  std::string all;
  for (int round = 0; round < 20; ++round) {
    size_t before = f.comm.replies.size();
    ASSERT_EQ(f.comm.sendBuffer("D1", host), 0);
    ASSERT_EQ(f.comm.replies.size(), before + 1);
    ZAV_PtxBuffer r = f.reply(before);
    EXPECT_LE(r.length, 26000u);
    host = r.sequenceNumber;
    all += carried(r);
    if (r.closingFunction() != "HAVEDATA") {
      EXPECT_EQ(r.closingFunction(), "COMPLETE");
      break;
    }
  }
  EXPECT_EQ(all, "abcdefghi");
  EXPECT_EQ(host, 9);
  EXPECT_EQ(f.comm.replies.size(), 4u);  // abc | d | efg | hi
}

TEST(SendBuffer, NearlyFullBufferGoesAlone) {
  for (ZAV_SequenceNumber count : {1, 2}) {
    Fixture f;
    // 25600 leaves no room for another buffer, so a second queued one makes the reply say
    // HAVEDATA.
    std::vector<int> lengths{25600};
    if (count == 2) lengths.push_back(100);
    auto b = f.queue("D1", lengths);
    ASSERT_EQ(f.comm.sendBuffer("D1", 0), 0);
    ZAV_PtxBuffer r = f.reply(0);
    EXPECT_EQ(r.sequenceNumber, 1u);
    EXPECT_EQ(r.closingFunction(), count == 1 ? "COMPLETE" : "HAVEDATA");
    EXPECT_EQ(f.comm.lastText, b[0]->queryText());  // handed over in place, not copied
    EXPECT_EQ(b[0]->queryStatus("D1"), ZAV_Buffer::sent);
  }
}

TEST(SendBuffer, SharedBufferCarriesEachDomainsNumber) {
  Fixture f;
  f.queue("A", {30});
  domain_list both;
  both.count = 2;
  zavCopyField(both.domainName[0], "A");
  zavCopyField(both.domainName[1], "B");
  // The shared buffer is A's #2 and B's #1.
  ZAV_Buffer* shared = f.queues.getNewBuffer(&both, 1);
  shared->addField("S", "00", "shared", 0);
  // B's reply carries B's number 1 and marks the buffer sent for B only.
  ASSERT_EQ(f.comm.sendBuffer("B", 0), 0);
  EXPECT_EQ(f.reply(0).sequenceNumber, 1u);
  EXPECT_EQ(f.reply(0).find("S")->value, "shared");
  EXPECT_EQ(shared->queryStatus("B"), ZAV_Buffer::sent);
  EXPECT_EQ(shared->queryStatus("A"), ZAV_Buffer::inUse);
  ASSERT_EQ(f.comm.sendBuffer("A", 0), 0);
  EXPECT_EQ(f.reply(1).sequenceNumber, 2u);
  EXPECT_EQ(carried(f.reply(1)), "a");
  // A's reply carries a and then the shared field S, which A had not yet been sent.
  EXPECT_EQ(f.reply(1).fields.size(), 3u);  // a, S, closing FUNC
}

TEST(SendBuffer, BufferLargerThanAReplyGoesAlone) {
  Fixture f(12000);  // replies smaller than the queued buffers may be
  f.queue("D1", {20000, 50});
  // The 20000 buffer exceeds the 12000 reply size but is still sent, on its own.
  ASSERT_EQ(f.comm.sendBuffer("D1", 0), 0);
  EXPECT_EQ(f.reply(0).sequenceNumber, 1u);
  EXPECT_EQ(carried(f.reply(0)), "a");
  ASSERT_EQ(f.comm.sendBuffer("D1", 1), 0);
  EXPECT_EQ(carried(f.reply(1)), "b");
}

TEST(SendBuffer, HostNumbersAtAndAboveTheQueue) {
  Fixture f;
  f.queue("D1", {30, 30});
  // A host number equal to current leaves nothing to send, so the reply is NODATA.
  EXPECT_EQ(f.comm.sendBuffer("D1", 2), 0);
  EXPECT_EQ(f.comm.replies.back(), "000000280002000000010008FUNC00000ANODATA");
  zavClearRecords();
  // A host number above current is refused and logged, and no reply is sent.
  EXPECT_EQ(f.comm.sendBuffer("D1", 3), ZAV_Communications::kHostAhead);
  EXPECT_EQ(f.comm.replies.size(), 1u);
  EXPECT_TRUE(zavLogged("Host sequence number > current sequence number"));
  // An unknown domain counts as current 0: host 0 gets NODATA, and 1 is ahead.
  EXPECT_EQ(f.comm.sendBuffer("NONE", 0), 0);
  EXPECT_EQ(f.comm.replies.back(), "000000280002000000010008FUNC00000ANODATA");
  EXPECT_EQ(f.comm.sendBuffer("NONE", 1), ZAV_Communications::kHostAhead);
}

TEST(SendBuffer, InvalidBuffersAreSkipped) {
  Fixture f;
  auto b = f.queue("D1", {30, 30, 30, 30});
  b[1]->abortBuffer();
  ASSERT_EQ(f.comm.sendBuffer("D1", 0), 0);
  // The aborted #2 is left out, and the reply still reaches #4.
  EXPECT_EQ(carried(f.reply(0)), "acd");
  EXPECT_EQ(f.reply(0).sequenceNumber, 4u);
  EXPECT_EQ(b[1]->queryStatus("D1"), ZAV_Buffer::invalid);
}

TEST(SendBuffer, NumbersAfterAResetAndGaps) {
  Fixture f;
  f.queue("D1", {30, 30, 30});
  f.queues.reset("D1");
  // After the reset, numbering goes on at 4 and 5, so the letters are 'd' and 'e'.
  f.queue("D1", {30, 30});  // numbered 4 and 5
  ASSERT_EQ(f.comm.sendBuffer("D1", 0), 0);
  ZAV_PtxBuffer r = f.reply(0);
  EXPECT_EQ(r.sequenceNumber, 5u);
  EXPECT_EQ(carried(r), "de");
}

TEST(SendBuffer, EmptyBufferEndsTheReply) {
  Fixture f;
  f.queue("D1", {30});
  domain_list list;
  list.count = 1;
  zavCopyField(list.domainName[0], "D1");
  f.queues.getNewBuffer(&list, 1);  // number 2, no fields
  f.queue("D1", {30});
  // The empty #2 ends the reply: it carries a, reports 2 and says HAVEDATA, so #3 comes in the
  // next reply.
  ASSERT_EQ(f.comm.sendBuffer("D1", 0), 0);
  EXPECT_EQ(carried(f.reply(0)), "a");
  EXPECT_EQ(f.reply(0).sequenceNumber, 2u);
  EXPECT_EQ(f.reply(0).closingFunction(), "HAVEDATA");
  ASSERT_EQ(f.comm.sendBuffer("D1", 2), 0);
  EXPECT_EQ(carried(f.reply(1)), "c");
}

TEST(SendBuffer, FailedSendStartsNoTimer) {
  Fixture f;
  f.queue("D1", {10000, 10000, 10000});
  f.comm.failWith = 9;
  // a and b would make a HAVEDATA reply, but the failed send returns 9 and starts no timer.
  EXPECT_EQ(f.comm.sendBuffer("D1", 0), 9);
  EXPECT_TRUE(f.agent.timers.empty());
}

}  // namespace
