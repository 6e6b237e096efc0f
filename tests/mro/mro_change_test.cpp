// The buffer change: whatever the maximum buffer size, every buffer the
// generator fills applies on its own at the host, and all of them together
// give the same object store as one large buffer.
#include <gtest/gtest.h>

#include <algorithm>

#include "hoststore.h"
#include "mro_harness.h"

namespace {

using zavhost::ObjectStore;

// A small topology with every kind of record: reset, groups with layouts,
// system aggregates in two groups, real systems, applications, purges,
// delinks and the closing purge of stale objects.
void writeScenario(ZAV_ManagedResourceObject& m) {
  m.funcReset();
  m.funcBuild();
  m.KorvalentGroupAggMRO("1a", "Servers");
  m.KorvalentGroupAggMRO("2b", "Clients");
  for (int i = 0; i < 6; ++i) {
    std::string sys = "SYSTEM" + std::to_string(i);
    std::string other = "OS=VRL,OS Version=4";
    m.funcReBuild();
    m.KorvalentSystemAggMRO(sys.c_str(), "1a", sys.c_str(), other.c_str(), "9.1.2.3");
    m.funcBuild();
    m.KorvalentSystemAggMRO(sys.c_str(), "2b", sys.c_str(), other.c_str(), "9.1.2.3");
    m.VRLSystemMRO(sys.c_str(), "System", sys.c_str(), "Service Point=SPA", "0800200C9A66", sys.c_str(),
                   "1F10D1TCPIP::9.1.2.3", "TCPIP::9.1.2.3", "9.1.2.3", 129);
    m.KVAPPLICATIONMRO(sys.c_str(), "ProcessManager", "Process Manager", "Service Point=SPA", "", sys.c_str(),
                       "TCPIP::9.1.2.3", "", 129);
    for (int p = 0; p < 3; ++p) {
      std::string process = "Process.proc" + std::to_string(p);
      m.KVAPPLICATIONMRO(sys.c_str(), process.c_str(), process.c_str() + 8, "", "", sys.c_str(), "TCPIP::9.1.2.3",
                         "", 129);
    }
  }
  m.funcPurge();
  for (int p = 0; p < 3; ++p) {
    std::string process = "Process.proc" + std::to_string(p);
    m.targetObjectMRO("0816", "SYSTEM0", process.c_str());
    m.funcPurgeStatus(999);
  }
  for (int type : {5, 8, 10}) {
    m.funcDelinkAB(type);
    m.targetObjectMRO("0812", "2b", nullptr);
    m.targetObjectMRO("0803", "SYSTEM1", nullptr);
  }
  m.funcPurgeOld();
}

ObjectStore referenceStore() {
  MroHarness h;
  writeScenario(h.mro);
  ObjectStore store;
  for (const Fields& b : h.buffers()) EXPECT_TRUE(store.applyFields(b).applied);
  return store;
}

TEST(MroBufferChange, EveryBufferAppliesOnItsOwnAtAnySize) {
  ObjectStore reference = referenceStore();
  ASSERT_EQ(reference.objects().size(), 37u);  // 40 written, 3 purged
  for (int size = 700; size <= 4000; size += 53) {
    MroHarness h(size);
    writeScenario(h.mro);
    std::vector<Fields> buffers = h.buffers();
    ASSERT_GT(buffers.size(), 1u) << "size " << size;
    ObjectStore store;
    for (size_t i = 0; i < buffers.size(); ++i) {
      auto result = store.applyFields(buffers[i]);
      ASSERT_TRUE(result.applied) << "size " << size << " buffer " << i + 1 << ": " << result.error;
    }
    ASSERT_EQ(store.objects().size(), reference.objects().size()) << "size " << size;
    for (const auto& [key, object] : reference.objects()) {
      const zavhost::StoredObject* got = store.find(key.first, key.second);
      ASSERT_NE(got, nullptr) << "size " << size << " lost " << key.first << " " << key.second;
      EXPECT_EQ(got->attributes, object.attributes) << "size " << size << " " << key.second;
      EXPECT_EQ(got->namedFields, object.namedFields) << "size " << size << " " << key.second;
      EXPECT_EQ(got->links, object.links) << "size " << size << " " << key.second;
    }
  }
}

// A rewritten object split over buffers goes on under BUILD (REBUILD would
// wipe what the earlier buffer gave the host), and the next object header
// resumes REBUILD. An object that moves whole to the next buffer (its name
// did not fit) stays REBUILD, or the host would keep what it held before.
TEST(MroBufferChange, RebuildSplitContinuesAsBuildThenResumes) {
  bool resumed = false, movedWhole = false;
  for (int size = 300; size < 1400; ++size) {
    MroHarness h(size);
    h.mro.funcReBuild();
    h.mro.KorvalentSystemAggMRO("A", "1a", "A", "OS=VRL,OS Version=4", "9.1.2.3");
    h.mro.KorvalentSystemAggMRO("B", "1a", "B", "OS=VRL,OS Version=4", "9.1.2.3");
    std::vector<Fields> buffers = h.buffers();
    for (size_t i = 1; i < buffers.size(); ++i) {
      const Fields& b = buffers[i];
      ASSERT_GE(b.size(), 3u);
      const Fields& before = buffers[i - 1];
      bool begunBefore = std::any_of(before.begin(), before.end(),
                                     [&](const PtxField& f) { return f.name == "NR" && f.value == b[2].value; });
      EXPECT_EQ(b[0].value, begunBefore ? "BUILD" : "REBUILD") << "size " << size << " buffer " << i + 1;
      movedWhole = movedWhole || !begunBefore;
      for (size_t k = 3; k + 2 < b.size(); ++k) {
        if (b[k].name == "FUNC" && b[k].value == "REBUILD" && b[k + 2].value == aggName("B")) resumed = true;
      }
    }
  }
  EXPECT_TRUE(resumed) << "no size put a continued object and the next one in one buffer";
  EXPECT_TRUE(movedWhole) << "no size moved an object whole";
}

// When the class field of the first object after a header does not fit, the
// full buffer gives the header up and the next one starts with it.
TEST(MroBufferChange, HeaderMovesWithTheFirstObject) {
  bool seen = false;
  for (int size = 200; size < 1400 && !seen; ++size) {
    MroHarness h(size);
    h.mro.funcBuild();
    h.mro.KorvalentSystemAggMRO("A", "1a", "A", "OS=VRL", "");
    h.mro.funcPurge();
    h.mro.targetObjectMRO("0814", "A", "SecurityMonitor");
    h.mro.funcPurgeStatus(999);
    std::vector<Fields> buffers = h.buffers();
    if (buffers.size() != 2) continue;
    seen = true;
    EXPECT_NE(buffers[0].back().value, "PURGE") << "size " << size;
    ASSERT_EQ(buffers[1].size(), 4u) << "size " << size;
    EXPECT_EQ(buffers[1][0].value, "PURGE");
    EXPECT_EQ(buffers[1][3].name, "P_S");
  }
  EXPECT_TRUE(seen);
}

// A delink pair's header and its link stay together in one buffer.
TEST(MroBufferChange, DelinkRecordMovesWhole) {
  for (int size = 250; size < 1200; ++size) {
    MroHarness h(size);
    h.mro.funcBuild();
    h.mro.KorvalentSystemAggMRO("A", "1a", "A", "OS=VRL", "");
    for (int type : {5, 8, 10}) {
      h.mro.funcDelinkAB(type);
      h.mro.targetObjectMRO("0812", "1a", nullptr);
      h.mro.targetObjectMRO("0803", "A", nullptr);
    }
    for (const Fields& b : h.buffers()) {
      auto result = ObjectStore::check(b);
      ASSERT_TRUE(result.applied) << "size " << size << ": " << result.error;
    }
  }
}

TEST(MroBufferChange, FieldLargerThanAnyBufferFailsWithoutLooping) {
  MroHarness h(400);
  h.mro.funcBuild();
  h.mro.KorvalentGroupAggMRO("1a", "G");
  std::string huge(600, 'x');
  EXPECT_EQ(h.mro.setDisplayName(huge.c_str()), ZAV_Buffer::kFull);
  for (const Fields& b : h.buffers()) {
    if (b.empty()) continue;
    EXPECT_TRUE(ObjectStore::check(b).applied) << ObjectStore::check(b).error;
  }
}

}  // namespace
