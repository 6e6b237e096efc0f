// The topology events against a real queue manager: which case each host
// number selects, what the agent is asked to do, and what the host receives.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ptxread.h"
#include "agent/zavgagnt.h"
#include "buffer/zavgb.h"
#include "buffer/zavgbqm.h"
#include "comm/zavgc.h"
#include "event/zavgce.h"
#include "event/zavgchge.h"
#include "mro/zavgmro.h"
#include "event/zavgste.h"
#include "event/zavgstue.h"
#include "share/zavgtrc.h"

namespace {

// Replies and notifications as the host would get them.
class RecordingCommunications : public ZAV_Communications {
 public:
  using ZAV_Communications::ZAV_Communications;
  // Keeps the finished notification text instead of sending it.
  int sendNotification(ZAV_Buffer* buffer, domain_list) override {
    std::string text;
    buffer->copyFinishedText(2, "CONTROL", &text);
    notifications.push_back(text);
    return 0;
  }
  // Produces an empty alarm, so nothing is sent for it.
  int buildAlarm(domain_list, int, int, void*, int* length, void*& alarm) override {
    *length = 0;
    alarm = nullptr;
    return 0;
  }
  int sendAlarm(int, void*) override { return 0; }
  // The first eight of the reply's 20 leading characters are the hex length of the whole reply,
  // for example "00000040" for 64, and exactly that many characters are kept.
  int sendOpenResponse(buffstruct* text) override {
    std::string all(zavBuffstructText(text), 20);
    size_t length = std::stoul(all.substr(0, 8), nullptr, 16);
    replies.emplace_back(zavBuffstructText(text), length);
    return 0;
  }
  std::vector<std::string> replies;
  std::vector<std::string> notifications;
};

// Writes one numbered buffer per build or update, as the builder does (an
// update that finds nothing new still writes its closing COMPLETE field).
class FakeAgent : public ZAV_AGeNT {
 public:
  // Replaces the base's communications with a recording one that shares the agent's buffer queue
  // manager.
  FakeAgent() : ZAV_AGeNT(-1, 26000, "BLYTHMOR.ZAVHKORV", 2) {
    communications = std::make_unique<RecordingCommunications>(bufferQueueManager.get(), 26000, this);
  }
  // The recorder is released here, in the derived destructor, before any base member is destroyed.
  ~FakeAgent() override { communications.reset(); }
  // Records the call first, so a failing build still shows in calls, then either returns 1 without
  // writing or writes one buffer.
  int buildTopo(char* domain, char*, int type) override {
    calls.push_back(type == ZAV_BUILD ? "BUILD" : "REBUILD");
    if (failBuild) return 1;
    write(domain, type == ZAV_BUILD ? "BUILD" : "REBUILD");
    return 0;
  }
  // Records the host number and whether the flag was set, and always writes one COMPLETE buffer.
  int updateTopo(char* domain, char*, char*, int sequence, bool flag) override {
    calls.push_back("UPDATE " + std::to_string(sequence) + (flag ? " active" : ""));
    write(domain, "COMPLETE");
    return 0;
  }
  void unsolicitedTopoNotification(void*) override {}
  void PTXCommand(void* command) override {
    calls.push_back(command ? std::string("PTX ") + static_cast<char*>(command) : "PTX null");
  }
  void changeNotification(void* change) override { calls.push_back(change ? "CHANGE" : "CHANGE null"); }

  // Opens one buffer for the named domain, sets its FUNC field and finishes it, so each build or
  // update adds exactly one numbered buffer to the queue.
  void write(const char* domain, const char* function) {
    domain_list list;
    list.count = 1;
    zavCopyField(list.domainName[0], domain);
    managedResourceObject->agentStarted(&list, "SPA");
    managedResourceObject->setFieldValue("FUNC", 0, function);
    managedResourceObject->agentFinished();
  }
  // The cast holds because the constructor always installs a RecordingCommunications.
  RecordingCommunications* comm() { return static_cast<RecordingCommunications*>(communications.get()); }

  std::vector<std::string> calls;
  bool failBuild = false;
};

// Sequence number and closing function of a reply, and the number of the
// first buffer it carries (each queued buffer holds one "N" field).
struct Reply {
  long long sequence = 0;
  std::string closing;
  std::string first;
};

// The closing function is the value of the last field, and the first carried number is the value
// of the first "N" field.
Reply readReply(const std::string& text) {
  zavhost::PtxBuffer buffer;
  std::string error;
  EXPECT_TRUE(zavhost::readPtxBuffer(text, buffer, error)) << error;
  Reply r;
  r.sequence = buffer.sequence;
  if (!buffer.fields.empty()) r.closing = buffer.fields.back().value;
  for (const auto& f : buffer.fields) {
    if (f.name == "N" && r.first.empty()) r.first = f.value;
  }
  return r;
}

class TopologyEvents : public ::testing::Test {
 protected:
  // Builds a fresh agent with domain NETA in status "129", which zavStatusFlag reads as active.
  void SetUp() override {
    zavSetDiagnostics(false);
    agent = std::make_unique<FakeAgent>();
    agent->createDomain("NETA", "129");
  }
  ZAV_BufferQueueManager* queues() { return agent->getBufferQueueManager(); }
  // Queues buffers numbered `from` to `to` (those below `from` are used and
  // thrown away first, so the queue starts at `from`).
  void fill(int from, int to) {
    domain_list list;
    list.count = 1;
    zavCopyField(list.domainName[0], "NETA");
    for (int n = 1; n <= to; ++n) {
      if (n == from) queues()->reset("NETA");
      ZAV_Buffer* b = queues()->getNewBuffer(&list, 1);
      b->addField("N", "00", std::to_string(n).c_str(), 0);
    }
  }
  sequence_numbers numbers() {
    sequence_numbers s;
    queues()->getSequenceNumbers("NETA", &s);
    return s;
  }
  int run(ZAV_Event& event) {
    return event.handleEvent(agent.get(), agent->getBufferQueueManager(), agent->getCommunications());
  }
  std::unique_ptr<FakeAgent> agent;
};

// n is the number the host last holds: 0 asks for a build, a number from one below the oldest up
// to the newest resends the rest, and anything outside that range rebuilds.
TEST_F(TopologyEvents, SendTopologyCases) {
  struct Case {
    const char* what;
    int from, to;  // queue before; from 0: no queue at all
    int n;
    std::string call;
    long long replySequence;
    std::string closing;
    std::string firstCarried;  // "" when the reply carries no queued buffer
  } cases[] = {
      {"from scratch empties the queue", 1, 5, 0, "BUILD", 6, "COMPLETE", ""},
      {"host up to date: update, its COMPLETE buffer", 1, 5, 5, "UPDATE 5 active", 6, "COMPLETE", ""},
      {"within the queue: resend from n", 1, 5, 3, "UPDATE 3 active", 6, "COMPLETE", "4"},
      {"one before the oldest is still within", 3, 5, 2, "UPDATE 2 active", 6, "COMPLETE", "3"},
      {"older than the queue: rebuild", 3, 5, 1, "REBUILD", 6, "COMPLETE", ""},
      {"ahead of the queue: rebuild", 1, 5, 9, "REBUILD", 6, "COMPLETE", ""},
      {"no queue yet: rebuild without reset", 0, 0, 4, "REBUILD", 1, "COMPLETE", ""},
  };
  for (const Case& c : cases) {
    // SetUp is called again to replace the agent and its queue, so no case sees an earlier case's
    // calls, replies or buffers.
    SetUp();
    if (c.from) fill(c.from, c.to);
    ZAV_SendTopologyEvent event(c.n, "NETA", "", "");
    EXPECT_EQ(run(event), 0) << c.what;
    ASSERT_EQ(agent->calls.size(), 1u) << c.what;
    EXPECT_EQ(agent->calls[0], c.call) << c.what;
    ASSERT_EQ(agent->comm()->replies.size(), 1u) << c.what;
    Reply r = readReply(agent->comm()->replies[0]);
    EXPECT_EQ(r.sequence, c.replySequence) << c.what;
    EXPECT_EQ(r.closing, c.closing) << c.what;
    EXPECT_EQ(r.first, c.firstCarried) << c.what;
    // Only builds and rebuilds must leave the reply's own buffer as the oldest one in the queue.
    if (c.call != "BUILD" && c.call != "REBUILD") continue;
    EXPECT_EQ(numbers().oldest, c.replySequence) << c.what << ": the old buffers are gone";
  }
}

TEST_F(TopologyEvents, SendTopologyFailures) {
  // Domain OTHER has no session: the reply carries RC 7E0 (2016), an AGENTUP notification is sent,
  // and the agent is never asked to build.
  ZAV_SendTopologyEvent noSession(0, "OTHER", "", "");
  EXPECT_EQ(run(noSession), 0);
  ASSERT_EQ(agent->comm()->replies.size(), 1u);
  EXPECT_NE(agent->comm()->replies[0].find("no valid session between the host and agent"), std::string::npos);
  EXPECT_NE(agent->comm()->replies[0].find("7E0"), std::string::npos);  // 2016
  ASSERT_EQ(agent->comm()->notifications.size(), 1u);
  EXPECT_NE(agent->comm()->notifications[0].find("AGENTUP"), std::string::npos);
  EXPECT_TRUE(agent->calls.empty());

  agent->failBuild = true;
  ZAV_SendTopologyEvent failing(0, "NETA", "", "");
  // A failed build turns into a return of 2008 from the event.
  EXPECT_EQ(run(failing), 2008);

  ZAV_SendTopologyEvent nulls(0, "NETA", "", "");
  // A missing queue manager or a missing agent makes the event return 2000.
  EXPECT_EQ(nulls.handleEvent(agent.get(), nullptr, agent->getCommunications()), 2000);
  EXPECT_EQ(nulls.handleEvent(nullptr, agent->getBufferQueueManager(), agent->getCommunications()), 2000);
}

// An update with nothing newer than n closes with NODATA; one with queued buffers after n carries
// them and closes with COMPLETE.
TEST_F(TopologyEvents, SendTopologyUpdatesCases) {
  struct Case {
    const char* what;
    int from, to;
    int n;
    int result;
    std::string call;  // "" when nothing is built
    std::string closing;
    std::string firstCarried;
  } cases[] = {
      {"nothing queued and host at 0", 0, 0, 0, 0, "", "NODATA", ""},
      {"host up to date", 1, 7, 7, 0, "", "NODATA", ""},
      {"continue after n", 1, 7, 4, 0, "", "COMPLETE", "5"},
      {"outside the queue: rebuild", 1, 5, 9, 0, "REBUILD", "COMPLETE", ""},
      {"no queue and n not 0: the reset fails", 0, 0, 3, 1538, "", "", ""},
  };
  for (const Case& c : cases) {
    SetUp();
    if (c.from) fill(c.from, c.to);
    ZAV_SendTopologyUpdateEvent event(c.n, "NETA", "", "");
    EXPECT_EQ(run(event), c.result) << c.what;
    EXPECT_EQ(agent->calls.empty() ? "" : agent->calls[0], c.call) << c.what;
    if (c.result != 0) {
      EXPECT_TRUE(agent->comm()->replies.empty()) << c.what;
      continue;
    }
    ASSERT_EQ(agent->comm()->replies.size(), 1u) << c.what;
    Reply r = readReply(agent->comm()->replies[0]);
    EXPECT_EQ(r.closing, c.closing) << c.what;
    EXPECT_EQ(r.first, c.firstCarried) << c.what;
  }
  // A fresh agent, so the count below covers only the notification from this event.
  SetUp();
  ZAV_SendTopologyUpdateEvent noSession(0, "OTHER", "", "");
  EXPECT_EQ(run(noSession), 0);
  EXPECT_EQ(agent->comm()->notifications.size(), 1u);
}

// Command events pass their text to PTXCommand, a null text included, and change events pass their
// data to changeNotification; all three return 0.
TEST_F(TopologyEvents, CommandAndChangeEventsHandOver) {
  ZAV_CommandEvent command("SOMETHING ELSE");
  EXPECT_EQ(run(command), 0);
  ZAV_CommandEvent empty(nullptr);
  EXPECT_EQ(run(empty), 0);
  int data = 0;
  ZAV_ChangeEvent change(&data);
  EXPECT_EQ(run(change), 0);
  EXPECT_EQ(agent->calls, (std::vector<std::string>{"PTX SOMETHING ELSE", "PTX null", "CHANGE"}));
  // A command event with no text reports its domain as "UNKNOWN".
  EXPECT_EQ(std::string(empty.getDomainName()), "UNKNOWN");
}

// Only "129" counts as active; "130", "7" and a null status are all inactive.
TEST(StatusFlag, ActiveAndInactive) {
  zavSetDiagnostics(false);
  EXPECT_TRUE(zavStatusFlag("129"));
  EXPECT_FALSE(zavStatusFlag("130"));
  EXPECT_FALSE(zavStatusFlag("7"));
  EXPECT_FALSE(zavStatusFlag(nullptr));
}

}  // namespace
