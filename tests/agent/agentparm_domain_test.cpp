// Agent parameters (NAME=value items) and the list of domains in session.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "zav_record_log.h"
#include "agent/zavgdomd.h"
#include "share/zavgxcep.h"
#include "kvagent/zavhaprm.h"

namespace {

// Each case is a lookup. Name matching ignores letter case but must cover a whole item name, the
// first match wins, and the value ends at the next comma with at most one trailing blank dropped.
TEST(AgentParms, Lookup) {
  struct Case {
    const char* why;
    const char* text;
    const char* name;
    const char* value;  // null: not found
  };
  const Case cases[] = {
      {"simple item", "POLICY=1,GROUP=G1", "GROUP", "G1"},
      {"other letter case finds the item", "POLICY=1,GROUP=G1", "policy", "1"},
      {"a prefix of a name does not match", "POLICY=1", "POL", nullptr},
      {"a longer name does not match", "POL=1", "POLICY", nullptr},
      {"'=' followed by ',' yields empty", "A=,B=2", "A", ""},
      {"'=' at the end yields empty", "B=2,A=", "A", ""},
      {"an item without '=' is skipped", "A,A=5", "A", "5"},
      {"the first of two items wins", "A=1,A=2", "A", "1"},
      {"the name must start an item", "XA=1,B=2", "A", nullptr},
      {"empty text", "", "A", nullptr},
      {"a trailing blank is dropped", "A=1,B=2 ", "B", "2"},
      {"only one trailing blank is dropped", "A=1,B=2  ", "B", "2 "},
      {"null name copies the whole text", "A=1,B=2", nullptr, "A=1,B=2"},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    ZAV_AgentParms parms(text.data());
    char out[64] = "unchanged";
    // getAgentParm returns out itself when the name is found and null otherwise, as the two
    // branches check.
    char* got = parms.getAgentParm(c.name, out);
    if (c.value == nullptr) {
      EXPECT_EQ(got, nullptr) << c.why;
    } else {
      EXPECT_EQ(got, out) << c.why;
      EXPECT_STREQ(out, c.value) << c.why;
    }
  }
}

// A 500-character value copied into a 16-byte field keeps 15 characters plus the terminator. A
// null name copies the whole text under the same bound, and a null text finds nothing.
TEST(AgentParms, CopiesAreBoundedByTheOutputField) {
  std::string text = "SYSTEM=" + std::string(500, 'S') + ",B=2";
  ZAV_AgentParms parms(text.data());
  char small[16];
  ASSERT_NE(parms.getAgentParm("SYSTEM", small), nullptr);
  EXPECT_EQ(std::string(small), std::string(15, 'S'));
  ASSERT_NE(parms.getAgentParm(nullptr, small), nullptr);
  EXPECT_EQ(std::string(small), text.substr(0, 15));
  ZAV_AgentParms none(nullptr);
  EXPECT_EQ(none.getAgentParm("A", small), nullptr);
}

// The constructor cuts the name to 14 characters and the status to 4, so "ACTIVE" becomes "ACTI".
// Null inputs give empty strings, and both counters start at zero.
TEST(DomainData, FieldsAreCutToTheirWidths) {
  ZAV_DomainData d("DOMAINNAMEWAYTOOLONG", "ACTIVE");
  EXPECT_STREQ(d.domainName, "DOMAINNAMEWAYT");
  EXPECT_STREQ(d.lastKnownStatus, "ACTI");
  EXPECT_EQ(d.timer, 0);
  EXPECT_EQ(d.timesRetried, 0);
  ZAV_DomainData empty(nullptr, nullptr);
  EXPECT_STREQ(empty.domainName, "");
}

class DomainList : public testing::Test {
 protected:
  // records owns each entry while list holds only the pointers. records is declared first, so it
  // is destroyed after list.
  void fill(int n) {
    for (int i = 0; i < n; ++i) {
      records.push_back(std::make_unique<ZAV_DomainData>(("D" + std::to_string(i)).c_str(), "ACT"));
      list.addObject(records.back().get());
    }
  }
  std::vector<std::unique_ptr<ZAV_DomainData>> records;  // the list never owns them
  ZAV_DomainDataLinkedList list;
};

TEST_F(DomainList, FindIsExactAndLeavesTheCursorOnTheEntry) {
  fill(3);
  EXPECT_EQ(list.Find("D1"), records[1].get());
  // Find leaves the cursor on the match, so deleteAndGoForward removes D1 and returns the next
  // entry, D2.
  EXPECT_EQ(list.deleteAndGoForward(), records[2].get()) << "the cursor was on D1";
  EXPECT_EQ(list.Find("D1"), nullptr);
  EXPECT_EQ(list.Find("d0"), nullptr) << "letter case counts";
  EXPECT_EQ(list.Find("D"), nullptr) << "no prefix match";
  EXPECT_EQ(list.Find(nullptr), nullptr);
  EXPECT_EQ(list.getObjectCount(), 2);
}

// Six domains is the limit. The seventh addObject throws recoverable id 270 and leaves the count,
// the last entry and lookups unchanged.
TEST_F(DomainList, SeventhDomainIsRefusedAndListUnchanged) {
  fill(6);
  EXPECT_EQ(list.getObjectCount(), 6);
  ZAV_DomainData seventh("D6", "ACT");
  try {
    list.addObject(&seventh);
    FAIL() << "a seventh domain was accepted";
  } catch (const ZAV_EXception& e) {
    EXPECT_EQ(e.getId(), 270u);
    EXPECT_TRUE(e.isRecoverable());
    EXPECT_STREQ(e.getMessage(),
                 " The maximum number of Corvane domains are already in session with this agent; command from "
                 "host discarded.");
  }
  EXPECT_EQ(list.getObjectCount(), 6);
  EXPECT_EQ(list.Find("D6"), nullptr);
  EXPECT_EQ(list.getLast(), records[5].get());
}

TEST(FixedField, CopyCutsAndTerminates) {
  char field[5];
  struct Case {
    const char* source;
    const char* expect;
  };
  // field holds 5 bytes, so copies are cut to 4 characters plus the terminator. The 'x' fill shows
  // that the terminator is written even for null or empty sources.
  for (const Case& c : {Case{"abc", "abc"}, Case{"abcd", "abcd"}, Case{"abcdefgh", "abcd"}, Case{nullptr, ""},
                        Case{"", ""}}) {
    std::memset(field, 'x', sizeof field);
    zavCopyField(field, c.source);
    EXPECT_STREQ(field, c.expect);
  }
}

}  // namespace
