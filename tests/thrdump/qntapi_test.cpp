// The groupware library stand-in: database files and their description, the
// operations with their failure switches, and the message table.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scoped_env.h"

#include "qntapi.h"
#include "qntdb.h"
#include "qntdesc.h"
#include "qntmsg.h"

namespace {

// A single description that exercises the parser: a comment and blank lines, and a quoted view
// name with a space. It also has hex and decimal ids (32 is 0x20), a class mask of 4 and
// per-document failure switches. Finally, it holds a quoted text with escaped quotes and outer
// blanks, and a one-byte raw value.
const char kDescription[] = R"(# a comment
build 166
view Servers
view "Empty View"

document 0x10 view Servers
item Form text Statistic Monitor
item flags flags 4 text "  quoted \"and\" kept  "
item Threshold number 5.7
item Short raw 01

document 32 class 4 view Servers
fail open close
item Form text Form

document 0x30
fail info
item Form text Event
)";

class QntTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qntapi-test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // ZAV_QNT_DATA points the library at this directory for the lifetime of the test.
    dataDir_.emplace("ZAV_QNT_DATA", dir_);
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  void write(const std::string& name, const std::string& description) {
    auto db = qnt::parseDescription(description);
    ASSERT_TRUE(db.ok()) << db.status().message();
    ASSERT_TRUE(qnt::saveDatabase(dir_ + "/" + name, *db).ok());
  }

  QNTHANDLE open(const char* name) {
    // Uses EXPECT, so a failed open still returns and hands 0 to the caller.
    QNTHANDLE h = 0;
    EXPECT_EQ(qnt_db_open(name, &h), QNT_OK);
    return h;
  }

  std::string dir_;
  std::optional<zavtest::ScopedEnv> dataDir_;  // put back after the test
};

// Parsed values are compared in their stored byte form. A JSON-to-database-to-JSON round trip must
// then be identical, and describing and reparsing must give the same JSON.
TEST_F(QntTest, DescriptionJsonAndDescriptionAgainAgree) {
  auto db = qnt::parseDescription(kDescription);
  ASSERT_TRUE(db.ok()) << db.status().message();
  ASSERT_EQ(db->documents.size(), 3u);
  const auto& items = db->documents[0].items;
  EXPECT_EQ(items[0].value, qnt::textValue("Statistic Monitor"));
  EXPECT_EQ(items[1].flags, 4);
  EXPECT_EQ(items[1].value, qnt::textValue("  quoted \"and\" kept  "));
  EXPECT_EQ(items[2].value, qnt::numberValue(5.7));
  EXPECT_EQ(items[3].value, std::string("\x01", 1));
  EXPECT_EQ(db->documents[1].class_bits, 4);
  EXPECT_EQ(db->views, (std::set<std::string>{"Servers", "Empty View"}));

  auto json = qnt::toJson(*db);
  auto back = qnt::fromJson(json);
  ASSERT_TRUE(back.ok()) << back.status().message();
  EXPECT_EQ(qnt::toJson(*back), json);
  auto again = qnt::parseDescription(qnt::describe(*back));
  ASSERT_TRUE(again.ok()) << again.status().message() << "\n" << qnt::describe(*back);
  EXPECT_EQ(qnt::toJson(*again), json);
}

TEST(QntDescription, ErrorsNameTheLine) {
  struct Case { const char* text; const char* error; };
  const Case cases[] = {
      {"item Form text x\n", "line 1: an item before any document"},
      {"document 1\nitem Form blob x\n", "line 2: unknown item type \"blob\" (text, number or raw)"},
      {"document 1\nitem T number 5x\n", "line 2: bad number \"5x\""},
      {"document 1\nitem T raw 012\n", "line 2: raw value of odd length"},
      {"document 1\nitem T raw zz\n", "line 2: raw value is not hex"},
      {"document 1\ndocument 0x1\n", "line 2: document 0x1 twice"},
      {"document -1\n", "line 1: bad document identifier \"-1\""},
      {"build 70000\n", "line 1: bad build number \"70000\""},
      {"fail explode\n", "line 1: unknown failure switch \"explode\""},
      {"view \"open\n", "line 1: unterminated quoted text"},
      {"colour blue\n", "line 1: unknown keyword \"colour\""},
  };
  for (const auto& c : cases) {
    auto db = qnt::parseDescription(c.text);
    ASSERT_FALSE(db.ok()) << c.text;
    EXPECT_EQ(db.status().message(), c.error) << c.text;
  }
}

// Each text breaks one rule: a wrong top-level type, a negative or fractional build, or documents
// that are not an array. The others have a missing or repeated id, bad value hex, an item without
// a name, an id beyond 32 bits, or an unknown switch. The empty object loads.
TEST(QntJson, DamagedFilesAreRefused) {
  const char* cases[] = {
      "", "[]", "{\"build\": -1}", "{\"build\": 1.5}", "{\"documents\": {}}",
      "{\"documents\": [{\"items\": []}]}",                                   // no id
      "{\"documents\": [{\"id\": 1}, {\"id\": 1}]}",                           // id twice
      "{\"documents\": [{\"id\": 1, \"items\": [{\"name\": \"F\", \"value\": \"abc\"}]}]}",
      "{\"documents\": [{\"id\": 1, \"items\": [{\"name\": \"F\", \"value\": \"zz\"}]}]}",
      "{\"documents\": [{\"id\": 1, \"items\": [{\"value\": \"00\"}]}]}",
      "{\"documents\": [{\"id\": 4294967296}]}",
      "{\"documents\": [{\"id\": 1, \"fail\": [\"everything\"]}]}",
  };
  for (const char* c : cases) EXPECT_FALSE(qnt::fromJson(c).ok()) << c;
  EXPECT_TRUE(qnt::fromJson("{}").ok());
}

TEST_F(QntTest, SavingNeverWritesThroughALinkBesideTheDatabase) {
  // A link planted at the name an older writer used for its temporary file.
  const std::string victim = dir_ + "/victim", db = dir_ + "/SERVERS.NSF";
  // The link points at victim. After saving, victim must still read "keep" and the database must
  // load with its three documents.
  std::ofstream(victim) << "keep";
  ASSERT_EQ(0, symlink(victim.c_str(), (db + ".tmp").c_str()));
  write("SERVERS.NSF", kDescription);
  std::ifstream in(victim);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep");
  auto back = qnt::loadDatabase(db);
  ASSERT_TRUE(back.ok()) << back.status().message();
  EXPECT_EQ(back->documents.size(), 3u);
}

TEST(QntJson, OnlyARegularFileOfBoundedSizeIsLoaded) {
  // A character device, an empty device and a directory are all refused with EINVAL.
  for (const char* path : {"/dev/zero", "/dev/null", "/"}) {
    auto db = qnt::loadDatabase(path);
    EXPECT_FALSE(db.ok()) << path;
    EXPECT_EQ(db.err(), EINVAL) << path << ": " << db.status().message();
  }
}

TEST_F(QntTest, OpenFindsPlainNamesInTheDataDirectoryOnly) {
  write("NAMES.LGD", "build 7\n");
  std::ofstream(dir_ + "/BAD.LGD") << "not a database";
  struct Case { const char* name; QNTSTATUS want; };
  // Only bare names inside the data directory open. A relative path, an absolute path, ".." and
  // the empty name all fail with BAD_NAME.
  const Case cases[] = {
      {"NAMES.LGD", QNT_OK}, {"MISSING.LGD", QNT_ERR_NO_DATABASE}, {"BAD.LGD", QNT_ERR_BAD_DATABASE},
      {"../NAMES.LGD", QNT_ERR_BAD_NAME}, {"/etc/passwd", QNT_ERR_BAD_NAME}, {"..", QNT_ERR_BAD_NAME},
      {"", QNT_ERR_BAD_NAME},
  };
  for (const auto& c : cases) {
    // Starting at 99 shows that a failed open writes 0 to the handle.
    QNTHANDLE h = 99;
    EXPECT_EQ(qnt_db_open(c.name, &h), c.want) << c.name;
    EXPECT_EQ(h != 0, c.want == QNT_OK) << c.name;
    if (h) {
      EXPECT_EQ(qnt_db_close(h), QNT_OK);
    }
  }
  // A handle that was never issued is refused.
  EXPECT_EQ(qnt_db_close(12345), QNT_ERR_BAD_HANDLE);
}

struct Walk {
  std::vector<QNTNOTEID> ids;
};

// Records ids in visit order. The cases expect 0x30 to be visited after 0x10's forced failure,
// with an overall QNT_OK.
QNTSTATUS collect(void* ctx, QNTNOTEID id) {
  static_cast<Walk*>(ctx)->ids.push_back(id);
  return id == 0x10 ? QNT_ERR_FORCED : QNT_OK;  // a failed document: the search goes on
}

TEST_F(QntTest, SearchByViewAndClassMask) {
  write("DB", kDescription);
  QNTHANDLE db = open("DB");
  struct Case { const char* view; uint16_t mask; std::vector<QNTNOTEID> ids; QNTSTATUS want; };
  // Mask 1 selects 0x10 and 0x30, which have no class given, and mask 4 selects 0x20 (class 4). A
  // view restricts the search to its documents, and view names match case-sensitively.
  const Case cases[] = {
      {nullptr, 1, {0x10, 0x30}, QNT_OK},
      {nullptr, 0xffff, {0x10, 0x20, 0x30}, QNT_OK},
      {"Servers", 1, {0x10}, QNT_OK},
      {"Servers", 4, {0x20}, QNT_OK},
      {"Empty View", 0xffff, {}, QNT_OK},
      {"servers", 1, {}, QNT_ERR_NO_VIEW},
  };
  for (const auto& c : cases) {
    Walk w;
    EXPECT_EQ(qnt_search(db, nullptr, c.view, 0, c.mask, nullptr, collect, &w), c.want);
    EXPECT_EQ(w.ids, c.ids);
  }
  Walk w;
  // A query text is refused as unsupported, and after close the handle no longer searches.
  EXPECT_EQ(qnt_search(db, "SELECT @All", nullptr, 0, 1, nullptr, collect, &w), QNT_ERR_UNSUPPORTED);
  EXPECT_EQ(qnt_db_close(db), QNT_OK);
  EXPECT_EQ(qnt_search(db, nullptr, nullptr, 0, 1, nullptr, collect, &w), QNT_ERR_BAD_HANDLE);
}

struct Items {
  std::vector<std::string> names, values;
};

// Copies the name by its length and the value by its byte count, so neither needs a terminating
// NUL.
QNTSTATUS item(void* ctx, uint16_t, const char* name, uint16_t len, const void* value, uint32_t vlen) {
  auto* items = static_cast<Items*>(ctx);
  items->names.emplace_back(name, len);
  items->values.emplace_back(static_cast<const char*>(value), vlen);
  return QNT_OK;
}

TEST_F(QntTest, DocumentsScanInStoredOrderAndOutliveTheirDatabase) {
  write("DB", kDescription);
  QNTHANDLE db = open("DB");
  uint16_t cls = 0;
  EXPECT_EQ(qnt_doc_info(db, 0x20, &cls), QNT_OK);
  EXPECT_EQ(cls, 4);
  EXPECT_EQ(qnt_doc_info(db, 0x99, &cls), QNT_ERR_NO_DOCUMENT);
  QNTHANDLE doc = 0;
  ASSERT_EQ(qnt_doc_open(db, 0x10, 0, &doc), QNT_OK);
  // The database is closed before the scan, so the document handle must stay usable on its own
  // until qnt_doc_close.
  ASSERT_EQ(qnt_db_close(db), QNT_OK);
  Items items;
  EXPECT_EQ(qnt_item_scan(doc, item, &items), QNT_OK);
  EXPECT_EQ(items.names, (std::vector<std::string>{"Form", "flags", "Threshold", "Short"}));
  EXPECT_EQ(items.values[2], qnt::numberValue(5.7));
  EXPECT_EQ(items.values[3], std::string("\x01", 1));
  EXPECT_EQ(qnt_doc_close(doc), QNT_OK);
  EXPECT_EQ(qnt_item_scan(doc, item, &items), QNT_ERR_BAD_HANDLE);
}

// Database switches: open fails for SHUT, and ODD has an unreadable build, a failing search and a
// failing close that still releases the handle. NOBUILD's build query is forced to fail. Document
// switches then make info fail for 0x30 and open fail for 0x20, leaving doc at 0.
TEST_F(QntTest, FailureSwitches) {
  write("DB", kDescription);
  write("SHUT", "fail open\n");
  write("ODD", "build none\nfail search close\n");
  write("NOBUILD", "fail build\n");
  QNTHANDLE h = 0;
  EXPECT_EQ(qnt_db_open("SHUT", &h), QNT_ERR_FORCED);
  uint16_t build = 0;
  QNTHANDLE odd = open("ODD");
  EXPECT_EQ(qnt_db_build(odd, &build), QNT_ERR_NO_BUILD);
  Walk w;
  EXPECT_EQ(qnt_search(odd, nullptr, nullptr, 0, 1, nullptr, collect, &w), QNT_ERR_FORCED);
  EXPECT_EQ(qnt_db_close(odd), QNT_ERR_FORCED);
  EXPECT_EQ(qnt_db_close(odd), QNT_ERR_BAD_HANDLE) << "released although the close failed";
  QNTHANDLE nobuild = open("NOBUILD");
  EXPECT_EQ(qnt_db_build(nobuild, &build), QNT_ERR_FORCED);
  qnt_db_close(nobuild);

  QNTHANDLE db = open("DB");
  EXPECT_EQ(qnt_db_build(db, &build), QNT_OK);
  EXPECT_EQ(build, 166);
  uint16_t cls = 0;
  EXPECT_EQ(qnt_doc_info(db, 0x30, &cls), QNT_ERR_FORCED);
  QNTHANDLE doc = 0;
  EXPECT_EQ(qnt_doc_open(db, 0x20, 0, &doc), QNT_ERR_FORCED);
  EXPECT_EQ(doc, 0u);
  qnt_db_close(db);
}

TEST(QntMessages, TableAndFormatting) {
  // Text before the first header is dropped, \r is stripped and # lines are skipped. A backslash
  // keeps a leading [, and trailing blank lines are removed. [x] and [99999999] stay as body text,
  // and a repeated [1] does not replace the first.
  auto table = qnt::parseMessages(
      "lines before the first header are ignored\n[1]\nfirst\r\n# comment\n\\[not a header]\n\n\n"
      "[2]  \n%1 and %2%% of %3\n[x]\n[99999999]\n[1]\nsecond text of 1\n");
  EXPECT_EQ(table[1], "first\n[not a header]");
  EXPECT_EQ(table[2], "%1 and %2%% of %3\n[x]\n[99999999]");
  struct Case { const char* text; std::vector<std::string> inserts; const char* want; };
  // %n takes the nth insert, and a missing insert gives nothing. %% gives %, a trailing % stays,
  // and inserts are not expanded again.
  const Case cases[] = {
      {"%1 and %2%%", {"a", "b"}, "a and b%"},
      {"%2/%1", {"a", "b"}, "b/a"},
      {"%3!", {"a"}, "!"},
      {"%1", {"100%d %s"}, "100%d %s"},
      {"trailing %", {}, "trailing %"},
  };
  for (const auto& c : cases) EXPECT_EQ(qnt::formatMessage(c.text, c.inserts), c.want) << c.text;
}

// The sample databases in the repository are what their descriptions say.
TEST(QntSamples, MatchTheirDescriptions) {
  // ZAV_SOURCE_DIR must name the source tree. Each sample's text description and stored file are
  // compared through their JSON form.
  std::string root = std::string(std::getenv("ZAV_SOURCE_DIR")) + "/sim/qntapi/samples/";
  for (const char* name : {"build166/NAMES", "build166/EVENTS4", "build118/NAMES"}) {
    std::ifstream in(root + name + ".txt");
    std::stringstream s;
    s << in.rdbuf();
    auto db = qnt::parseDescription(s.str());
    ASSERT_TRUE(db.ok()) << name << ": " << db.status().message();
    auto file = qnt::loadDatabase(root + name + ".LGD");
    ASSERT_TRUE(file.ok()) << name << ": " << file.status().message();
    EXPECT_EQ(qnt::toJson(*file), qnt::toJson(*db)) << name << ": run qntmkdb again";
  }
}

}  // namespace
