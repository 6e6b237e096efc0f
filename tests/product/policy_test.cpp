// Agent parameters into policies, and the per-domain policy table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kvagent/zavhplcy.h"
#include "kvagent/zavhtmgr.h"

namespace {

// One row of the parse table: the parameter text, the policy expected from it, the expected system
// and group names, and whether a rebuild is expected.
struct ParseCase {
  const char* parms;
  ZAV_KVPolicy policy;
  const char* system;  // null: absent
  const char* group;
  bool rebuild;
};

// Equality is defined through differs() so that EXPECT_TRUE can compare a parsed policy with the
// expected one.
bool operator==(const ZAV_KVPolicy& a, const ZAV_KVPolicy& b) { return !ZAV_KVPolicy::differs(a, b); }

TEST(Policy, ParseAgentParameters) {
  // The rows show these rules. A key is matched whole and regardless of case: KVSX, XKVS and a
  // bare KVS set nothing. A value must be one letter: YES counts as nothing. A trailing blank
  // after a value is accepted. The first of two KVS entries wins, so "KVS=Y,KVS=N" gives 1. KVP
  // and KVM read A as 2 and AL as 1, and anything else as 0. KVC=Y turns every level not given to
  // -1, so "KVS=Y,KVP=A,KVC=Y" gives {1, 2, -1}. An empty KVWORKST= still yields a present, empty
  // name.
  const ParseCase cases[] = {
      {"KVS=Y,KVP=A", {1, 2, 0}, nullptr, nullptr, false},
      {"KVS=Y,KVP=A,KVC=Y", {1, 2, -1}, nullptr, nullptr, false},
      {"", {0, 0, 0}, nullptr, nullptr, false},
      {nullptr, {0, 0, 0}, nullptr, nullptr, false},
      {"KVP=al,KVM=A", {0, 1, 2}, nullptr, nullptr, false},
      {"KVP=X,KVM=AL,KVS=N", {0, 0, 1}, nullptr, nullptr, false},
      {"kvs=y,kvr=y", {1, 0, 0}, nullptr, nullptr, true},
      {"KVR=YES,KVS=YES", {0, 0, 0}, nullptr, nullptr, false},
      {"KVC=Y", {-1, -1, -1}, nullptr, nullptr, false},
      {"KVWORKST=WS 1,KVGROUP=Sales Team", {0, 0, 0}, "WS 1", "Sales Team", false},
      {"KVWORKST=,KVGROUP=G,KVS=Y ", {1, 0, 0}, "", "G", false},
      {"KVSX=Y,XKVS=Y,KVS", {0, 0, 0}, nullptr, nullptr, false},
      {"KVS=Y,KVS=N", {1, 0, 0}, nullptr, nullptr, false},
  };
  for (const auto& c : cases) {
    ZAV_PolicyRequest r = parsePolicy(c.parms);
    // A null parameter text gets a printable label.
    const char* label = c.parms != nullptr ? c.parms : "(null)";
    // On a mismatch the three parsed levels are printed run together, security first.
    EXPECT_TRUE(r.policy == c.policy) << label << ": " << r.policy.securityLevel << r.policy.processLevel
                                      << r.policy.monitorLevel;
    EXPECT_EQ(r.systemName.has_value(), c.system != nullptr) << label;
    // Only dereference when both sides have a name; a mismatch in presence was already reported
    // just above.
    if (c.system != nullptr && r.systemName) {
      EXPECT_EQ(*r.systemName, c.system) << label;
    }
    EXPECT_EQ(r.groupName.has_value(), c.group != nullptr) << label;
    if (c.group != nullptr && r.groupName) {
      EXPECT_EQ(*r.groupName, c.group) << label;
    }
    EXPECT_EQ(r.rebuild, c.rebuild) << label;
  }
}

// A 200-character name comes back uncut, without its trailing blank, and the caller's text is left
// as it was.
TEST(Policy, NamesComeBackWholeAndTheTextStays) {
  std::string longName(200, 'n');
  std::string text = "KVWORKST=" + longName + " ";
  std::string copy = text;
  ZAV_PolicyRequest r = parsePolicy(text.c_str());
  ASSERT_TRUE(r.systemName);
  EXPECT_EQ(*r.systemName, longName);
  EXPECT_EQ(text, copy);
}

TEST(Policy, FillUnsetAndDiffers) {
  ZAV_KVPolicy target{-1, 2, -1};
  // fillUnset copies a source level only where the target holds -1: {-1,2,-1} with {1,0,1} gives
  // {1,2,1}, keeping the 2 over the 0.
  ZAV_KVPolicy::fillUnset(target, ZAV_KVPolicy{1, 0, 1});
  EXPECT_TRUE(target == (ZAV_KVPolicy{1, 2, 1}));
  EXPECT_FALSE(ZAV_KVPolicy::differs(target, ZAV_KVPolicy{1, 2, 1}));
  EXPECT_TRUE(ZAV_KVPolicy::differs(target, ZAV_KVPolicy{1, 2, 0}));
}

// A system of the inventory in the given groups, built from records.
struct Inventory {
  ZAV_KorvalentManager manager{ZAV_KorvalentManager::Detect::later};
  // Registers a system record with the manager and links it to each group both ways, in the
  // group's systems and in the system's groups. The fixed name buffer may cut the name, while
  // identity keeps it whole.
  ZAV_KVSystem* add(const char* name, std::initializer_list<ZAV_KVGroup*> groups) {
    auto r = std::make_unique<ZAV_KorvalentSystem>();
    std::snprintf(r->systemName, sizeof r->systemName, "%s", name);
    r->identity = name;
    ZAV_KVSystem* s = manager.addSystem(std::move(r));
    for (ZAV_KVGroup* g : groups) {
      g->systems.addObjectToEnd(s);
      s->groups.addObjectToEnd(g);
    }
    return s;
  }
  ZAV_KVGroup* group(uint32_t tag, const char* name) {
    auto r = std::make_unique<ZAV_KorvalentGroup>();
    r->tag = tag;
    std::snprintf(r->name, sizeof r->name, "%s", name);
    return manager.addGroup(std::move(r));
  }
};

// With the system in both G1 and G2, the group entry set most recently applies, whatever the order
// of the system's groups. A system entry overrides every group entry.
TEST(PolicyTable, MostRecentGroupWinsAndSystemEntryBeatsGroups) {
  Inventory inv;
  ZAV_KVGroup* g1 = inv.group(1, "G1");
  ZAV_KVGroup* g2 = inv.group(2, "G2");
  ZAV_KVSystem* s = inv.add("WS1", {g1, g2});
  ZAV_PolicyTable t;
  // An empty table gives no policy.
  EXPECT_EQ(t.getPolicy("D1", s), nullptr);
  t.setGroupPolicy("D1", {1, 1, 1}, "G1");
  t.setGroupPolicy("D1", {2, 2, 2}, "G2");
  EXPECT_TRUE(*t.getPolicy("D1", s) == (ZAV_KVPolicy{2, 2, 2}));
  t.setGroupPolicy("D1", {1, 1, 1}, "G1");
  EXPECT_TRUE(*t.getPolicy("D1", s) == (ZAV_KVPolicy{1, 1, 1})) << "setting G1 again makes it apply";
  t.setSystemPolicy("D1", {0, 2, 0}, "WS1");
  EXPECT_TRUE(*t.getPolicy("D1", s) == (ZAV_KVPolicy{0, 2, 0}));
  EXPECT_EQ(t.getPolicy("D2", s), nullptr) << "domains are apart";
  EXPECT_EQ(t.getPolicy("d1", s), nullptr) << "domain names compared exactly";
}

// Setting a global policy on a domain keeps the same domain record, marks it global and empties
// its group and system entries, leaving one domain.
TEST(PolicyTable, FullTopologyDropsEntries) {
  ZAV_PolicyTable t;
  t.setSystemPolicy("D1", {1, 1, 1}, "WS1");
  t.setGroupPolicy("D1", {1, 1, 1}, "G1");
  ZAV_AgentPolicy* r = t.getPolicy("D1");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->hasGlobal, 0);
  t.setGlobalPolicy("D1", {0, 2, 1});
  EXPECT_EQ(t.getPolicy("D1"), r);
  EXPECT_EQ(r->hasGlobal, 1);
  EXPECT_TRUE(r->global == (ZAV_KVPolicy{0, 2, 1}));
  EXPECT_TRUE(r->groupPolicies.empty());
  EXPECT_TRUE(r->systemPolicies.empty());
  EXPECT_EQ(t.domainCount(), 1u);
}

// The 32-character names fill the group name buffer exactly, so they must still be compared over
// all 32 characters.
TEST(PolicyTable, WholeThirtyTwoCharacterNames) {
  Inventory inv;
  const std::string a(32, 'a');
  const std::string b = std::string(31, 'a') + "b";
  ZAV_KVGroup* ga = inv.group(1, a.c_str());
  ZAV_KVGroup* gb = inv.group(2, b.c_str());
  EXPECT_EQ(std::strlen(ga->name), 32u);
  ZAV_KVSystem* sa = inv.add(a.c_str(), {ga});
  ZAV_KVSystem* sb = inv.add(b.c_str(), {gb});
  ZAV_PolicyTable t;
  t.setSystemPolicy("D", {1, 0, 0}, a.c_str());
  t.setSystemPolicy("D", {2, 0, 0}, b.c_str());
  t.setGroupPolicy("D", {0, 1, 0}, a.c_str());
  EXPECT_EQ(t.getPolicy("D")->systemPolicies.size(), 2u) << "names differing in the 32nd character stay apart";
  EXPECT_EQ(t.getPolicy("D", sa)->securityLevel, 1);
  EXPECT_EQ(t.getPolicy("D", sb)->securityLevel, 2);
  // The name lookup finds a, which has a group entry, and not b, which has only a system entry.
  ASSERT_NE(t.getPolicy("D", a.c_str()), nullptr);
  EXPECT_EQ(t.getPolicy("D", b.c_str()), nullptr);
}

// Deleting a system entry affects only that domain, deleting a domain leaves the others, and
// deleting an unknown domain changes nothing.
TEST(PolicyTable, Deletes) {
  ZAV_PolicyTable t;
  t.setSystemPolicy("D1", {1, 1, 1}, "WS1");
  t.setSystemPolicy("D1", {1, 1, 1}, "WS2");
  t.setSystemPolicy("D2", {1, 1, 1}, "WS1");
  t.deleteSystemPolicy("D1", "WS1");
  EXPECT_EQ(ZAV_PolicyTable::getSystemPolicy(t.getPolicy("D1"), "WS1"), nullptr);
  EXPECT_NE(ZAV_PolicyTable::getSystemPolicy(t.getPolicy("D1"), "WS2"), nullptr);
  EXPECT_NE(ZAV_PolicyTable::getSystemPolicy(t.getPolicy("D2"), "WS1"), nullptr);
  t.deletePolicy("D1");
  EXPECT_EQ(t.getPolicy("D1"), nullptr);
  EXPECT_NE(t.getPolicy("D2"), nullptr);
  t.deletePolicy("nope");
  EXPECT_EQ(t.domainCount(), 1u);
}

}  // namespace
