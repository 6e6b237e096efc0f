// Full topology requests and updates from an inventory in memory: the
// objects and headers written, their key attributes at the host, and the
// policies recorded.
#include <gtest/gtest.h>

#include "topology_fixture.h"
#include "agent/zavgagnt.h"

namespace {

using Skeleton = std::vector<std::string>;

const std::string kWS1 = "0800200C9A66";  // named by its MAC address

// Joins a class code and an object name with one space, as takeNew() lists objects.
std::string obj(const char* cls, const std::string& name) { return std::string(cls) + " " + name; }

// Each of the two groups, 1a and 2b, gives its 0812 object and then its 07D3 object; every full
// build expects these four right after its first header.
Skeleton groupsPart() {
  return {obj("0812", fullName("1a")), obj("07D3", fullName("1a")), obj("0812", fullName("2b")),
          obj("07D3", fullName("2b"))};
}

// Uses the shared topology fixture unchanged: the default agent, inventory and host store.
class Builder : public TopologyTest {};

// With the default policy each system gets a REBUILD header before its aggregate, then a BUILD
// header; WS1's aggregate appears under both headers.
TEST_F(Builder, FullBuildWithDefaultPolicy) {
  makeAgent();
  ASSERT_EQ(build("", ZAV_BUILD), 0);
  Skeleton expected = {"FUNC BUILD"};
  for (auto& s : groupsPart()) expected.push_back(s);
  for (auto& s : Skeleton{"FUNC REBUILD", obj("0803", aggName(kWS1)), "FUNC BUILD", obj("0803", aggName(kWS1)),
                          obj("0813", fullName(kWS1, "System")),
                          // WS2 has no MAC: its aggregate is named by its first protocol (not TCPIP)
                          "FUNC REBUILD", obj("0803", aggName("WS2NB")), "FUNC BUILD",
                          obj("0813", fullName("WS2", "System")),
                          // WS3 runs an operating system without a real system object:
                          // its header stands with nothing after it
                          "FUNC REBUILD", obj("0803", aggName("WS3")), "FUNC BUILD"}) {
    expected.push_back(s);
  }
  EXPECT_EQ(takeNew(), expected);

  // What the host holds for the unreachable WS2.
  const zavhost::StoredObject* ws2 = store.find("0813", fullName("WS2", "System"));
  ASSERT_NE(ws2, nullptr);
  // WS2 is held as unreachable; the monitor check in FullRebuildResetsAndPurgesOld gets a
  // different 0BD2 value for an application of such a system.
  EXPECT_EQ(ws2->attribute("0BD2"), "00000082");
  // The list is two hex digits of total length (0x25 = 37), one hex digit counting online entries
  // (0), then per entry two hex digits of length, an online flag and its text: 3 + (3 + 14) + (3 +
  // 14) = 37.
  EXPECT_EQ(ws2->attribute("0C26"), "2500E0NETBIOS::WS2NB0E0TCPIP::9.1.2.4");
  // The routing address is the first protocol entry, NETBIOS, not the TCPIP one.
  EXPECT_EQ(ws2->namedFields.at("CommandRoutingAddress"), "NETBIOS::WS2NB");
  EXPECT_EQ(ws2->attribute("0BD9"), "9.1.2.4");
  EXPECT_EQ(ws2->attribute("0BD1"), "Service Point=SPA,MAC Address=");
  const zavhost::StoredObject* agg1 = store.find("0803", aggName(kWS1));
  ASSERT_NE(agg1, nullptr);
  EXPECT_EQ(agg1->attribute("0BD1"), "MAC Address=0800200C9A66,OS=VRL,OS Version=4");
  EXPECT_EQ(agg1->links.size(), 3u) << "LPA to each group and LA to the network";
  const ZAV_AgentPolicy* record = agent->getPolicyTable().getPolicy("NETA");
  ASSERT_NE(record, nullptr);
  // A full request records a global policy, unlike the group and system requests.
  EXPECT_EQ(record->hasGlobal, 1);
}

// Function headers are written by the rule, before the builder knows whether
// an object follows: the byte stream peers may rely on, which a host applying
// commands in order takes as it comes.
TEST_F(Builder, HeadersStandWhereTheRuleWritesThemEvenWithNothingAfter) {
  // One system per row, with the skeleton expected after the four group entries.
  struct Row {
    const char* why;
    SystemSpec system;
    Skeleton expected;  // after the groups
  };
  const Row rows[] = {
      {"a system in no group: REBUILD header, then the real system's BUILD",
       {"ws4", "0800200C9A67", "VRL", "4", {"TCPIP:9.1.2.6:1"}, {}, {}, {}},
       {"FUNC REBUILD", "FUNC BUILD", obj("0813", fullName("0800200C9A67", "System"))}},
      {"an operating system without a real object: the buffer ends in its header",
       {"ws5", "0800200C9A68", "MIRAQ", "1", {"TCPIP:9.1.2.7:1"}, {0x1a}, {}, {}},
       {"FUNC REBUILD", obj("0803", aggName("0800200C9A68")), "FUNC BUILD"}},
  };
  for (const Row& r : rows) {
    // Every row after the first tears the fixture down and sets it up again, and the store is
    // replaced, so no object from an earlier row is left over.
    if (&r != rows) {  // a fresh agent and store for each row
      TearDown();
      SetUp();
      store = zavhost::ObjectStore();
    }
    std::vector<SystemSpec> systems{r.system};
    // The factory holds the row's list by reference; build() runs it within the same loop pass,
    // while that list still exists.
    makeAgent([&systems] { return makeInventory(smallGroups(), systems); });
    ASSERT_EQ(build("", ZAV_BUILD), 0) << r.why;
    Skeleton expected = {"FUNC BUILD"};
    for (auto& s : groupsPart()) expected.push_back(s);
    expected.insert(expected.end(), r.expected.begin(), r.expected.end());
    EXPECT_EQ(takeNew(), expected) << r.why;
  }
}

// A rebuild opens with RESET and REBUILD and closes with PURGE_OLD; WS1's aggregate appears under
// REBUILD and again under BUILD, and then a REBUILD header covers everything that follows.
TEST_F(Builder, FullRebuildResetsAndPurgesOld) {
  makeAgent();
  ASSERT_EQ(build("KVS=Y", ZAV_REBUILD), 0);
  Skeleton expected = {"FUNC RESET", "FUNC REBUILD"};
  for (auto& s : groupsPart()) expected.push_back(s);
  for (auto& s : Skeleton{obj("0803", aggName(kWS1)), "FUNC BUILD", obj("0803", aggName(kWS1)), "FUNC REBUILD",
                          obj("0813", fullName(kWS1, "System")), obj("0814", fullName(kWS1, "SecurityMonitor")),
                          obj("0803", aggName("WS2NB")), obj("0813", fullName("WS2", "System")),
                          obj("0814", fullName("WS2", "SecurityMonitor")), obj("0803", aggName("WS3")),
                          obj("0814", fullName("WS3", "SecurityMonitor")), "FUNC PURGE_OLD"}) {
    expected.push_back(s);
  }
  EXPECT_EQ(takeNew(), expected);
  const zavhost::StoredObject* monitor = store.find("0814", fullName("WS2", "SecurityMonitor"));
  ASSERT_NE(monitor, nullptr);
  EXPECT_EQ(monitor->attribute("0BD2"), "00000084") << "application of an unreachable system";
}

TEST_F(Builder, AllApplicationsUnderEachSystem) {
  makeAgent();
  ASSERT_EQ(build("KVS=Y,KVP=A,KVM=A", ZAV_BUILD), 0);
  Skeleton got = takeNew();
  Skeleton ws1;
  // WS1's applications in the order they must follow its real system object.
  for (const char* app : {"SecurityMonitor", "ProcessManager", "Process.init", "Process.db2", "MonitorManager",
                          "Monitor.cpu", "Monitor.disk"}) {
    // Picks the class from the name: a leading S gives 0814; a leading P gives 0816 when index 7
    // is '.' ("Process.init") and 0815 otherwise; any other name gives 0818 when index 7 is '.'
    // ("Monitor.cpu") and 0817 otherwise.
    ws1.push_back(obj(app[0] == 'S' ? "0814" : app[0] == 'P' ? (app[7] == '.' ? "0816" : "0815")
                                                             : (app[7] == '.' ? "0818" : "0817"),
                      fullName(kWS1, app)));
  }
  auto at = std::find(got.begin(), got.end(), obj("0813", fullName(kWS1, "System")));
  ASSERT_NE(at, got.end());
  // The seven entries right after WS1's real system object must be exactly its applications, in
  // this order.
  EXPECT_EQ(Skeleton(at + 1, at + 1 + static_cast<long>(ws1.size())), ws1);
  // The process object links to its manager.
  const zavhost::StoredObject* process = store.find("0816", fullName(kWS1, "Process.init"));
  ASSERT_NE(process, nullptr);
  // A process links to its manager through an "L" field that names the 0815 object.
  EXPECT_TRUE(std::any_of(process->links.begin(), process->links.end(), [](const zavhost::Link& l) {
    return l.field == "L" && l.otherClass == "0815" && l.otherName == fullName(kWS1, "ProcessManager");
  }));
  std::string tree = store.textTree();
  // Each level indents two spaces: the aggregate hangs under the group Servers, and the real
  // system hangs under the aggregate.
  EXPECT_NE(tree.find("0812 Servers\n  07D3 1a\n  0803 ws1\n    0813 ws1"), std::string::npos) << tree;
}

// Each update writes only the difference from the recorded policy.
TEST_F(Builder, UpdatesAfterPolicyChanges) {
  makeAgent();
  ASSERT_EQ(build("", ZAV_BUILD), 0);
  takeNew();
  // Each step's parameters, the skeleton it must write, and the global policy that must be
  // recorded afterwards.
  struct Step {
    const char* parms;
    Skeleton expected;
    ZAV_KVPolicy recorded;
  } steps[] = {
      {"KVP=A",
       {"FUNC BUILD", obj("0815", fullName(kWS1, "ProcessManager")), obj("0816", fullName(kWS1, "Process.init")),
        obj("0816", fullName(kWS1, "Process.db2")), obj("0815", fullName("WS2", "ProcessManager")),
        obj("0816", fullName("WS2", "Process.svc")), obj("0815", fullName("WS3", "ProcessManager"))},
       {0, 2, 0}},
      {"KVP=A", {"FUNC COMPLETE"}, {0, 2, 0}},
      {"KVP=AL",
       {"FUNC PURGE", obj("0816", fullName(kWS1, "Process.init")), "P_S", obj("0816", fullName(kWS1, "Process.db2")),
        "P_S", obj("0816", fullName("WS2", "Process.svc")), "P_S"},
       {0, 1, 0}},
      {"KVP=N",
       {"FUNC PURGE", obj("0815", fullName(kWS1, "ProcessManager")), "P_S",
        obj("0815", fullName("WS2", "ProcessManager")), "P_S", obj("0815", fullName("WS3", "ProcessManager")), "P_S"},
       {0, 0, 0}},
      // Only the security level is given: the others are inherited, and what
      // is recorded has no unset level.
      {"KVC=Y,KVS=Y",
       {"FUNC BUILD", obj("0814", fullName(kWS1, "SecurityMonitor")), obj("0814", fullName("WS2", "SecurityMonitor")),
        obj("0814", fullName("WS3", "SecurityMonitor"))},
       {1, 0, 0}},
  };
  // The steps run in order, and each one is compared against the policy the step before it
  // recorded.
  for (const Step& step : steps) {
    ASSERT_EQ(update(step.parms), 0) << step.parms;
    EXPECT_EQ(takeNew(), step.expected) << step.parms;
    const ZAV_AgentPolicy* record = agent->getPolicyTable().getPolicy("NETA");
    ASSERT_NE(record, nullptr);
    EXPECT_FALSE(ZAV_KVPolicy::differs(record->global, step.recorded)) << step.parms;
  }
  // After the last step the managers purged by KVP=N are gone and the security monitors from the
  // final step are present.
  EXPECT_EQ(store.find("0815", fullName(kWS1, "ProcessManager")), nullptr);
  EXPECT_NE(store.find("0814", fullName(kWS1, "SecurityMonitor")), nullptr);
}

TEST_F(Builder, UpdateWithoutGlobalPolicyWritesGroupsAndAggregates) {
  makeAgent();
  // No build came first, so no global policy is recorded, and the update writes groups and
  // aggregates as a full build would.
  ASSERT_EQ(update("KVP=AL"), 0);
  Skeleton got = takeNew();
  ASSERT_GE(got.size(), 5u);
  EXPECT_EQ(Skeleton(got.begin(), got.begin() + 5),
            (Skeleton{"FUNC BUILD", obj("0812", fullName("1a")), obj("07D3", fullName("1a")),
                      obj("0812", fullName("2b")), obj("07D3", fullName("2b"))}));
  EXPECT_NE(std::find(got.begin(), got.end(), obj("0815", fullName("WS3", "ProcessManager"))), got.end());
  // Processes are not stored, since KVP=AL writes only managers; WS3 adds an aggregate and a
  // manager but no real system object.
  EXPECT_EQ(store.objects().size(), 4u + 3u + 2u + 3u) << store.textTree();  // groups, aggregates, real, managers
}

TEST_F(Builder, HostileNamesStayWithinTheirFields) {
  std::string longName(32, 'n');
  std::vector<SystemSpec> systems = {
      {"a b\\c\x01\xff" + std::string(20, '!'), "", "VRL", "4", {"NETBIOS:" + std::string(65, 'x') + ":1"}, {0x1a}, {std::string(263, 'p')}, {std::string(35, 'm')}},
      {longName, "12345", "NETWARE", "", {"TCPIP:1.2.3.4:1"}, {0x1a}, {}, {}},
  };
  // Group id 0xffffffff tests the largest id; its object name is the id in lower-case hex.
  makeAgent([=] { return makeInventory({{0xffffffff, "G"}, {0x1a, "H"}}, systems); });
  ASSERT_EQ(build("KVS=Y,KVP=A,KVM=A", ZAV_REBUILD), 0);
  takeNew();
  // A malformed MAC address still names the system, but stops its real
  // object where the address would be written.
  const zavhost::StoredObject* real = store.find("0813", fullName("12345", "System"));
  ASSERT_NE(real, nullptr) << store.textTree();
  // The 0BD0 attribute keeps the full 32-character system name.
  EXPECT_EQ(real->attribute("0BD0"), longName);
  EXPECT_EQ(real->attribute("0FBA"), "");
  // The object name upper-cases letters, turns the backslash into '/', and turns the space, the
  // two control and high bytes, and each '!' into '_'.
  std::string filtered = "A_B/C__" + std::string(20, '_');
  EXPECT_NE(store.find("0813", fullName(filtered, "System")), nullptr) << store.textTree();
  // The 263-character process name is stored cut to 128 characters.
  EXPECT_NE(store.find("0816", fullName(filtered, ("Process." + std::string(128, 'p')).c_str())), nullptr);
  EXPECT_NE(store.find("0812", fullName("ffffffff")), nullptr);
}

// The protocol list carries whole entries only, at most 255 characters, and
// its header counts exactly the online entries it carries.
TEST_F(Builder, ProtocolListHoldsWholeEntries) {
  struct Case {
    const char* what;
    int protocols;
    int addressLength;
    bool online;
  } cases[] = {
      {"long addresses pass 255", 8, 60, true},
      {"more online protocols than one digit counts", 40, 1, true},
      {"offline", 3, 10, false},
  };
  for (const Case& c : cases) {
    SystemSpec s{"WS", "0800200C9A66", "VRL", "4", {}, {0x1a}, {}, {}};
    for (int i = 0; i < c.protocols; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "P%d", i);
      // Each entry is written as name, address and online flag, such as "P3:aaaaaaaaaa:0".
      s.protocols.push_back(std::string(name) + ":" + std::string(static_cast<size_t>(c.addressLength), 'a') + ":" +
                            (c.online ? "1" : "0"));
    }
    // Each case gets a fresh store, so the lookup below sees only this case's system.
    store = zavhost::ObjectStore();
    makeAgent([s] { return makeInventory({{0x1a, "G"}}, {s}); });
    ASSERT_EQ(build("", ZAV_BUILD), 0);
    takeNew();
    const zavhost::StoredObject* real = store.find("0813", fullName("0800200C9A66", "System"));
    ASSERT_NE(real, nullptr) << c.what;
    std::string list = real->attribute("0C26");
    ASSERT_LE(list.size(), 255u) << c.what;
    ASSERT_GE(list.size(), 3u);
    // The two leading hex digits give the length of the whole list.
    EXPECT_EQ(std::stoul(list.substr(0, 2), nullptr, 16), list.size()) << c.what;
    unsigned online = 0;
    // Entries start after the two length digits and the one online-count digit.
    size_t pos = 3;
    int entries = 0;
    while (pos < list.size()) {
      size_t length = std::stoul(list.substr(pos, 2), nullptr, 16);
      online += list[pos + 2] == '1';
      std::string entry = list.substr(pos + 3, length);
      // A cut entry would give substr fewer characters than its length field claims.
      EXPECT_EQ(entry.size(), length) << c.what << ": a cut entry";
      EXPECT_NE(entry.find("::"), std::string::npos) << c.what;
      pos += 3 + length;
      ++entries;
    }
    EXPECT_EQ(pos, list.size()) << c.what;
    // The single hex digit must equal the online entries actually carried, so at most 15 online
    // entries can appear in one list.
    EXPECT_EQ(std::stoul(list.substr(2, 1), nullptr, 16), online) << c.what;
    EXPECT_GT(entries, 0) << c.what;
  }
}

}  // namespace
