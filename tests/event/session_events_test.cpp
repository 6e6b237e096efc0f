// The session events run on their own against a recording communications
// object and the real queue manager: what each sends, returns and changes.
#include <gtest/gtest.h>

#include <string>

#include "zav_fake_agent.h"
#include "zav_record_log.h"
#include "event/zavgdle.h"
#include "event/zavghbe.h"
#include "event/zavgie.h"
#include "event/zavgte.h"
#include "event/zavgtoe.h"

namespace {

// The directory member is declared before the agent, so it is constructed first and destroyed
// last: the agent starts and is torn down inside the fresh temporary current directory.
class SessionEvents : public testing::Test {
 protected:
  // Takes the event as an rvalue so a test can pass a temporary, and routes every send into the
  // recording communications.
  int run(ZAV_Event&& event) { return event.handleEvent(&agent, agent.getBufferQueueManager(), &comm()); }
  RecordingCommunications& comm() { return agent.comm(); }
  // Returns an empty ZavSent when nothing was sent, so a missing send fails on its field values
  // instead of calling back() on an empty vector.
  ZavSent last() { return comm().sent.empty() ? ZavSent{} : comm().sent.back(); }
  long long currentNumber(const char* domain) {
    sequence_numbers numbers;
    agent.getBufferQueueManager()->getSequenceNumbers(domain, &numbers);
    return numbers.current;
  }

  ZavAgentDirectory directory;
  FakeAgent agent;
};

// The 17-character name is kept as its first 14 characters, and null arguments read back as empty
// strings.
TEST_F(SessionEvents, OpenEventKeepsItsOwnCutDomainName) {
  ZAV_HeartBeatEvent named(7, "DOMAINNAMETOOLONG");
  EXPECT_STREQ(named.getDomainName(), "DOMAINNAMETOOL");
  EXPECT_EQ(named.getSequenceNumber(), 7);
  ZAV_InitEvent unnamed(nullptr, nullptr, nullptr);
  EXPECT_STREQ(unnamed.getDomainName(), "");
  EXPECT_STREQ(unnamed.getStatus(), "");
}

// Only a domain new to the agent gets AGENTLEVEL and AGENTTYPE in the reply. STATE is "1" only
// when the domain already has a queue. The status becomes "ACT" even for a domain created as
// "OLD".
TEST_F(SessionEvents, InitialStateTellsWhetherAQueueIsKept) {
  struct Case {
    const char* why;
    bool known;
    bool queue;
    std::vector<std::string> names;
    const char* state;
  };
  const Case cases[] = {
      {"new domain", false, false, {"FUNC", "AGENTLEVEL", "AGENTTYPE", "STATE"}, "0"},
      {"known domain without a queue", true, false, {"FUNC", "STATE"}, "0"},
      {"known domain with a queue", true, true, {"FUNC", "STATE"}, "1"},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each case takes its own domain name (D0, D1, D2), so what one case creates cannot change the
    // next.
    std::string domain = "D" + std::to_string(n++);
    if (c.known) agent.createDomain(domain.c_str(), "OLD");
    if (c.queue) agent.giveQueue(domain.c_str());
    EXPECT_EQ(run(ZAV_InitEvent(domain.c_str(), "ACT", "SP")), 0) << c.why;
    EXPECT_EQ(last().names(), c.names) << c.why;
    EXPECT_EQ(last().field("FUNC"), "RECEIVED") << c.why;
    EXPECT_EQ(last().field("STATE"), c.state) << c.why;
    EXPECT_STREQ(agent.getStatus(domain.c_str()), "ACT") << c.why;
  }
}

TEST_F(SessionEvents, InitialFailures) {
  for (int i = 0; i < 6; ++i) agent.createDomain(("D" + std::to_string(i)).c_str(), "ACT");
  // Cleared so the check below sees only what the seventh domain's init sends.
  comm().sent.clear();
  EXPECT_EQ(run(ZAV_InitEvent("D6", "ACT", "SP")), 2008);
  EXPECT_TRUE(comm().sent.empty()) << "nothing is sent for a seventh domain";

  // A failing reply on an existing domain gives 2000 and an error record naming the init handler.
  comm().replyResult = 516;
  zavClearRecords();
  EXPECT_EQ(run(ZAV_InitEvent("D0", "ACT", "SP")), 2000);
  EXPECT_TRUE(zavLogged("Failed to send the control buffer"));
  EXPECT_EQ(zavErrorRecords().back().module,
            "ZAV_InitEvent::handleEvent(ZAV_AGeNT*,ZAV_BufferQueueManager*,ZAV_Communications*)");
}

TEST_F(SessionEvents, Heartbeat) {
  agent.createDomain("D1", "ACT");
  agent.giveQueue("D1");
  // The cases are placed relative to this number: an equal number gives RECEIVED, while one lower
  // or five higher both give HAVEDATA.
  const int current = static_cast<int>(currentNumber("D1"));
  struct Case {
    const char* why;
    int number;
    int timerBefore;
    const char* func;
    int timerAfter;
  };
  const Case cases[] = {
      {"host holds the newest buffer", current, 0, "RECEIVED", 0},
      {"host is behind: countdown starts", current - 1, 0, "HAVEDATA", 3},
      {"a running countdown is kept", current + 5, 2, "HAVEDATA", 2},
  };
  for (const Case& c : cases) {
    // The timer is set before each case, so a countdown already running at 2 is kept, while one at
    // 0 starts at 3.
    agent.findDomain("D1")->timer = c.timerBefore;
    EXPECT_EQ(run(ZAV_HeartBeatEvent(c.number, "D1")), 0) << c.why;
    EXPECT_FALSE(last().notification) << c.why;
    EXPECT_EQ(last().field("FUNC"), c.func) << c.why;
    EXPECT_EQ(agent.findDomain("D1")->timer, c.timerAfter) << c.why;
  }
}

TEST_F(SessionEvents, HeartbeatWithoutSessionOrArguments) {
  // An unknown domain still returns 0, after a FAIL reply and an AGENTUP notification addressed to
  // that domain.
  EXPECT_EQ(run(ZAV_HeartBeatEvent(1, "NOSESSION")), 0);
  ASSERT_EQ(comm().sent.size(), 2u);
  EXPECT_EQ(comm().sent[0].field("FUNC"), "FAIL");
  EXPECT_EQ(comm().sent[0].field("RC"), "7E0");
  EXPECT_EQ(comm().sent[0].field("MSGTEXT"),
            " no valid session between the host and agent; command from host discarded.");
  EXPECT_EQ(comm().sent[1].field("FUNC"), "AGENTUP");
  EXPECT_EQ(comm().sent[1].domains, std::vector<std::string>{"NOSESSION"});

  ZAV_HeartBeatEvent event(1, "D1");
  // A missing queue manager or a missing agent gives 2000.
  EXPECT_EQ(event.handleEvent(&agent, nullptr, &comm()), 2000);
  EXPECT_EQ(event.handleEvent(nullptr, agent.getBufferQueueManager(), &comm()), 2000);
}

TEST_F(SessionEvents, TimeOut) {
  agent.createDomain("D1", "ACT");
  comm().sent.clear();
  EXPECT_EQ(run(ZAV_TimeOutEvent("D1")), 2016) << "no queue for the domain";
  EXPECT_TRUE(comm().sent.empty());
  EXPECT_TRUE(zavLogged("Failed to process for the domain:"));

  agent.giveQueue("D1");
  EXPECT_EQ(run(ZAV_TimeOutEvent("D1")), 0);
  EXPECT_TRUE(last().notification);
  EXPECT_EQ(last().field("FUNC"), "HAVEDATA");
  EXPECT_EQ(last().domains, std::vector<std::string>{"D1"});

  // A failed HAVEDATA notification turns into 2000, and the recording object restarts the timer
  // only after a delivered one.
  comm().notificationResult = 514;
  EXPECT_EQ(run(ZAV_TimeOutEvent("D1")), 2000);
}

TEST_F(SessionEvents, DomainLost) {
  agent.createDomain("D1", "ACT");
  agent.giveQueue("D1");
  agent.createDomain("D2", "ACT");  // no queue: its reset fails
  // Losing a domain that has a queue removes it, and its sequence number reads 0 again.
  EXPECT_EQ(run(ZAV_DomainLostEvent("D1")), 0);
  EXPECT_FALSE(agent.domainExists("D1"));
  EXPECT_EQ(currentNumber("D1"), 0);
  zavClearRecords();
  EXPECT_EQ(run(ZAV_DomainLostEvent("D2")), 2000);
  EXPECT_TRUE(agent.domainExists("D2")) << "a domain whose reset fails stays in session";
  EXPECT_TRUE(zavLogged("Failed to reset the domain"));
  // No step of this test sends anything, whether it succeeds or fails.
  EXPECT_TRUE(comm().sent.empty());
}

TEST_F(SessionEvents, TerminateTellsAllDomains) {
  EXPECT_EQ(run(ZAV_TerminateEvent()), 0);
  EXPECT_TRUE(last().notification);
  EXPECT_EQ(last().names(), (std::vector<std::string>{"FUNC", "RC"}));
  EXPECT_EQ(last().field("FUNC"), "FAIL");
  EXPECT_EQ(last().field("RC"), "8AC");
  EXPECT_EQ(last().domains, std::vector<std::string>{"ALL"});
  comm().notificationResult = 514;
  // The event returns 0 whether or not the FAIL notice to ALL is delivered.
  EXPECT_EQ(run(ZAV_TerminateEvent()), 0) << "the notice's own result is not reported";
}

}  // namespace
