// The dispatcher: what each request type and host command does, the domain
// registry, the service point name file, the timeout countdown, fail and agentUp.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "zav_fake_agent.h"
#include "zav_record_log.h"
#include "share/zavgxcep.h"

namespace {

// Builds an INITIAL host command for one domain; the default extra text sets status ACT and
// service point NETSP1.
std::string initial(const std::string& domain, const std::string& extra = " STATUS=ACT SP=NETSP1") {
  return "CM=ZAV,SQ=1,TX=(INITIAL HXDOMAIN=" + domain + extra + ")";
}

class Dispatcher : public testing::Test {
 protected:
  int run(const std::string& text) {
    std::string copy = text;
    // The length passed is the text size plus one, so the terminator lies inside the given length;
    // type 1 is a command request.
    return agent.process(1, static_cast<int>(copy.size()) + 1, copy.data());
  }
  // Returns the most recent record the fake communication layer sent, or an empty record when
  // nothing was sent.
  ZavSent last() { return agent.comm().sent.empty() ? ZavSent{} : agent.comm().sent.back(); }

  // directory is declared before agent, so it is constructed first and destroyed after the agent.
  ZavAgentDirectory directory;
  FakeAgent agent;
};

// The first INITIAL for a domain creates it and answers with four fields. A second INITIAL for the
// same domain answers with only FUNC and STATE, replaces the status and still leaves one domain.
TEST_F(Dispatcher, InitialOpensASessionOnceAndUpdatesItAfterwards) {
  EXPECT_EQ(run(initial("D1")), 0);
  ZavSent first = last();
  EXPECT_FALSE(first.notification);
  EXPECT_EQ(first.names(), (std::vector<std::string>{"FUNC", "AGENTLEVEL", "AGENTTYPE", "STATE"}));
  EXPECT_EQ(first.field("FUNC"), "RECEIVED");
  EXPECT_EQ(first.field("AGENTLEVEL"), "V1R0") << "the protocol level, not agentLevel";
  EXPECT_EQ(first.field("AGENTTYPE"), "2");
  EXPECT_EQ(first.field("STATE"), "0");
  EXPECT_STREQ(agent.getAgentLevel(), "V2R3");

  EXPECT_EQ(run(initial("D1", " STATUS=NEW SP=NETSP1")), 0);
  EXPECT_EQ(last().names(), (std::vector<std::string>{"FUNC", "STATE"}));
  EXPECT_STREQ(agent.getStatus("D1"), "NEW");
  EXPECT_EQ(agent.getDomainDataList()->getObjectCount(), 1);
}

// The service point name is written to its file only when it changes. An INITIAL without SP=
// empties the file, and a new agent reads only the file's first line.
TEST_F(Dispatcher, ServicePointNameFile) {
  EXPECT_STREQ(agent.getServicePointName(), "") << "no file at start";
  run(initial("D1", " SP=NETSP1"));
  EXPECT_EQ(zavReadFile(ZAV_AGeNT::kServicePointFile), "NETSP1") << "exactly the name, no line end";
  EXPECT_STREQ(agent.getServicePointName(), "NETSP1");

  // Removing the file before resending the same name shows whether the agent writes it again; the
  // file stays missing.
  std::remove(ZAV_AGeNT::kServicePointFile);
  run(initial("D2", " SP=NETSP1"));
  EXPECT_EQ(zavReadFile(ZAV_AGeNT::kServicePointFile), "<missing>") << "the same name is not rewritten";

  run(initial("D3", ""));
  EXPECT_STREQ(agent.getServicePointName(), "") << "an INITIAL without SP= empties the name";
  EXPECT_EQ(zavReadFile(ZAV_AGeNT::kServicePointFile), "");

  std::ofstream(ZAV_AGeNT::kServicePointFile) << "FROMFILE\nsecond line";
  FakeAgent restarted;
  EXPECT_STREQ(restarted.getServicePointName(), "FROMFILE");
}

TEST_F(Dispatcher, UnwritableServicePointFileIsRecordedAndTheNameStillUsed) {
  // A directory at the file's path makes opening it for writing fail. The agent records error
  // 2/271 with five items and still keeps the name.
  std::filesystem::create_directory(ZAV_AGeNT::kServicePointFile);  // cannot be opened for writing
  zavClearRecords();
  EXPECT_EQ(run(initial("D1", " SP=OTHER")), 0);
  EXPECT_STREQ(agent.getServicePointName(), "OTHER");
  ASSERT_FALSE(zavErrorRecords().empty());
  const ZavRecord& r = zavErrorRecords()[0];
  EXPECT_EQ(r.module, "ZAV_AGeNT::createEvent(int,void*)");
  EXPECT_EQ(r.major, 2);
  EXPECT_EQ(r.minor, 271);
  EXPECT_EQ(r.items.size(), 5u);
}

// 2008 is 7D8 in hex, the RC of the FAIL answer. The list stays at six domains and D6 is not
// registered.
TEST_F(Dispatcher, SeventhDomainGetsFail2008AndTheSixStay) {
  for (int i = 0; i < 6; ++i) ASSERT_EQ(run(initial("D" + std::to_string(i))), 0);
  EXPECT_EQ(run(initial("D6")), 2008);
  EXPECT_EQ(last().field("FUNC"), "FAIL");
  EXPECT_EQ(last().field("RC"), "7D8");
  EXPECT_EQ(agent.getDomainDataList()->getObjectCount(), 6);
  EXPECT_FALSE(agent.domainExists("D6"));
  EXPECT_TRUE(agent.domainExists("D5"));
  // The refused record is freed (the leak check of the sanitizer build sees it).
}

TEST_F(Dispatcher, RequestsWithoutAHostCommand) {
  struct Case {
    const char* why;
    int type;
    int result;
    std::vector<std::string> sentFunctions;  // FUNC of each record sent, in order
  };
  // Types 3, 4 and 5 are sent with no data and no length; only terminate (5) sends anything, one
  // FAIL record.
  const Case cases[] = {
      {"timeout check without domains does nothing", 3, 0, {}},
      {"terminate tells every domain and returns 99", 5, 99, {"FAIL"}},
      {"no data at all makes a command event without text", 4, 0, {}},
  };
  for (const Case& c : cases) {
    agent.comm().sent.clear();
    zavClearRecords();
    EXPECT_EQ(agent.process(c.type, 0, nullptr), c.result) << c.why;
    std::vector<std::string> functions;
    for (const ZavSent& s : agent.comm().sent) functions.push_back(s.field("FUNC"));
    EXPECT_EQ(functions, c.sentFunctions) << c.why;
  }
  // Terminate's FAIL is a notification addressed to ALL with RC 8AC, which is 2220.
  agent.comm().sent.clear();
  agent.process(5, 0, nullptr);
  EXPECT_TRUE(last().notification);
  EXPECT_EQ(last().field("RC"), "8AC");
  EXPECT_EQ(last().domains, std::vector<std::string>{"ALL"});
  zavClearRecords();
  int opaque = 0;
  // Type 9 is not a handled request type: it returns -1 and records an error whose first item says
  // so.
  EXPECT_EQ(agent.process(9, 4, &opaque), -1);
  ASSERT_FALSE(zavErrorRecords().empty());
  EXPECT_EQ(zavErrorRecords()[0].items.at(0), " Error: No valid Topology API type");
}

TEST_F(Dispatcher, UnparsableCommandAnswersFail2024AndAgentUp) {
  // The parser rejects this command, so it returns -1 and two records are sent in order: a FAIL
  // reply with RC 7E8 (2024), then an AGENTUP notification to ALL.
  EXPECT_EQ(run("CM=ZAV,TX=(HEARTBEAT 1 HXDOMAIN=D1)"), -1);
  ASSERT_EQ(agent.comm().sent.size(), 2u);
  const ZavSent& fail = agent.comm().sent[0];
  EXPECT_FALSE(fail.notification);
  EXPECT_EQ(fail.field("FUNC"), "FAIL");
  EXPECT_EQ(fail.field("RC"), "7E8");
  const ZavSent& up = agent.comm().sent[1];
  EXPECT_TRUE(up.notification);
  EXPECT_EQ(up.field("FUNC"), "AGENTUP");
  EXPECT_EQ(up.domains, std::vector<std::string>{"ALL"});
}

TEST_F(Dispatcher, OtherCommandsChangesAndReports) {
  // Text that is not a CM= command reaches the command handler as it is. A request with no data
  // reaches it as null, recorded as "<null>".
  EXPECT_EQ(run("KAZ LIST GROUPS"), 0);
  EXPECT_EQ(agent.process(1, 0, nullptr), 0) << "no data: a command event without text";
  EXPECT_EQ(agent.commands, (std::vector<std::string>{"KAZ LIST GROUPS", "<null>"}));

  int change = 0;
  // Type 2 hands its data pointer to the change handler unchanged.
  EXPECT_EQ(agent.process(2, 0, &change), 0);
  EXPECT_EQ(agent.changes, std::vector<void*>{&change});

  zavClearRecords();
  // A ZAVATKVS return-code report inside a command is recorded as error minor 272 at level 1, with
  // the whole text as its item, and nothing is sent back.
  EXPECT_EQ(run("CM=A,SQ=1,TX=(ZAVATKVS RETURN CODE: 12)"), 0);
  ASSERT_EQ(zavErrorRecords().size(), 1u);
  EXPECT_EQ(zavErrorRecords()[0].minor, 272);
  EXPECT_EQ(zavErrorRecords()[0].level, 1u);
  EXPECT_EQ(zavErrorRecords()[0].items.at(0), "CM=A,SQ=1,TX=(ZAVATKVS RETURN CODE: 12)");
  EXPECT_TRUE(agent.comm().sent.empty());
}

TEST_F(Dispatcher, TextIsBoundedByTheGivenLength) {
  char message[64];
  // The buffer is all 'K' with no terminator, so the command must be cut by the length 8 and not
  // by a null byte.
  std::memset(message, 'K', sizeof message);  // no terminator inside
  std::memcpy(message, "KAZ PING", 8);
  EXPECT_EQ(agent.process(1, 8, message), 0);
  EXPECT_EQ(agent.commands, std::vector<std::string>{"KAZ PING"});
}

// Each command naming D1 clears its retry count and timer, even when the reply fails (replyResult
// 9). A HEARTBEAT's HAVEDATA answer then starts the timer again at 3.
TEST_F(Dispatcher, AnyCommandFromADomainResetsItsCountdown) {
  run(initial("D1"));
  const std::string commands[] = {
      "CM=A,SQ=1,TX=(HEARTBEAT 5 HXDOMAIN=D1)",
      "CM=A,SQ=1,TX=(SEND TOPOLOGY 0 HXDOMAIN=D1)",
      "CM=A,SQ=1,TX=(SEND TOPOLOGY UPDATES 3 HXDOMAIN=D1)",
  };
  for (const std::string& command : commands) {
    ZAV_DomainData* d = agent.findDomain("D1");
    d->timer = 2;
    d->timesRetried = 1;
    agent.comm().replyResult = 9;  // the event fails to answer
    run(command);
    agent.comm().replyResult = 0;
    EXPECT_EQ(d->timesRetried, 0) << command;
    if (command.find("HEARTBEAT") != std::string::npos) {
      EXPECT_EQ(d->timer, 3) << "reset, then started again by the HAVEDATA answer";
    } else {
      EXPECT_EQ(d->timer, 0) << command;
    }
  }
}

// A domain notified at check 0 is re-notified on checks 3 and 6 and lost on check 9.
TEST_F(Dispatcher, TimeoutCountdownRetriesTwiceThenLosesTheDomain) {
  run(initial("D1"));
  // After giveQueue, setTimer starts D1's countdown, and queryOutstandingRequest reports it.
  agent.giveQueue("D1");
  domain_list list;
  list.count = 1;
  std::strcpy(list.domainName[0], "D1");
  agent.setTimer(&list);
  EXPECT_TRUE(agent.queryOutstandingRequest("D1"));
  agent.comm().sent.clear();
  std::vector<int> noticeChecks;
  int lostAt = 0;
  // Timeout checks are type-3 requests. The loop stops at the check where D1 disappears, or after
  // 12 checks.
  for (int check = 1; check <= 12 && lostAt == 0; ++check) {
    size_t before = agent.comm().sent.size();
    EXPECT_EQ(agent.process(3, 0, nullptr), 0);
    if (agent.comm().sent.size() > before) {
      EXPECT_EQ(last().field("FUNC"), "HAVEDATA");
      EXPECT_EQ(last().domains, std::vector<std::string>{"D1"});
      noticeChecks.push_back(check);
    }
    if (!agent.domainExists("D1")) lostAt = check;
  }
  // Notices on checks 3 and 6 and the loss on check 9 match a three-check countdown with two
  // retries before the domain is dropped.
  EXPECT_EQ(noticeChecks, (std::vector<int>{3, 6}));
  EXPECT_EQ(lostAt, 9);
  sequence_numbers numbers;
  agent.getBufferQueueManager()->getSequenceNumbers("D1", &numbers);
  EXPECT_EQ(numbers.current, 0) << "the lost domain's queue is reset";
}

TEST_F(Dispatcher, DomainRegistry) {
  agent.createDomain("D1", "ACT");
  agent.createDomain("D1", "NEW");  // known: only the status changes
  EXPECT_EQ(agent.getDomainDataList()->getObjectCount(), 1);
  EXPECT_STREQ(agent.getStatus("D1"), "NEW");
  EXPECT_STREQ(agent.getStatus("NOPE"), "");
  EXPECT_EQ(agent.setLastKnownStatus("D1", "X"), 0);
  EXPECT_EQ(agent.setLastKnownStatus("NOPE", "X"), -1);
  EXPECT_FALSE(agent.queryOutstandingRequest("NOPE"));

  domain_list list;
  list.count = 2;
  std::strcpy(list.domainName[0], "D1");
  std::strcpy(list.domainName[1], "NOPE");
  agent.findDomain("D1")->timer = 1;
  agent.setTimer(&list);
  EXPECT_EQ(agent.findDomain("D1")->timer, 1) << "a running countdown is not restarted";

  // Deleting an unknown domain leaves the list alone; deleting D1 empties it.
  agent.deleteDomain("NOPE");
  agent.deleteDomain("D1");
  EXPECT_EQ(agent.domainExists("D1"), 0);
  EXPECT_EQ(agent.getDomainDataList()->getObjectCount(), 0);
  char socket[8] = "x";
  // Here the alert socket lookup fails with -1 and empties the buffer, and the host handle is -1.
  EXPECT_EQ(agent.getAlertSocket(socket), -1);
  EXPECT_STREQ(socket, "");
  EXPECT_EQ(agent.getHostHandle(), -1);
}

// fail writes the RC in lower-case hex (2000 is 7d0) and omits MSGTEXT when the text is empty.
TEST_F(Dispatcher, FailAndAgentUp) {
  agent.fail(2000, "text");
  EXPECT_EQ(last().names(), (std::vector<std::string>{"FUNC", "RC", "MSGTEXT"}));
  EXPECT_EQ(last().field("RC"), "7d0") << "the agent's own FAIL writes lower case";
  agent.fail(2016, "");
  EXPECT_EQ(last().names(), (std::vector<std::string>{"FUNC", "RC"}));

  agent.agentUp("D1");
  EXPECT_TRUE(last().notification);
  EXPECT_EQ(last().field("FUNC"), "AGENTUP");
  EXPECT_EQ(last().domains, std::vector<std::string>{"D1"});

  // Non-zero results from the reply and notification sends make fail throw recoverable id 268 and
  // agentUp throw recoverable id 269.
  agent.comm().replyResult = 516;
  agent.comm().notificationResult = 514;
  struct Case {
    bool fail;
    unsigned long id;
  };
  for (const Case& c : {Case{true, 268}, Case{false, 269}}) {
    try {
      if (c.fail) {
        agent.fail(1, nullptr);
      } else {
        agent.agentUp("D1");
      }
      ADD_FAILURE() << "no exception for id " << c.id;
    } catch (const ZAV_EXception& e) {
      EXPECT_EQ(e.getId(), c.id);
      EXPECT_TRUE(e.isRecoverable());
    }
  }
}

// An agent whose parser reports an error that cannot be recovered from.
class BrokenParserAgent : public FakeAgent {
 public:
  // The parser throws on every command, so the dispatcher meets an unrecoverable exception.
  char parseRUNCMD(const char*, ZAV_RunCommand*) override {
    throw ZAV_EXception("broken", 1, ZAV_EXception::unrecoverable);
  }
};

TEST(DispatcherDeathTest, UnrecoverableExceptionEndsTheProgram) {
  ZavAgentDirectory directory;
  // The agent is built inside the death-test statement, so only the child process runs it. The
  // process must end with a message containing "unrecoverable error 1".
  EXPECT_DEATH(
      {
        BrokenParserAgent agent;
        char text[] = "CM=A,SQ=1,TX=(HEARTBEAT 1)";
        agent.process(1, sizeof text, text);
      },
      "unrecoverable error 1");
}

}  // namespace
