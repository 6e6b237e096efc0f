// The host's object store: which buffers it applies on their own, what they
// do to the objects, and the views of the result.
#include <gtest/gtest.h>

#include "hoststore.h"
#include "ptxread.h"

namespace {

using zavhost::ObjectStore;
using zavhost::PtxField;
using Fields = std::vector<PtxField>;

// Returns the size of t plus 4 as four uppercase hex digits, followed by t. For "0812" (size 4)
// that is "0008" + "0812"; parent() keeps only the four-digit prefix.
std::string counted(const std::string& t) {
  char b[8];
  std::snprintf(b, sizeof b, "%04X", static_cast<unsigned>(t.size() + 4));
  return b + t;
}
// Link value naming a parent object: "N", the counted length of the class, the class, "R", the
// counted length of the name, and the name. parent("0812", "G") gives "N00080812R0005G".
std::string parent(const std::string& cls, const std::string& name) {
  return "N" + counted(cls).substr(0, 4) + cls + "R" + counted(name).substr(0, 4) + name;
}
// Field with name n and value v; the middle member is always "00" in these tests.
PtxField f(const std::string& n, const std::string& v) { return {n, "00", v}; }

TEST(HostStore, RefusesBuffersThatDoNotApplyOnTheirOwn) {
  // why labels a failing case in the output, and applies is the applied flag the store must
  // report.
  struct Case {
    const char* why;
    Fields fields;
    bool applies;
  } cases[] = {
      {"an object", {f("FUNC", "BUILD"), f("CN", "0812"), f("NR", "a"), f("FN", "0BD004x")}, true},
      {"closing field only", {f("FUNC", "COMPLETE")}, true},
      {"reset and purge of old", {f("FUNC", "RESET"), f("FUNC", "PURGE_OLD")}, true},
      {"empty", {}, false},
      {"no function header first", {f("CN", "0812"), f("NR", "a")}, false},
      // A header with nothing after it changes nothing for a store that
      // applies in order: the agent writes one where no object follows.
      {"ends in a function header", {f("FUNC", "BUILD"), f("CN", "0812"), f("NR", "a"), f("FUNC", "REBUILD")}, true},
      {"header before the closing field", {f("FUNC", "BUILD"), f("FUNC", "COMPLETE")}, true},
      {"header right after header", {f("FUNC", "REBUILD"), f("FUNC", "BUILD"), f("CN", "0812"), f("NR", "a")}, true},
      {"class without name", {f("FUNC", "BUILD"), f("CN", "0812")}, false},
      {"name without class", {f("FUNC", "BUILD"), f("NR", "a")}, false},
      {"purge without status", {f("FUNC", "PURGE"), f("CN", "0812"), f("NR", "a")}, false},
      {"purge with body", {f("FUNC", "PURGE"), f("CN", "0812"), f("NR", "a"), f("FN", "0BD004x")}, false},
      {"status outside purge", {f("FUNC", "BUILD"), f("CN", "0812"), f("NR", "a"), f("P_S", "000003E7")}, false},
      {"delink without link", {f("FUNC", "DELINKAB"), f("CN", "0803"), f("NR", "a")}, false},
      {"unknown function", {f("FUNC", "EXPLODE"), f("CN", "0812"), f("NR", "a")}, false},
      {"malformed attribute", {f("FUNC", "BUILD"), f("CN", "0812"), f("NR", "a"), f("FN", "0BD2")}, false},
      {"malformed number", {f("FUNC", "BUILD"), f("CN", "0812"), f("NR", "a"), f("FN", "0BD20A84")}, false},
      {"malformed link", {f("FUNC", "BUILD"), f("CN", "0812"), f("NR", "a"), f("LP", "X0008abcd")}, false},
  };
  // A fresh store per case, so whether a buffer applies never depends on an earlier case.
  for (const Case& c : cases) {
    ObjectStore store;
    EXPECT_EQ(store.applyFields(c.fields).applied, c.applies) << c.why;
    if (!c.applies) {
      EXPECT_TRUE(store.objects().empty()) << c.why << ": a refused buffer changes nothing";
    }
  }
}

// One store for every text, so the last, well-formed text also shows the store still accepts input
// after all the refusals.
TEST(HostStore, RefusesMalformedTexts) {
  ObjectStore store;
  for (const char* text : {"", "0000001400020000000", "000000150002000000010", "0000001F000200000001000AFUNC00",
                           "0000002000020000000100ZZFUNC000009BUILD", "0000001C0002000000010008FUNC"}) {
    EXPECT_FALSE(store.applyBuffer(text).applied) << text;
  }
  // Its fields end in FUNC with value COMPLETE, the same buffer as the "closing field only" case,
  // given as text.
  EXPECT_TRUE(store.applyBuffer("0000002A0002000000010008FUNC00000CCOMPLETE").applied);
}

TEST(HostStore, ObjectsLinksPurgesAndDelinks) {
  ObjectStore store;
  // The link value for group G of class 0812; S points at it through LPA.
  std::string group = parent("0812", "G");
  ASSERT_TRUE(store
                  .applyFields({f("FUNC", "RESET"), f("FUNC", "BUILD"), f("CN", "0812"), f("NR", "G"),
                                f("FN", "0BD004Servers"), f("CN", "0803"), f("NR", "S"), f("FN", "0BD004ws1"),
                                f("LPA", group), f("LPA", group), f("FN", "0BD20A00000084")})
                  .applied);
  const zavhost::StoredObject* s = store.find("0803", "S");
  ASSERT_NE(s, nullptr);
  // The second LPA with the same value is dropped rather than stored as a second link.
  EXPECT_EQ(s->links.size(), 1u) << "a link written twice is held once";
  EXPECT_EQ(s->attributes.at("0BD2").dataType, 10);
  // Each line is a class and the object's 0BD0 value; a child sits two spaces deeper than its
  // parent.
  EXPECT_EQ(store.textTree(), "0812 Servers\n  0803 ws1\n");
  std::string dot = store.dot();
  EXPECT_NE(dot.find("digraph topology"), std::string::npos);
  EXPECT_NE(dot.find("->"), std::string::npos);

  // REBUILD replaces what the object held.
  ASSERT_TRUE(store.applyFields({f("FUNC", "REBUILD"), f("CN", "0803"), f("NR", "S"), f("FN", "0BD004new")}).applied);
  // Links are cleared even though the REBUILD buffer names none.
  EXPECT_TRUE(store.find("0803", "S")->links.empty());
  EXPECT_EQ(store.find("0803", "S")->attribute("0BD0"), "new");

  // S is linked to G again so that DELINKAB has a link to remove; DELINKAB names the same LPA
  // value.
  ASSERT_TRUE(store.applyFields({f("FUNC", "BUILD"), f("CN", "0803"), f("NR", "S"), f("LPA", group)}).applied);
  ASSERT_TRUE(store.applyFields({f("FUNC", "DELINKAB"), f("CN", "0803"), f("NR", "S"), f("LPA", group)}).applied);
  EXPECT_TRUE(store.find("0803", "S")->links.empty());

  // PURGE carries only P_S after the object's name; a case above shows it is refused without P_S
  // or with any other field.
  ASSERT_TRUE(store.applyFields({f("FUNC", "PURGE"), f("CN", "0803"), f("NR", "S"), f("P_S", "000003E7")}).applied);
  EXPECT_EQ(store.find("0803", "S"), nullptr);

  // Objects not written since the last RESET go at PURGE_OLD.
  ASSERT_TRUE(store.applyFields({f("FUNC", "RESET"), f("FUNC", "BUILD"), f("CN", "0812"), f("NR", "H"),
                                 f("FN", "0BD004x"), f("FUNC", "PURGE_OLD")})
                  .applied);
  // G was last written before this RESET, so PURGE_OLD removes it, while H, written after the
  // RESET, stays.
  EXPECT_EQ(store.find("0812", "G"), nullptr);
  EXPECT_NE(store.find("0812", "H"), nullptr);
  // Two: S removed by PURGE and G by PURGE_OLD. The counter sums both kinds of purge.
  EXPECT_EQ(store.counters().objectsPurged, 2u);
}

// The picture: each class has its fill colour and a line in the legend; a
// real system whose display status says it cannot be reached (130) is marked.
TEST(HostStore, DotColoursClassesAndMarksOfflineSystems) {
  ObjectStore store;
  // R and Q are class 0813, and R links through LPA to S, an 0803 object; R and Q differ in their
  // 0BD2 value.
  const std::string aggregate = parent("0803", "S");
  ASSERT_TRUE(store
                  .applyFields({f("FUNC", "BUILD"), f("CN", "0803"), f("NR", "S"), f("FN", "0BD004ws1"),
                                f("FN", "0BD20A00000084"), f("CN", "0813"), f("NR", "R"), f("FN", "0BD004ws1"),
                                f("LPA", aggregate), f("FN", "0BD20A00000082"), f("CN", "0813"), f("NR", "Q"),
                                f("FN", "0BD004ws2"), f("FN", "0BD20A00000081")})
                  .applied);
  // Each node carries its class and 0BD0 value as its label, with a fill colour per class. Only R
  // gets the offline suffix and the red border.
  const std::string dot = store.dot();
  EXPECT_NE(dot.find("[label=\"0813 ws1\\n(offline)\", fillcolor=\"#9fd3f0\", color=\"#c00000\""), std::string::npos)
      << dot;
  EXPECT_NE(dot.find("[label=\"0813 ws2\", fillcolor=\"#9fd3f0\"];"), std::string::npos) << "reachable: not marked\n" << dot;
  EXPECT_NE(dot.find("[label=\"0803 ws1\", fillcolor=\"#f7e08a\"];"), std::string::npos) << "aggregates carry 132\n" << dot;
  EXPECT_NE(dot.find("0803 system (aggregate)"), std::string::npos) << dot;
  EXPECT_NE(dot.find("offline system"), std::string::npos) << dot;
  // No 0818 object was written, so the legend has no 0818 line.
  EXPECT_EQ(dot.find("0818 monitor"), std::string::npos) << "the legend names only classes present";
}

TEST(HostStore, TreeSurvivesParentLoops) {
  ObjectStore store;
  // a names b as parent through LP, and b names a, so neither is a root.
  ASSERT_TRUE(store
                  .applyFields({f("FUNC", "BUILD"), f("CN", "A"), f("NR", "a"), f("LP", parent("B", "b")),
                                f("CN", "B"), f("NR", "b"), f("LP", parent("A", "a"))})
                  .applied);
  // Two objects that are each other's parent give an empty tree; dot() still produces output for
  // them.
  EXPECT_EQ(store.textTree(), "");  // no root: both objects are each other's parent
  EXPECT_FALSE(store.dot().empty());
}

}  // namespace
