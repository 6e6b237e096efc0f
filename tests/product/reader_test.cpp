// The keyword reader over strings: entry forms, quoted values, blocks, drop
// rules, long tokens and output cut at every offset.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "share/zavgtrc.h"
#include "kvagent/zavhclis.h"

namespace {

// The chunk size is handed to the string source; the tests compare chunk 0 with chunks of 1 and 7
// to check that split reads give the same records.
ZAV_KVCLIstream over(const std::string& text, std::size_t chunk = 0) {
  return ZAV_KVCLIstream(std::make_unique<ZAV_StringSource>(text, chunk));
}

struct EntryCase {
  const char* input;
  std::vector<std::pair<std::string, std::string>> entries;
  const char* why;
};

// Each readKwdVal call yields one keyword and value and returns null at the end. A bare word gives
// a keyword with an empty value. A token opening with a quote gives an empty keyword with the
// quoted text as its value. Inside quotes any run of blanks or tabs becomes one blank.
TEST(Reader, EntryForms) {
  const EntryCase cases[] = {
      {"KEY=a,b", {{"KEY", "a"}}, "value cut at its first comma"},
      {"FLAG,", {{"FLAG", ""}}, "bare word cut at its comma"},
      {"\"quoted text\" NEXT", {{"", "quoted text"}, {"NEXT", ""}}, "token starting with a quote"},
      {"GRPNAME=\"Sales   Dept\tEast\"", {{"GRPNAME", "Sales Dept East"}}, "runs of blanks collapse"},
      {"N=\"a\"tail X=1", {{"N", "a"}, {"X", "1"}}, "text after the closing quote dropped"},
      {"N=\"one two", {{"N", "one two"}}, "unterminated quote stops at the end"},
      {"K==v", {{"K", "=v"}}, "only the first = splits"},
      {"=v", {{"", "v"}}, "empty keyword"},
      {"K=", {{"K", ""}}, "empty value"},
      {"A=1\n\n  B=2  ", {{"A", "1"}, {"B", "2"}}, "white space of any kind separates"},
      {"LAST=}", {{"LAST", "}"}}, "last token without newline is read"},
  };
  for (const auto& c : cases) {
    auto s = over(c.input);
    std::vector<std::pair<std::string, std::string>> got;
    while (s.readKwdVal() != nullptr) got.emplace_back(s.keyword, s.value);
    EXPECT_EQ(got, c.entries) << c.why;
  }
}

// The keyword buffer keeps 32 characters and the value buffer 262, while fullValue keeps all 400.
TEST(Reader, EntryBuffersKeepTheirWidths) {
  std::string longValue(400, 'v');
  std::string longKey(50, 'k');
  auto s = over(longKey + "=" + longValue + " NEXT=1");
  ASSERT_NE(s.readKwdVal(), nullptr);
  EXPECT_EQ(std::string(s.keyword), longKey.substr(0, 32));
  EXPECT_EQ(std::string(s.value), longValue.substr(0, 262));
  EXPECT_EQ(s.fullValue(), longValue);
  ASSERT_NE(s.readKwdVal(), nullptr);  // the long token did not spill into the next entry
  EXPECT_STREQ(s.keyword, "NEXT");
  EXPECT_EQ(s.readKwdVal(), nullptr);
  EXPECT_STREQ(s.keyword, "NEXT") << "no token left: buffers unchanged";
}

// The 300000-character token is read in 4096-byte pieces and consumed whole, so MONITOR_ID=7 is
// still found in the same record, then 8, then -1 at the end.
TEST(Reader, HugeTokenIsConsumedWhole) {
  std::string huge(300000, 'x');
  auto s = over("{ NAME=" + huge + " MONITOR_ID=7 }\n{ MONITOR_ID=8 }", 4096);
  EXPECT_EQ(s.readMonitorID(), 7);
  EXPECT_EQ(s.readMonitorID(), 8);
  EXPECT_EQ(s.readMonitorID(), -1);
}

const char* const kGroup = R"(GROUP={
 GRPTAG=0x1A GRPNAME="Sales   Team" COMBO=any
 KWD={ "k1" "k2" "k3" "k4" "k5" "k6" "k7" "k8" "k9" }
 OS_MASK={ VRL windows_nt BOGUS }
 PROTO_MASK={ TCPIP SNA }
 EXTRA={ GRPNAME="not this" }
 AUTODISC=NONE DEFONLN=DISABLED DEFOFFLN=010 DEFPING=0x10
 IGNORED=
}
)";

// Traced from kGroup: "Sales   Team" collapses to one blank and COMBO=any gives 1. Two of the
// three OS names count, and BOGUS adds nothing. The nested EXTRA block is skipped, so GRPNAME
// stays "Sales Team". Numbers take C prefixes: 010 is octal 8 and 0x10 is 16. NONE reads as -1 and
// DISABLED as -2. A second readGroup finds nothing.
TEST(Reader, GroupRecord) {
  zavSetDiagnostics(false);
  auto s = over(kGroup);
  auto g = s.readGroup();
  ASSERT_TRUE(g);
  EXPECT_EQ(g->tag, 0x1Au);
  EXPECT_STREQ(g->name, "Sales Team");
  EXPECT_EQ(g->combo, 1);
  EXPECT_EQ(g->keywordCount, 8) << "a ninth keyword is dropped";
  EXPECT_STREQ(g->keywords[7], "k8");
  EXPECT_EQ(g->osMask, 0x009u);
  EXPECT_EQ(g->protocolMask, 0x12u);
  EXPECT_EQ(g->autoDiscValue, -1);
  EXPECT_EQ(g->defOnlnValue, -2);
  EXPECT_EQ(g->defOfflnValue, 8) << "leading zero reads as octal";
  EXPECT_EQ(g->defPingValue, 16);
  EXPECT_FALSE(s.readGroup());
}

// The lowercase block is skipped whole, and the GRPNAME after it is still read.
TEST(Reader, GroupMasksAreCaseSensitiveKeywords) {
  auto s = over("G={ os_mask={ VRL } GRPNAME=X }");
  auto g = s.readGroup();
  ASSERT_TRUE(g);
  EXPECT_EQ(g->osMask, 0u) << "os_mask is not OS_MASK: the block is skipped";
  EXPECT_STREQ(g->name, "X");
}

const char* const kSystem = R"(SYSTEM={
 UNIQUE_ID=ZZabc123 SYSTAG=ff SYSNAME="Work Station 1" PROTO=TCPIP ADDR="10.0.0.1"
 ONLINE=true ONLN=DISABLED OFFLN=30 PING=0x20 MAC=0x00A0C9 OS=WINDOWS_NT OS_VER="4.0"
 SERVER MANGER, wakeonlan WEBMGR NOTAFLAG
 OTHER={ SYSNAME="inner" DEEPER={ OS=UNKNOWN } }
 GRPLIST={ 1a 0x2B zz 3c }
}
)";

// Traced from kSystem: UNIQUE_ID loses its first two characters, giving abc123, and that becomes
// the identity. SYSTAG ff is hex without a prefix. The bare words SERVER and MANGER set two role
// bits, the lowercase wakeonlan sets a power bit, and NOTAFLAG is ignored. The nested OTHER block
// is skipped. In GRPLIST the tags 1a, 0x2B and 3c are read as hex, and zz is dropped.
TEST(Reader, SystemRecord) {
  auto s = over(kSystem);
  std::vector<uint32_t> tags;
  auto r = s.readSystem(&tags);
  ASSERT_TRUE(r);
  EXPECT_STREQ(r->uniqueId, "abc123");
  EXPECT_EQ(r->identity, "abc123");
  EXPECT_EQ(r->systemTag, 0xffu);
  EXPECT_STREQ(r->systemName, "Work Station 1");
  EXPECT_STREQ(r->protocol, "TCPIP");
  EXPECT_STREQ(r->address, "10.0.0.1");
  EXPECT_EQ(r->online, 1);
  EXPECT_EQ(r->onlnValue, -2);
  EXPECT_EQ(r->offlnValue, 30);
  EXPECT_EQ(r->pingValue, 32);
  EXPECT_STREQ(r->macAddress, "00A0C9");
  EXPECT_STREQ(r->osName, "WINDOWS_NT");
  EXPECT_STREQ(r->osVersion, "4.0");
  EXPECT_EQ(r->roles, 0x3u);
  EXPECT_EQ(r->powerFeatures, 0x4u);
  EXPECT_EQ(r->webManager, 1);
  EXPECT_EQ(tags, (std::vector<uint32_t>{0x1a, 0x2b, 0x3c})) << "nested blocks skipped whole; no-hex entries ignored";
}

// Fields not given start at zero or empty, and the tag vector is emptied before filling, losing
// the 99.
TEST(Reader, SystemFieldsStartInitialised) {
  auto s = over("{ SYSNAME=A OS=VRL ADDR=x }");
  std::vector<uint32_t> tags{99};
  auto r = s.readSystem(&tags);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->online, 0) << "no ONLINE means offline";
  EXPECT_STREQ(r->macAddress, "");
  EXPECT_STREQ(r->uniqueId, "");
  EXPECT_EQ(r->roles, 0u);
  EXPECT_TRUE(tags.empty());
  EXPECT_EQ(r->identity, "x") << "without unique id or MAC the address identifies";
}

struct DropCase {
  const char* input;
  std::vector<std::string> names;
  const char* why;
};

// A record without a name, without an OS, or with OS exactly UNKNOWN is dropped, and the read goes
// on to the next record. A record cut off by the end of the output is still returned if it has
// both.
TEST(Reader, SystemDropRules) {
  const DropCase cases[] = {
      {"{ SYSNAME=A OS=UNKNOWN } { SYSNAME=B OS=VRL }", {"B"}, "OS UNKNOWN dropped"},
      {"{ OS=VRL } { SYSNAME=B OS=VRL }", {"B"}, "no name dropped"},
      {"{ SYSNAME=A } { SYSNAME=B OS=VRL }", {"B"}, "no OS dropped"},
      {"{ SYSNAME=A OS=unknown }", {"A"}, "UNKNOWN compared exactly"},
      {"{ SYSNAME=A OS=UNKNOWN }", {}, "nothing usable"},
      {"{ SYSNAME=A OS=VRL", {"A"}, "output ends inside the record"},
  };
  for (const auto& c : cases) {
    auto s = over(c.input);
    std::vector<std::string> names;
    while (auto r = s.readSystem()) names.emplace_back(r->systemName);
    EXPECT_EQ(names, c.names) << c.why;
  }
}

// Twenty thousand dropped records in a row are passed over within one call, and the next good
// record is returned.
TEST(Reader, ManyDroppedSystemsInARow) {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "{ SYSNAME=X OS=UNKNOWN }\n";
  auto s = over(text + "{ SYSNAME=LAST OS=VRL }");
  auto r = s.readSystem();
  ASSERT_TRUE(r);
  EXPECT_STREQ(r->systemName, "LAST");
}

TEST(Reader, MacAndUniqueIdPrefixes) {
  // Each row pairs a MAC entry and a UNIQUE_ID entry with the stored texts. A MAC loses only a
  // lowercase 0x, so 0X0A stays. A unique id loses two characters, so XY and Q become empty and
  // 0xAB becomes AB.
  const std::pair<const char*, const char*> cases[][2] = {
      {{"MAC=0x0A", "0A"}, {"UNIQUE_ID=XY", ""}},
      {{"MAC=0X0A", "0X0A"}, {"UNIQUE_ID=0xAB", "AB"}},
      {{"MAC=AB", "AB"}, {"UNIQUE_ID=Q", ""}},
  };
  for (const auto& c : cases) {
    auto s = over(std::string("{ SYSNAME=A OS=VRL ") + c[0].first + " " + c[1].first + " }");
    auto r = s.readSystem();
    ASSERT_TRUE(r);
    EXPECT_STREQ(r->macAddress, c[0].second) << c[0].first;
    EXPECT_STREQ(r->uniqueId, c[1].second) << c[1].first;
  }
}

// The address field is cut short, so two 91-character addresses differing in the last character
// compare equal, while the identities keep the whole text and differ.
TEST(Reader, IdentityIsUncut) {
  std::string base(90, 'a');
  auto s = over("{ SYSNAME=A OS=VRL ADDR=" + base + "1 } { SYSNAME=B OS=VRL ADDR=" + base + "2 }");
  auto a = s.readSystem();
  auto b = s.readSystem();
  ASSERT_TRUE(a && b);
  EXPECT_STREQ(a->address, b->address) << "cut fields are equal";
  EXPECT_NE(a->identity, b->identity);
}

// The nested SUB and X blocks are skipped, so TAG stays 0x1f and NAME stays "CPU Busy".
// Backslashes in the quoted name are kept as written.
TEST(Reader, ProcessAndMonitorRecords) {
  auto s = over(
      "P={ TAG=1f PROCNAME=\"C:\\A B.EXE\" SUB={ TAG=99 } EMPTY= }\n"
      "M={ MONITOR_ID=0x2A NAME=\"CPU Busy\" X={ NAME=no } }\n");
  auto p = s.readProcess();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->tag, 0x1fu);
  EXPECT_STREQ(p->processName, "C:\\A B.EXE");
  auto m = s.readMonitor();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->monitorId, 0x2au);
  EXPECT_STREQ(m->monitorName, "CPU Busy");
  EXPECT_FALSE(s.readMonitor());
}

// One id is returned per record that has a non-empty MONITOR_ID; records without one are skipped.
// From this input: 1, skip, skip, 3 (the later of two), skip, then -1.
TEST(Reader, MonitorIdsSkipRecordsWithoutOne) {
  auto s = over("{ MONITOR_ID=1 } { THRESHOLD=5 } { MONITOR_ID= } { MONITOR_ID=2 MONITOR_ID=3 } { X=1 }");
  std::vector<int32_t> ids;
  for (int32_t id = s.readMonitorID(); id != -1; id = s.readMonitorID()) ids.push_back(id);
  EXPECT_EQ(ids, (std::vector<int32_t>{1, 3})) << "the last id of a record counts";
}

// With no source the stream reports failure: each read gives nothing and wait() returns -1.
TEST(Reader, FailedSourceGivesNothing) {
  ZAV_KVCLIstream s(std::unique_ptr<ZAV_ByteSource>{}, -1);
  EXPECT_TRUE(s.fail());
  EXPECT_FALSE(s.readGroup());
  EXPECT_FALSE(s.readSystem());
  EXPECT_EQ(s.readMonitorID(), -1);
  EXPECT_EQ(s.wait(), -1);
}

// Every prefix of a valid output is read without harm: no record appears that
// was not in the whole output, and chunked reading gives the same records.
TEST(Reader, OutputCutAtEveryOffset) {
  // Two copies of kSystem plus a third, simpler record.
  const std::string full = std::string(kSystem) + kSystem + "{ SYSNAME=\"Last One\" OS=VRL ADDR=\"9.9.9.9\" }\n";
  auto names = [](const std::string& text, std::size_t chunk) {
    auto s = over(text, chunk);
    std::vector<std::string> out;
    std::vector<uint32_t> tags;
    while (auto r = s.readSystem(&tags)) out.push_back(std::string(r->systemName) + "/" + r->identity);
    return out;
  };
  const auto whole = names(full, 0);
  ASSERT_EQ(whole.size(), 3u);
  EXPECT_EQ(names(full, 1), whole);
  // Every cut from 0 to the full length is read in 7-byte pieces. At most three records may
  // appear, and all but the last must match the whole reading in order. The last is exempt because
  // a cut inside it can still yield a record with shortened fields, such as a cut ADDR that
  // changes the identity.
  for (std::size_t cut = 0; cut <= full.size(); ++cut) {
    auto got = names(full.substr(0, cut), 7);
    ASSERT_LE(got.size(), whole.size()) << cut;
    for (std::size_t i = 0; i + 1 < got.size(); ++i) EXPECT_EQ(got[i], whole[i]) << "cut at " << cut;
  }
}

}  // namespace
