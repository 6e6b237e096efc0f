// Requests about one group or one system, systems the product no longer
// lists, and the failures reported to the host. The product's system listing
// is a script of the test; processes and monitors list nothing.
#include <gtest/gtest.h>

#include "topology_fixture.h"
#include "agent/zavgagnt.h"
#include "buffer/zavgbqm.h"
#include "share/zavgxcep.h"

namespace {

using Skeleton = std::vector<std::string>;

// Joins a class code and an object name with one space, the form in which takeNew() lists each
// object; for example obj("0813", x) gives "0813 " followed by x.
std::string obj(const char* cls, const std::string& name) { return std::string(cls) + " " + name; }

// The inventory factory reads systemOutput, systemExit and failInventory each time it runs, so a
// test can change them between requests and the next inventory the agent makes follows the new
// values.
class Requests : public TopologyTest {
 protected:
  // The agent over `systems`; the product lists `systemOutput` for any name.
  void start(std::vector<SystemSpec> systems = smallSystems()) {
    // Captures the fixture by pointer and the system list by copy, so the factory still works
    // after start() returns.
    makeAgent([this, systems] {
      ++inventories;
      // Throws before any inventory exists, with code 257 marked recoverable;
      // InventoryLostAndRecreated uses this to show that a rebuild which cannot read the product
      // leaves the agent with no inventory.
      if (failInventory) throw ZAV_EXception("", 257, ZAV_EXception::recoverable);
      auto manager = makeInventory(smallGroups(), systems);
      fakePrograms(manager.get(), systemOutput, systemExit);
      return manager;
    });
  }
  // A FAIL reply with this RC (lower-case hex) reached the host.
  bool failed(const std::string& rcHex) const {
    char length[8];
    // The RC field is its hex text plus four, written as four upper-case hex digits; for
    // failed("800") that is 3 + 4 = 7, giving the field "0006RC000007800".
    std::snprintf(length, sizeof length, "%04X", static_cast<unsigned>(rcHex.size() + 4));
    std::string rc = std::string("0006RC00") + length + rcHex;
    // A reply counts only when the same line holds both the FAIL function and this exact RC field,
    // so replies must be cleared before each request to tie the result to it.
    for (const std::string& line : replies) {
      if (line.find("0008FAIL") != std::string::npos && line.find(rc) != std::string::npos) return true;
    }
    return false;
  }

  // Empty by default, so the product's system listing gives no record unless a test sets one.
  std::string systemOutput;
  int systemExit = 201;  // the product knows no system of the name
  bool failInventory = false;
  int inventories = 0;
};

// One system record for WS2 in group 1a, with NETBIOS address WS2NB; tests feed it as the
// product's listing so that WS2 is found again.
const char* kWS2Record = "SYSTEM={ SYSNAME=\"WS2\" PROTO=NETBIOS ADDR=\"WS2NB\" OS=WINDOWS_NT OS_VER=\"4.0\" GRPLIST={ 1a } }\n";

// Only group 1a, named Servers here, and the two systems in it are written: each system's
// aggregate is followed by its real system object.
TEST_F(Requests, OneGroup) {
  start();
  ASSERT_EQ(build("KVGROUP=Servers", ZAV_BUILD), 0);
  EXPECT_EQ(takeNew(), (Skeleton{"FUNC BUILD", obj("0812", fullName("1a")), obj("07D3", fullName("1a")),
                                 obj("0803", aggName("0800200C9A66")), obj("0813", fullName("0800200C9A66", "System")),
                                 obj("0803", aggName("WS2NB")), obj("0813", fullName("WS2", "System"))}));
  ZAV_AgentPolicy* record = agent->getPolicyTable().getPolicy("NETA");
  ASSERT_NE(record, nullptr);
  // A group request records no global policy, only a policy under the group's name.
  EXPECT_EQ(record->hasGlobal, 0);
  EXPECT_NE(ZAV_PolicyTable::getGroupPolicy(record, "Servers"), nullptr);
}

// The full build with KVS=Y already wrote every security monitor, so the group update adds only
// process managers and processes, and only for the systems in Servers (WS3 gets none).
TEST_F(Requests, GroupUpdateRecordsAFilledPolicy) {
  start();
  ASSERT_EQ(build("KVS=Y", ZAV_BUILD), 0);
  takeNew();
  ASSERT_EQ(update("KVGROUP=Servers,KVC=Y,KVP=A"), 0);
  EXPECT_EQ(takeNew(), (Skeleton{"FUNC BUILD", obj("0815", fullName("0800200C9A66", "ProcessManager")),
                                 obj("0816", fullName("0800200C9A66", "Process.init")),
                                 obj("0816", fullName("0800200C9A66", "Process.db2")),
                                 obj("0815", fullName("WS2", "ProcessManager")),
                                 obj("0816", fullName("WS2", "Process.svc"))}));
  ZAV_NamedPolicy* entry = agent->getPolicyTable().getPolicy("NETA", "Servers");
  ASSERT_NE(entry, nullptr);
  // The expected record holds the process level from KVP=A and a security level of 1, which this
  // request did not give and which matches the earlier build's KVS=Y.
  EXPECT_FALSE(ZAV_KVPolicy::differs(entry->policy, ZAV_KVPolicy{1, 2, 0}));
}

// An unknown group and an unknown system are each tried as a build and as an update; all four end
// in 1 and a FAIL with RC 800 hex (2048).
TEST_F(Requests, UnknownGroupOrSystemFails2048) {
  start();
  for (const char* parms : {"KVGROUP=Nobody", "KVWORKST=WS9"}) {
    replies.clear();
    EXPECT_EQ(build(parms, ZAV_BUILD), 1) << parms;
    EXPECT_TRUE(failed("800")) << parms;
    replies.clear();
    EXPECT_EQ(update(parms), 1) << parms;
    EXPECT_TRUE(failed("800")) << parms;
  }
  // An unknown name leaves the inventory in place, unlike the failing product program in
  // InventoryLostAndRecreated.
  EXPECT_NE(agent->getInventory(), nullptr);
}

// The product's listing now returns WS2's record with exit code 0, so the request for WS2 sees it
// again: its group, then its aggregate under REBUILD and its real system under BUILD.
TEST_F(Requests, OneSystemSeenAgain) {
  systemOutput = kWS2Record;
  systemExit = 0;
  start();
  ASSERT_EQ(build("KVWORKST=WS2", ZAV_BUILD), 0);
  EXPECT_EQ(takeNew(), (Skeleton{"FUNC BUILD", obj("0812", fullName("1a")), obj("07D3", fullName("1a")),
                                 "FUNC REBUILD", obj("0803", aggName("WS2NB")), "FUNC BUILD",
                                 obj("0813", fullName("WS2", "System"))}));
  ZAV_AgentPolicy* record = agent->getPolicyTable().getPolicy("NETA");
  ASSERT_NE(record, nullptr);
  EXPECT_NE(ZAV_PolicyTable::getSystemPolicy(record, "WS2"), nullptr);
  auto ws2 = agent->getInventory()->findSystem("WS2");
  // After this request the inventory counts a single object for WS2.
  EXPECT_EQ(ws2->getObjectCount(), 1);
}

// An update for a system the product no longer lists purges what was
// reported for it and unlinks its aggregate from each of its groups.
TEST_F(Requests, VanishedSystemIsPurgedAndDelinked) {
  start();
  ASSERT_EQ(build("KVS=Y,KVP=A", ZAV_BUILD), 0);
  takeNew();
  ASSERT_NE(store.find("0813", fullName("WS2", "System")), nullptr);
  // With the default exit code 201 the product no longer knows WS2, so this update takes the
  // vanished-system path.
  ASSERT_EQ(update("KVWORKST=WS2"), 0);
  Skeleton delink = {"FUNC DELINKAB", obj("0803", aggName("WS2NB"))};
  // Applications are purged before the real system, each object followed by its own P_S entry.
  Skeleton expected = {"FUNC PURGE",
                       obj("0814", fullName("WS2", "SecurityMonitor")), "P_S",
                       obj("0815", fullName("WS2", "ProcessManager")), "P_S",
                       obj("0816", fullName("WS2", "Process.svc")), "P_S",
                       obj("0813", fullName("WS2", "System")), "P_S"};
  // The expected delink pair is added three times, once for each DELINKAB the builder writes for
  // the WS2NB aggregate.
  for (int i = 0; i < 3; ++i) expected.insert(expected.end(), delink.begin(), delink.end());
  EXPECT_EQ(takeNew(), expected);
  for (const char* instance : {"System", "SecurityMonitor", "ProcessManager", "Process.svc"}) {
    // Picks the class from the instance name: "Sy" gives 0813, any other leading S gives 0814, and
    // a '.' at index 7 (as in "Process.svc") gives 0816, so "ProcessManager" falls to 0815.
    EXPECT_EQ(store.find(instance[0] == 'S' && instance[1] == 'y' ? "0813" : instance[0] == 'S' ? "0814" : instance[7] == '.' ? "0816" : "0815",
                         fullName("WS2", instance)),
              nullptr)
        << instance;
  }
  const zavhost::StoredObject* aggregate = store.find("0803", aggName("WS2NB"));
  ASSERT_NE(aggregate, nullptr);
  // The aggregate stays at the host; only its links to group objects (class 0812) must be gone.
  for (const zavhost::Link& l : aggregate->links) EXPECT_NE(l.otherClass, "0812") << "still linked to its group";
  // The inventory no longer counts any object for WS2.
  EXPECT_EQ(agent->getInventory()->findSystem("WS2")->getObjectCount(), 0);
}

TEST_F(Requests, SecondVanishedSystemStartsANewPurge) {
  std::vector<SystemSpec> systems = smallSystems();
  // A second system is also named WS2, but has NETBIOS address WS2B and is in group 0x2b, so one
  // name matches two systems.
  systems.push_back({"WS2", "", "WINDOWS", "3.1", {"NETBIOS:WS2B:0"}, {0x2b}, {}, {}});
  start(systems);
  // An empty request uses the default policy, which writes only real system objects, so each purge
  // below lists just the 0813 object.
  ASSERT_EQ(build("", ZAV_BUILD), 0);
  takeNew();
  ASSERT_EQ(update("KVWORKST=WS2"), 0);
  Skeleton got = takeNew();
  Skeleton expected = {"FUNC PURGE", obj("0813", fullName("WS2", "System")), "P_S"};
  for (int i = 0; i < 3; ++i) expected.insert(expected.end(), {"FUNC DELINKAB", obj("0803", aggName("WS2NB"))});
  // Each system that vanishes gets its own PURGE header followed by its own delinks; the second
  // does not continue the first purge.
  expected.insert(expected.end(), {"FUNC PURGE", obj("0813", fullName("WS2", "System")), "P_S"});
  for (int i = 0; i < 3; ++i) expected.insert(expected.end(), {"FUNC DELINKAB", obj("0803", aggName("WS2B"))});
  EXPECT_EQ(got, expected);
}

TEST_F(Requests, InventoryLostAndRecreated) {
  // Exit code 7 stands for a failure of the product program itself, not for an unknown system.
  systemExit = 7;  // the product program fails
  start();
  // The failure is reported as RC 7d8 (2008), the inventory is dropped, and the domain's queue is
  // emptied.
  EXPECT_EQ(build("KVWORKST=WS2", ZAV_BUILD), 1);
  EXPECT_TRUE(failed("7d8"));
  EXPECT_EQ(agent->getInventory(), nullptr);
  sequence_numbers numbers;
  agent->getBufferQueueManager()->getSequenceNumbers("NETA", &numbers);
  EXPECT_EQ(numbers.oldest, 0) << "the domain's queue is emptied";

  replies.clear();
  // Once the inventory is gone, only a request with KVR=Y makes a new one.
  EXPECT_EQ(build("", ZAV_BUILD), 1) << "no inventory and no rebuild asked for";
  EXPECT_TRUE(failed("7d8"));

  // A rebuild for one system makes a new inventory first.
  systemOutput = kWS2Record;
  systemExit = 0;
  // A rebuild limited to one system still builds the new inventory before it answers.
  EXPECT_EQ(build("KVR=Y,KVWORKST=WS2", ZAV_BUILD), 0);
  EXPECT_NE(agent->getInventory(), nullptr);
  newBuffers();

  // A rebuild that cannot read the product leaves no inventory.
  failInventory = true;
  replies.clear();
  EXPECT_EQ(update("KVR=Y"), 1);
  EXPECT_TRUE(failed("7d8"));
  EXPECT_EQ(agent->getInventory(), nullptr);
  replies.clear();
  EXPECT_EQ(build("KVR=Y,KVGROUP=Servers", ZAV_BUILD), 1);
  EXPECT_TRUE(failed("7d8"));
  failInventory = false;
  // With the product readable again, a rebuild update starts with a RESET and ends with PURGE_OLD.
  EXPECT_EQ(update("KVR=Y"), 0);
  Skeleton got = takeNew();
  EXPECT_EQ(got.front(), "FUNC RESET");
  EXPECT_EQ(got.back(), "FUNC PURGE_OLD");
}

}  // namespace
