// The field streams the generator writes for each kind of object, compared
// field by field with the documented examples, and its validations.
#include <gtest/gtest.h>

#include <cstring>

#include "mro_harness.h"

namespace {

void expectFields(const Fields& actual, const Fields& expected) {
  // The counts are asserted first, so the loop below never indexes past the shorter list. Each
  // mismatch reports the field's index.
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(actual[i].name, expected[i].name) << "field " << i;
    EXPECT_EQ(actual[i].type, expected[i].type) << "field " << i << " " << expected[i].name;
    EXPECT_EQ(actual[i].value, expected[i].value) << "field " << i << " " << expected[i].name;
  }
}

// Every FN field in this file is built here with type "00"; the value carries its own prefix
// exactly as the test writes it.
PtxField fn(const std::string& value) { return {"FN", "00", value}; }

TEST(MroFields, GroupAggregateWorkedExample) {
  MroHarness h;
  ASSERT_EQ(h.mro.funcBuild(), 0);
  ASSERT_EQ(h.mro.KorvalentGroupAggMRO("1a", "Servers"), 0);
  std::string f = fullName("1a");
  // One BUILD header comes before two objects with the same name f: the 0812 object with its
  // attributes and parent link, then a 07D3 object whose second L field links back to the 0812
  // class under that name.
  expectFields(h.all(), {
                            {"FUNC", "00", "BUILD"},
                            {"CN", "00", "0812"},
                            {"NR", "00", f},
                            fn("0BD004Servers"),
                            fn("0BD20A00000084"),
                            {"LAR", "00", ""},
                            {"LP", "00", parentLink("0807", fullName("Network"))},
                            fn("0FBA041a"),
                            fn("0C2404SPA.BLYTHMOR.ZAVHKORV.1a"),
                            fn("0C2804Servers"),
                            {"CN", "00", "07D3"},
                            {"NR", "00", f},
                            fn("0BDB0A00000009"),
                            {"L", "00", "N000813ABN000807D2R0026More_Detail_Logical_View_ReferenceN000813AE"},
                            {"L", "00", fourPartLink("13B1", "0812", f, "13AF")},
                        });
}

TEST(MroFields, NamesFollowTheServicePointOfEachRequest) {
  MroHarness h;
  h.mro.agentFinished();
  // Restarting the agent with a different service point must change every derived name. The checks
  // below look at the NR field (index 2), the parent link (index 6) and the 0C24 field (index 8).
  h.mro.agentStarted(&h.domains, "SP-NEXT");
  ASSERT_EQ(h.mro.funcBuild(), 0);
  ASSERT_EQ(h.mro.KorvalentGroupAggMRO("1a", "Servers"), 0);
  const std::string prefix = "2.9.3.2.7.4=SP-NEXT,2.999.1.0.0.3519=BLYTHMOR.ZAVHKORV,2.999.1.0.0.2216=";
  Fields fields = h.all();
  ASSERT_GE(fields.size(), 9u);
  EXPECT_EQ(fields[2].value, prefix + "1a");
  EXPECT_EQ(fields[6].value, parentLink("0807", prefix + "Network"));
  EXPECT_EQ(fields[8].value, "0C2404SP-NEXT.BLYTHMOR.ZAVHKORV.1a");
}

TEST(MroFields, SystemAggregate) {
  const char* other = "MAC Address=0800200C9A66,OS=VRL,OS Version=4";
  struct Case {
    const char* other;
    const char* ip;
    Fields tail;  // after the common fields
  } cases[] = {
      {other, "9.1.2.3", {fn("0C2904VRL"), fn("0C05044"), fn("0BED04 "), fn("0BD9049.1.2.3")}},
      // no version: "0C29" but no "0C05"; no IP address: no "0BD9"
      {"OS=WINDOWS_NT", "", {fn("0C2904WINDOWS_NT"), fn("0BED04 ")}},
  };
  for (const Case& c : cases) {
    MroHarness h;
    h.mro.funcReBuild();
    // The first argument becomes the aggregate's name through aggName, while "WS1" is the display
    // name. The common fields end with 0C2B, and the case's tail comes after them.
    ASSERT_EQ(h.mro.KorvalentSystemAggMRO("0800200C9A66", "1a", "WS1", c.other, c.ip), 0);
    std::string a = aggName("0800200C9A66");
    Fields expected = {{"FUNC", "00", "REBUILD"},
                       {"CN", "00", "0803"},
                       {"NR", "00", a},
                       fn("0BD004WS1"),
                       fn("0BD20A00000084"),
                       fn(std::string("0BD104") + c.other),
                       {"LPA", "00", parentLink("0812", fullName("1a"))},
                       {"LA", "00", parentLink("0807", fullName("Network"))},
                       fn("0FB7040800200C9A66"),
                       fn("0C2404Dravimet.0800200C9A66"),
                       fn("0FBA04" + a),
                       fn("0C2B04WS1")};
    // The case's tail holds only what the other data and IP give. The OS keyword, its version and
    // the IP address each add a field only when present, and 0BED is written in both cases.
    expected.insert(expected.end(), c.tail.begin(), c.tail.end());
    expectFields(h.all(), expected);
  }
}

TEST(MroFields, RealSystemVariants) {
  using Op = int (ZAV_ManagedResourceObject::*)(const char*, const char*, const char*, const char*, const char*,
                                                const char*, const char*, const char*, const char*, int);
  // A pointer to member lets one loop drive five methods that share a signature. The cases differ
  // only in the TN restype, the 0C27 number, the 0C29 keyword and, for NetWare, one extra 0BE1
  // field.
  struct Case {
    Op op;
    const char* restype;
    const char* number;
    const char* keyword;
    bool netware;
  } cases[] = {
      {&ZAV_ManagedResourceObject::VRLSystemMRO, "042B", "00008736", "VRL", false},
      {&ZAV_ManagedResourceObject::WinNTSystemMRO, "042C", "00008735", "WINDOWS_NT", false},
      {&ZAV_ManagedResourceObject::Win95SystemMRO, "042E", "00008737", "WINDOWS_95", false},
      {&ZAV_ManagedResourceObject::WinSystemMRO, "042D", "00008734", "WINDOWS", false},
      {&ZAV_ManagedResourceObject::NetWareSystemMRO, "042F", "00008738", "NETWARE", true},
  };
  for (const Case& c : cases) {
    MroHarness h;
    h.mro.funcBuild();
    ASSERT_EQ((h.mro.*c.op)("0800200C9A66", "System", "WS1", "Service Point=SPA", "0800200C9A66", "AGG", "LIST",
                            "TCPIP::9.1.2.3", "9.1.2.3", 129),
              0);
    // The status 129 appears as 00000081, the status in eight hex digits. The MAC fills the 0BDD
    // field, and the service point from the other data gives the 0BFC field that follows.
    Fields expected = {{"FUNC", "00", "BUILD"},
                       {"CN", "00", "0813"},
                       {"NR", "00", fullName("0800200C9A66", "System")},
                       fn("0BD004WS1"),
                       {"TN", "00", c.restype},
                       fn("0BD20A00000081"),
                       fn("0BD104Service Point=SPA,MAC Address=0800200C9A66"),
                       {"LRR", "00", ""},
                       {"LPA", "00", parentLink("0803", aggName("AGG"))},
                       fn("0BDD040800200C9A66"),
                       fn("0FBA040800200C9A66"),
                       fn("0FBB04System"),
                       fn("0C2604LIST"),
                       {"CommandRoutingAddress", "04", "TCPIP::9.1.2.3"},
                       fn(std::string("0C270A") + c.number),
                       fn("0C2404SPA.BLYTHMOR.ZAVHKORV.0800200C9A66.System"),
                       fn("0BFE04WS1"),
                       fn(std::string("0C2904") + c.keyword)};
    if (c.netware) expected.push_back(fn("0BE1040800200C9A66"));
    expected.push_back(fn("0BFC04SPA"));
    expected.push_back(fn("0BD9049.1.2.3"));
    expectFields(h.all(), expected);
  }
}

TEST(MroFields, NetWareWithoutMacServicePointOrAddress) {
  MroHarness h;
  h.mro.funcBuild();
  // With empty MAC, other data and IP address, the expected stream has no 0BDD, 0BFC or 0BD9
  // field. NetWare still writes 0BE1 with an empty value, and status 130 shows as 00000082.
  ASSERT_EQ(h.mro.NetWareSystemMRO("WS2", "System", "WS2", "", "", "WS2", "L", "IPX::1", "", 130), 0);
  expectFields(h.all(), {{"FUNC", "00", "BUILD"},
                         {"CN", "00", "0813"},
                         {"NR", "00", fullName("WS2", "System")},
                         fn("0BD004WS2"),
                         {"TN", "00", "042F"},
                         fn("0BD20A00000082"),
                         fn("0BD104"),
                         {"LRR", "00", ""},
                         {"LPA", "00", parentLink("0803", aggName("WS2"))},
                         fn("0FBA04WS2"),
                         fn("0FBB04System"),
                         fn("0C2604L"),
                         {"CommandRoutingAddress", "04", "IPX::1"},
                         fn("0C270A00008738"),
                         fn("0C2404SPA.BLYTHMOR.ZAVHKORV.WS2.System"),
                         fn("0BFE04WS2"),
                         fn("0C2904NETWARE"),
                         fn("0BE104")});
}

TEST(MroFields, ApplicationObjects) {
  struct Case {
    const char* application;
    const char* cls;
    const char* managerInstance;  // null: no link to a manager
  } cases[] = {
      {"SecurityMonitor", "0814", nullptr}, {"ProcessManager", "0815", nullptr}, {"Process.x", "0816", "ProcessManager"},
      {"MonitorManager", "0817", nullptr},  {"Monitor.cpu", "0818", "MonitorManager"},
  };
  for (const Case& c : cases) {
    MroHarness h;
    h.mro.funcBuild();
    // The eighth argument "ignored" appears in none of the expected fields.
    ASSERT_EQ(h.mro.KVAPPLICATIONMRO("S", c.application, "D", "", "", "S", "TCPIP::a", "ignored", 129), 0);
    Fields expected = {{"FUNC", "00", "BUILD"},
                       {"CN", "00", c.cls},
                       {"NR", "00", fullName("S", c.application)},
                       fn("0BD004D"),
                       fn("0BD20A00000081"),
                       fn("0BD104"),
                       {"LRR", "00", ""},
                       {"LPA", "00", parentLink("0803", aggName("S"))}};
    // Only Process.x and Monitor.cpu name a manager. The link is placed between the parent link
    // and the attribute fields, and its class is 0815 for a 0816 object and 0817 otherwise.
    if (c.managerInstance) {
      std::string managerClass = std::string(c.cls) == "0816" ? "0815" : "0817";
      expected.push_back({"L", "00", fourPartLink("13CA", managerClass, fullName("S", c.managerInstance), "13CA")});
    }
    for (const PtxField& f : Fields{fn("0FBA04S"),
                                    fn(std::string("0FBB04") + c.application),
                                    fn("0C2504"),
                                    {"CommandRoutingAddress", "04", "TCPIP::a"},
                                    fn(std::string("0C2404SPA.BLYTHMOR.ZAVHKORV.S.") + c.application)}) {
      expected.push_back(f);
    }
    expectFields(h.all(), expected);
  }
}

TEST(MroFields, SettersValidate) {
  // Each case gets a new harness after BUILD, so the stream holds the header plus only what the
  // setter wrote. Refused values return codes 772 to 775 and write nothing. The all-zero MAC and
  // the "X" restype form return 0 but also write nothing, and the two MAC lengths go to different
  // fields, 0BDD and 0BB8.
  struct Case {
    const char* what;
    int (*call)(ZAV_ManagedResourceObject&);
    int result;
    Fields written;
  } cases[] = {
      {"status 128", [](ZAV_ManagedResourceObject& m) { return m.setDisplayStatus(128); }, 775, {}},
      {"status 132", [](ZAV_ManagedResourceObject& m) { return m.setDisplayStatus(132); }, 0, {fn("0BD20A00000084")}},
      {"zero MAC", [](ZAV_ManagedResourceObject& m) { return m.setMacAddress("000000000000"); }, 0, {}},
      {"12-char MAC", [](ZAV_ManagedResourceObject& m) { return m.setMacAddress("0800200C9A66"); }, 0,
       {fn("0BDD040800200C9A66")}},
      {"17-char MAC", [](ZAV_ManagedResourceObject& m) { return m.setMacAddress("08:00:20:0C:9A:66"); }, 0,
       {fn("0BB80408:00:20:0C:9A:66")}},
      {"short MAC", [](ZAV_ManagedResourceObject& m) { return m.setMacAddress("12345"); }, 772, {}},
      {"link to top Y", [](ZAV_ManagedResourceObject& m) { return m.setLinkToTop("Y"); }, 0, {{"LT", "00", ""}}},
      {"link to top X", [](ZAV_ManagedResourceObject& m) { return m.setLinkToTop("X"); }, 773, {}},
      {"link to res X", [](ZAV_ManagedResourceObject& m) { return m.setLinkToRes("X"); }, 774, {}},
      {"null other data", [](ZAV_ManagedResourceObject& m) { return m.setOtherData(nullptr); }, 0, {}},
      {"restype form R", [](ZAV_ManagedResourceObject& m) { return m.setDisplayRestype("042B", "R"); }, 0,
       {{"TR", "00", "042B"}}},
      {"restype form X", [](ZAV_ManagedResourceObject& m) { return m.setDisplayRestype("042B", "X"); }, 0, {}},
  };
  for (const Case& c : cases) {
    MroHarness h;
    h.mro.funcBuild();
    EXPECT_EQ(c.call(h.mro), c.result) << c.what;
    Fields expected = {{"FUNC", "00", "BUILD"}};
    expected.insert(expected.end(), c.written.begin(), c.written.end());
    expectFields(h.all(), expected);
  }
}

TEST(MroFields, LinkToResourceDependsOnClass) {
  // Creating an 0812 view writes one more field than an 0803 view, and setLinkToRes("X") is
  // refused with 774 only for class 0812.
  for (const char* cls : {"0812", "0803"}) {
    MroHarness h;
    h.mro.funcBuild();
    h.mro.createObjectView(cls, "x", nullptr, nullptr, 0, nullptr, nullptr, "A", nullptr, nullptr);
    EXPECT_EQ(h.all().size(), std::string(cls) == "0812" ? 4u : 3u) << cls;
    EXPECT_EQ(h.mro.setLinkToRes("X"), std::string(cls) == "0812" ? 774 : 0) << cls;
  }
}

TEST(MroFields, OtherDataComposition) {
  struct Case {
    const char* other;
    const char* mac;
    const char* expected;
  } cases[] = {
      {"Service Point=SPA", "0800200C9A66", "Service Point=SPA,MAC Address=0800200C9A66"},
      {"", "0800200C9A66", "MAC Address=0800200C9A66"},
      {"Service Point=SPA", "", "Service Point=SPA,MAC Address="},
      {"", "", ""},
  };
  // One harness serves every case, so each call must replace the stored text rather than add to
  // it. Non-empty other data gets ",MAC Address=" even when the MAC is empty, and two empty inputs
  // give an empty string.
  MroHarness h;
  for (const Case& c : cases) {
    EXPECT_EQ(h.mro.setOtherDataField(c.other, c.mac), 0);
    EXPECT_STREQ(h.mro.queryOtherData(), c.expected);
  }
  std::string longOther(400, 'o');
  h.mro.setOtherDataField(longOther.c_str(), "0800200C9A66");
  // 400 characters of other data plus the MAC part are cut to exactly ZAV_MRO_NAME_MAX.
  EXPECT_EQ(std::strlen(h.mro.queryOtherData()), static_cast<size_t>(ZAV_MRO_NAME_MAX));
}

TEST(MroFields, FullNameLengthLimit) {
  MroHarness h;
  // The prefix length comes from the full name of an empty name, so each case's name makes a full
  // name of exactly total characters.
  const size_t prefix = fullName("").size();
  struct Case {
    size_t total;
    int result;
    size_t stored;
  } cases[] = {{253, 0, 253}, {254, 0, 254}, {255, 255, 254}, {2100, 2100, 254}};
  // Up to 254 characters are stored whole and the call returns 0. Past that, the call returns the
  // full length (255 or 2100) and keeps the first 254 characters.
  for (const Case& c : cases) {
    std::string name(c.total - prefix, 'n');
    EXPECT_EQ(h.mro.getMyName(name.c_str()), c.result) << c.total;
    EXPECT_EQ(std::strlen(h.mro.queryMyName()), c.stored) << c.total;
    EXPECT_EQ(std::string(h.mro.queryMyName()), fullName(name).substr(0, c.stored));
  }
}

TEST(MroFields, CutNameStopsTheObjectBeforeAnythingIsWritten) {
  MroHarness h;
  h.mro.funcBuild();
  std::string name(300, 'n');
  // A 300-character name gives a full name longer than 254, so each call returns that length. None
  // of the three writes a field, so only the BUILD header remains.
  EXPECT_GT(h.mro.KorvalentGroupAggMRO(name.c_str(), "G"), 254);
  EXPECT_GT(h.mro.VRLSystemMRO(name.c_str(), "System", "D", "", "", "S", "", "", "", 129), 254);
  EXPECT_GT(h.mro.KVAPPLICATIONMRO(name.c_str(), "SecurityMonitor", "D", "", "", "S", "", "", 129), 254);
  EXPECT_EQ(h.all().size(), 1u);  // only the header
}

TEST(MroFields, DelinkPairs) {
  struct Case {
    int type;
    PtxField link;
  } cases[] = {
      {5, {"LA", "00", parentLink("0812", fullName("1a"))}},
      {8, {"LPA", "00", parentLink("0812", fullName("1a"))}},
      {10, {"LPA", "00", parentLink("0812", fullName("1a"))}},
      {1, {"L", "00", fourPartLink("13CA", "0812", fullName("1a"), "13CA")}},
      {2, {"L", "00", fourPartLink("13BC", "0812", fullName("1a"), "13BD")}},
  };
  for (const Case& c : cases) {
    MroHarness h;
    // No BUILD is sent: the DELINKAB header begins the record. The second target becomes the CN
    // and NR fields, and the first becomes the link, whose field is chosen by type: 5 gives LA, 8
    // and 10 give LPA, and 1 and 2 give four-part L links with different codes.
    ASSERT_EQ(h.mro.funcDelinkAB(c.type), 0);
    ASSERT_EQ(h.mro.targetObjectMRO("0812", "1a", nullptr), 0);
    ASSERT_EQ(h.mro.targetObjectMRO("0803", "0800200C9A66", nullptr), 0);
    expectFields(h.all(), {{"FUNC", "00", "DELINKAB"},
                           {"CN", "00", "0803"},
                           {"NR", "00", aggName("0800200C9A66")},
                           c.link});
  }
}

TEST(MroFields, PurgeRecordAndClosingField) {
  MroHarness h;
  h.mro.funcPurge();
  // Given an application, the third argument makes the NR field the full name of WS1 and
  // SecurityMonitor. The status 999 is then written as 000003E7.
  h.mro.targetObjectMRO("0814", "WS1", "SecurityMonitor");
  h.mro.funcPurgeStatus(999);
  // setFieldValue appends its field after the record, and the test uses it here to write the
  // closing COMPLETE function.
  h.mro.setFieldValue("FUNC", 0, "COMPLETE");
  expectFields(h.all(), {{"FUNC", "00", "PURGE"},
                         {"CN", "00", "0814"},
                         {"NR", "00", fullName("WS1", "SecurityMonitor")},
                         {"P_S", "00", "000003E7"},
                         {"FUNC", "00", "COMPLETE"}});
}

TEST(MroFields, ParseOtherData) {
  MroHarness h;
  const char* text = "MAC Address=x,OS=VRL,OS Version=4";
  struct Case {
    const char* key;
    const char* text;
    const char* delimiters;
    const char* expected;  // null: not found
  } cases[] = {
      {"OS=", text, ",", "VRL"},
      {"OS Version=", text, ",", "4"},
      {"Service Point=", text, ",", nullptr},
      {"OS=", "OS=,,,", ",", nullptr},
      {"OS=", "OS=,,VRL,x", ",", "VRL"},
      {"OS=", "a,OS=VRL,b", nullptr, "VRL,b"},
  };
  for (const Case& c : cases) {
    // The value runs from the key to the next delimiter. Delimiters right after the key are
    // skipped, so "OS=,,VRL,x" gives VRL, while "OS=,,," gives null. With null delimiters the rest
    // of the text is returned.
    const char* value = h.mro.KVparseCmd(c.key, c.text, c.delimiters);
    if (c.expected) {
      ASSERT_NE(value, nullptr) << c.key << " in " << c.text;
      EXPECT_STREQ(value, c.expected);
    } else {
      EXPECT_EQ(value, nullptr) << c.key << " in " << c.text;
    }
  }
}

TEST(MroFields, InvalidNameFormIsRefused) {
  MroHarness h;
  h.mro.funcBuild();
  // The last argument "X" is refused with ZAV_MRO_BAD_OPFLAG.
  EXPECT_EQ(h.mro.targetObjectBase("0812", "x", "N", "X"), ZAV_MRO_BAD_OPFLAG);
}

}  // namespace
