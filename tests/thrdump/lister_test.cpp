// thrdump as a program: databases written from descriptions into a data
// directory of the test's own, the library's message table replaced by one
// that prints "@N inserts", and standard output, errors and exit status checked.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "qntdb.h"
#include "qntdesc.h"

namespace {

// Every run begins with these two lines, so expected outputs are built as kBanner followed by
// whatever comes after it.
const char kBanner[] =
    "Thrlist: Event Forwarding Statistics Monitors and Event Thresholds\n"
    "version 1.0 on Jan 11 1998\n";

// Reads the whole file byte for byte into one string.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Item descriptions of the documents the lister knows, items placed where a
// server above build 118 (`newer`) or at it keeps them.
std::string serverDoc(unsigned id, double value) {
  // Form and On come first and fillers take positions 3 to 24, so Value is always the 25th item.
  // For example, serverDoc(1, 850) ends with "item Value number 850.000000".
  std::string d = "document " + std::to_string(id) + " view Servers\nitem Form text Server\nitem On text 1\n";
  for (int i = 3; i < 25; ++i) d += "item Filler text x\n";
  return d + "item Value number " + std::to_string(value) + "\n";
}

std::string monitorDoc(unsigned id, const std::string& stat, const std::string& cond,
                       const std::string& threshold, bool newer) {
  // The statistic is written in quotes so that names with spaces or dots stay one text. The
  // threshold carries its own type word ("number 5" or "raw ..."), so a case can store a value
  // that does not decode.
  std::string d = "document " + std::to_string(id) + " view Servers\n"
                  "item Form text Statistic Monitor\nitem On text 1\nitem Server text Hub\n"
                  "item Statistic text \"" + stat + "\"\n";
  // The newer layout inserts Description, which moves Comparison from the 5th to the 6th item and
  // Threshold from the 6th to the 7th.
  if (newer) d += "item Description text d\n";
  return d + "item Comparison text " + cond + "\nitem Threshold " + threshold + "\n";
}

std::string eventDoc(unsigned id, const std::string& type, const std::string& state,
                     const std::string& method, const std::string& name, bool newer) {
  // Type, state, method and name each carry their own type word, so a case can pass text or raw
  // bytes. In the older layout Name is the 7th item.
  std::string d = "document " + std::to_string(id) + " view Servers\n"
                  "item Form text Event\nitem On text 1\nitem Server text Hub\n"
                  "item Type " + type + "\nitem State " + state + "\nitem Method " + method + "\n";
  // The three extra items push Name from the 7th to the 10th item.
  if (newer) d += "item A text a\nitem B text b\nitem C text c\n";
  return d + "item Name " + name + "\n";
}

// Each test gets its own temporary data directory and message file. Thrdump runs as a child
// process through the shell, with both paths passed in its environment.
class ThrdumpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/thrdump-test.XXXXXX";
    // mkdtemp replaces the XXXXXX in place and creates the directory. A failed ASSERT in SetUp
    // skips the test body.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    std::ofstream msg(dir_ + "/test.msg");
    // Message 13058 prints its first insert alone. Each of 13062 to 13076 prints @, its number, a
    // blank and the first insert, so "@13064 4" means message 13064 with insert 4.
    msg << "[13058]\n%1\n";
    for (int id = 13062; id <= 13076; ++id) msg << "[" << id << "]\n@" << id << " %1\n";
  }
  // Removes the directory and everything the test wrote into it, including the out and err
  // captures.
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  void database(const std::string& name, const std::string& description) {
    // A failing ASSERT here returns only from this helper, so the calling test goes on and its
    // later checks fail instead.
    auto db = qnt::parseDescription(description);
    ASSERT_TRUE(db.ok()) << db.status().message();
    ASSERT_TRUE(qnt::saveDatabase(dir_ + "/" + name, *db).ok());
  }

  // Runs thrdump; fills out_ and err_, returns its exit status.
  int run(const std::string& args = "") {
    // The data directory and message file are set only for this one command. The args are pasted
    // in unquoted, so the shell splits them into words.
    std::string bin = std::getenv("ZAV_BIN_DIR");
    std::string cmd = "ZAV_QNT_DATA='" + dir_ + "' ZAV_QNT_MSGFILE='" + dir_ + "/test.msg' '" + bin +
                      "/thrdump' " + args + " >'" + dir_ + "/out' 2>'" + dir_ + "/err'";
    int st = std::system(cmd.c_str());
    out_ = readFile(dir_ + "/out");
    err_ = readFile(dir_ + "/err");
    // A child ended by a signal gives -1, which no test expects.
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }

  std::string dir_, out_, err_;
};

// Both databases are at build 119. The expected output lists Mem before Disk and C.Free before
// Vol0.Size, drops Sem.Waits and OS.Load, and truncates thresholds toward zero (5.7 to 5, -5.7 to
// -5). It also shortens names and turns the Mail event into message 13070 rather than a listed
// line.
TEST_F(ThrdumpTest, AboveBuild118ReadsServersThenTheEventsDatabase) {
  database("NAMES.LGD", "build 119\n" + serverDoc(1, 850) +
                            eventDoc(2, "text 1", "text 5", "text Fwd", "text CN=From/O=Names", true));
  database("EVENTS4.LGD",
           "build 119\n" + monitorDoc(10, "Disk.C.Free", "<", "number 5.7", true) +
               monitorDoc(11, "Sem.Waits", ">", "number 3", true) +
               monitorDoc(12, "OS.Load", ">", "number 90", true) +
               monitorDoc(13, "Disk.Vol0.Size", ">", "number 4", true) +
               monitorDoc(14, "Mem.Free", "<", "number -5.7", true) +
               eventDoc(20, "text 1", "text 5", "text Forward", "text \"CN=Ops Desk/OU=Network/O=Acme\"", true) +
               eventDoc(21, "text 7", "text 2", "text Mail", "text CN=X/O=Y", true) +
               eventDoc(22, "text 4", "text 3", "text Broadcast", "text CN=Ann/O=Acme", true));
  ASSERT_EQ(run(), 0) << err_;
  EXPECT_EQ(out_, std::string(kBanner) +
                      "@13064 4\n"
                      "@13070 Mail\n"
                      "@13071 900\n"  // the server value above build 118
                      "@13072 Mem\n@13073 \n@13074 \n"
                      "              Free      < -5\n"
                      "@13072 Disk\n@13073 \n@13074 \n"
                      "              C.Free      < 5\n"
                      "              Vol0.Size      > 4\n"
                      "@13075 \n@13076 \n"
                      "Comm/Net       Normal   Fwd       From/Names\n"  // the Servers view is read too
                      "Comm/Net       Normal   Forward       Ops Desk/Network/Acme\n"
                      "Replication       Abnormal    Broadcast       Ann/Acme\n");
  EXPECT_EQ(err_, "");
}

// At build 118 the monitor stored in EVENTS4.LGD never appears. The server value 312.9 shows as
// 312, and only Replica.Failed and the Resource event are listed.
TEST_F(ThrdumpTest, AtBuild118OnlyTheServersViewOfTheNamesDatabaseIsRead) {
  database("EVENTS4.LGD", "build 118\n" + monitorDoc(2, "Disk.C.Free", "<", "number 1", false));
  // A monitor outside the view; the events database is not read at all.
  database("NAMES.LGD", "build 118\n" + serverDoc(1, 312.9) +
                            monitorDoc(2, "Replica.Failed", ">", "number 2", false) +
                            eventDoc(3, "text 5", "text 4", "text Forward", "text CN=Ops/OU=Net/O=Acme", false) +
                            "document 4\nitem Form text \"Statistic Monitor\"\nitem On text 1\nitem S text s\n"
                            "item Statistic text Mail.Dead\nitem C text >\nitem T number 1\n");
  ASSERT_EQ(run(), 0) << err_;
  EXPECT_EQ(out_, std::string(kBanner) +
                      "@13064 3\n@13071 312\n"
                      "@13072 Replica\n@13073 \n@13074 \n"
                      "              Failed      > 2\n"
                      "@13075 \n@13076 \n"
                      "Resource       Abnormal    Forward       Ops/Net/Acme\n");
}

// Each case rewrites NAMES.LGD with one event. Type 1 gives Comm/Net, 3 gives Mail, 4 Replication,
// 5 Resource and 7 Server. State 5 gives Normal, while states 1 and 6 give Abnormal.
TEST_F(ThrdumpTest, EventTypesStatesAndMethods) {
  struct Case { std::string type, state, method; std::string want; const char* why; };
  const Case cases[] = {
      {"text 1", "text 5", "text F", "Comm/Net       Normal   F       N\n", "type 1, state 5"},
      {"text 3x", "text 6", "text F", "Mail       Abnormal    F       N\n", "only the first character counts"},
      {"text 4", "text 1", "text F", "Replication       Abnormal    F       N\n", "type 4"},
      {"text 5", "text 9", "text F", "Resource          F       N\n", "an unknown state keeps the blank start"},
      {"text 7", "raw 01", "text F", "Server          F       N\n", "a short state value is absent"},
      {"text 2", "text 5", "text F", "@13069 Security\n", "security events are not listed"},
      {"text 6", "text 5", "text F", "@13069 Misc\n", "misc"},
      {"text 8", "text 5", "text F", "@13069 Statistic\n", "statistic"},
      {"text 9", "text 5", "text F", "", "unknown type: ignored without a message"},
      {"raw 0100", "text 5", "text F", "", "empty type: ignored"},
      {"text 1", "text 5", "text Log", "@13070 Log\n", "Log"},
      {"text 1", "text 5", "text PAGE", "@13070 PAGE\n", "PAGE"},
      {"text 1", "text 5", "text Relay", "@13070 Relay\n", "Relay"},
      {"text 1", "text 5", "text page", "Comm/Net       Normal   page       N\n", "compared exactly"},
  };
  for (const auto& c : cases) {
    database("NAMES.LGD", "build 118\n" + eventDoc(1, c.type, c.state, c.method, "text N", false));
    ASSERT_EQ(run(), 0) << c.why;
    // Skips past "@13064 3\n" (9 characters) and keeps what comes before @13071, where the 13069
    // and 13070 messages land. It then appends everything after "@13076 \n" (8 characters), where
    // listed events go. For example, the Log case yields just "@13070 Log\n".
    std::string report = out_.substr(out_.find("@13064 3\n") + 9);
    std::string lines = report.substr(0, report.find("@13071")) +
                        report.substr(report.find("@13076 \n") + 8);
    EXPECT_EQ(lines, c.want) << c.why;
  }
}

// Document 1 sets state 2 (Abnormal). Document 2's unknown state 0 must print blank rather than
// inherit Abnormal.
TEST_F(ThrdumpTest, StateStartsBlankForEveryDocument) {
  database("NAMES.LGD", "build 118\n" + eventDoc(1, "text 1", "text 2", "text F", "text A", false) +
                            eventDoc(2, "text 1", "text 0", "text F", "text B", false));
  ASSERT_EQ(run(), 0);
  EXPECT_NE(out_.find("Comm/Net       Abnormal    F       A\nComm/Net          F       B\n"), std::string::npos) << out_;
}

// Writes 45 events, all of which are expected in document order after the last header message.
TEST_F(ThrdumpTest, MoreThanThirtyEventsAreAllListedInOrder) {
  std::string desc = "build 118\n";
  for (int i = 1; i <= 45; ++i) desc += eventDoc(i, "text 1", "text 5", "text F", "text N" + std::to_string(i), false);
  database("NAMES.LGD", desc);
  ASSERT_EQ(run(), 0);
  std::string want;
  for (int i = 1; i <= 45; ++i) want += "Comm/Net       Normal   F       N" + std::to_string(i) + "\n";
  EXPECT_EQ(out_.substr(out_.find("@13076 \n") + 8), want);
}

// A 300-character method is expected cut to 79 characters, and a 400-character name cut to 199.
TEST_F(ThrdumpTest, ValuesStayWithinTheirLimits) {
  std::string method(300, 'm'), name(400, 'n');
  database("NAMES.LGD", "build 118\n" + eventDoc(1, "text 1", "text 5", "text " + method, "text " + name, false));
  ASSERT_EQ(run(), 0);
  EXPECT_NE(out_.find("Normal   " + std::string(79, 'm') + "       " + std::string(199, 'n') + "\n"),
            std::string::npos);
}

// Each case holds one monitor document, and only the well-formed Disk.C.Free case may produce the
// Disk heading.
TEST_F(ThrdumpTest, OddMonitorsAreNotListed) {
  struct Case { std::string stat, threshold; bool listed; const char* why; };
  const Case cases[] = {
      {"Disk.C.Free", "number 5.7", true, "the reference monitor"},
      {"Disk.C.Free", "number nan", false, "NaN threshold"},
      {"Disk.C.Free", "raw 0200cdcccccccc", false, "number shorter than 8 bytes"},
      {"Disk.C.Free", "raw 02", false, "shorter than its data type"},
      {"Disk.c.free", "number 5", false, "statistic compared exactly"},
      {"disk.C.Free", "number 5", false, "category compared exactly"},
      {"Disk", "number 5", false, "no statistic part"},
  };
  for (const auto& c : cases) {
    database("NAMES.LGD", "build 118\n" + monitorDoc(1, c.stat, "<", c.threshold, false));
    ASSERT_EQ(run(), 0) << c.why;
    EXPECT_EQ(out_.find("@13072 Disk") != std::string::npos, c.listed) << c.why << "\n" << out_;
  }
}

// A configured monitor is listed whatever its threshold: one outside the
// int range is clamped to it.
TEST_F(ThrdumpTest, ThresholdsOutsideTheIntRangeAreClampedAndListed) {
  // Thresholds above the int range, including infinity, become 2147483647, and those below it
  // become -2147483648. 2147483647.9 truncates to 2147483647.
  struct Case { const char* threshold; const char* line; };
  const Case cases[] = {
      {"number 3e9", "C.Free      < 2147483647\n"},
      {"number -3e9", "C.Free      < -2147483648\n"},
      {"number inf", "C.Free      < 2147483647\n"},
      {"number -inf", "C.Free      < -2147483648\n"},
      {"number 2147483647.9", "C.Free      < 2147483647\n"},
  };
  for (const auto& c : cases) {
    database("NAMES.LGD", "build 118\n" + monitorDoc(1, "Disk.C.Free", "<", c.threshold, false));
    ASSERT_EQ(run(), 0) << c.threshold;
    EXPECT_NE(out_.find(c.line), std::string::npos) << c.threshold << "\n" << out_;
  }
}

TEST_F(ThrdumpTest, DocumentsThatAreNotSettingsAreIgnored) {
  // The same valid monitor body is reused under each faulty head, so the head alone decides that
  // nothing is listed.
  const std::string tail = "item S text s\nitem Statistic text Disk.C.Free\nitem C text <\nitem T number 5\n";
  struct Case { std::string head; const char* why; };
  const Case cases[] = {
      {"item Forms text \"Statistic Monitor\"\nitem On text 1\n", "first item not named Form"},
      {"item Form text Monitor\nitem On text 1\n", "unknown kind"},
      {"item Form raw 01\nitem On text 1\n", "kind shorter than its data type"},
      {"item Form text \"Statistic Monitor\"\nitem On text yes\n", "second item not 1 or 0"},
      {"item Form text \"Statistic Monitor\"\nitem On raw 0100\n", "second item empty"},
  };
  for (const auto& c : cases) {
    database("NAMES.LGD", "build 118\ndocument 1 view Servers\n" + c.head + tail);
    ASSERT_EQ(run(), 0) << c.why;
    EXPECT_EQ(out_.find("@13072"), std::string::npos) << c.why;
  }
}

// Info, open and scan failures drop the document from the listing, while a close failure still
// lists it. In every case the error text goes to standard error, documents 1 and 3 are listed, and
// the exit status stays 0.
TEST_F(ThrdumpTest, FailuresOfOneDocumentLeaveTheSearchGoingOn) {
  struct Case { const char* fail; const char* error; bool listed; };
  const Case cases[] = {
      {"info", "Error: unable to get info re: note 0x00000002\n", false},
      {"open", "Error: unable to open Document note.\n", false},
      {"scan", "Error: unable to scan Document note.\n", false},
      {"close", "Error: unable to close note.\n", true},
  };
  for (const auto& c : cases) {
    // The fail line follows document 2's items, so its switch applies to document 2 only.
    database("NAMES.LGD", "build 118\n" +
                              eventDoc(1, "text 1", "text 5", "text F", "text First", false) +
                              eventDoc(2, "text 1", "text 5", "text F", "text Failing", false) +
                              "fail " + c.fail + "\n" +
                              eventDoc(3, "text 1", "text 5", "text F", "text Third", false));
    ASSERT_EQ(run(), 0) << c.fail;
    EXPECT_EQ(err_, c.error);
    std::string events = out_.substr(out_.find("@13076 \n") + 8);
    EXPECT_EQ(events, std::string("Comm/Net       Normal   F       First\n") +
                          (c.listed ? "Comm/Net       Normal   F       Failing\n" : "") +
                          "Comm/Net       Normal   F       Third\n")
        << c.fail;
  }
}

// Every case removes both files first, because the directory lives on across loop iterations. The
// output must stop at the named messages, and the exit status must be 1.
TEST_F(ThrdumpTest, DatabaseFailuresStopTheReadingWithoutAReport) {
  const std::string events = "build 119\n" + eventDoc(1, "text 1", "text 5", "text F", "text N", true);
  struct Case { std::string names, events, want; const char* why; };
  const Case cases[] = {
      {"", "", "@13062 \n", "no names database"},
      {"{ not json", "", "@13062 \n", "names database damaged"},
      {"build 119\nfail search\nview Servers\n", events, "@13064 4\n@13065 \n", "search fails"},
      {"build 119\n", events, "@13064 4\n@13065 \n", "no Servers view"},
      {"build 119\nview Servers\n", "", "@13064 4\n@13066 EVENTS4.LGD\n@13067 \n", "no events database"},
      {"build 119\nview Servers\n", "build 119\nfail search\n", "@13064 4\n@13068 \n", "events search fails"},
  };
  for (const auto& c : cases) {
    std::system(("rm -f '" + dir_ + "/NAMES.LGD' '" + dir_ + "/EVENTS4.LGD'").c_str());
    // A names text starting with "{" is written verbatim as damaged JSON instead of going through
    // the description parser.
    if (c.names.rfind("{", 0) == 0) std::ofstream(dir_ + "/NAMES.LGD") << c.names;
    else if (!c.names.empty()) database("NAMES.LGD", c.names);
    if (!c.events.empty()) database("EVENTS4.LGD", c.events);
    EXPECT_EQ(run(), 1) << c.why;
    EXPECT_EQ(out_, kBanner + c.want) << c.why;
  }
}

// The file declares build 200, but its build cannot be read. Message 13063 carries 0x0110 printed
// in decimal (272), and the output then follows the build 118 path (@13064 3).
TEST_F(ThrdumpTest, AnUnreadableBuildNumberIsReportedAndReadingGoesOn) {
  database("NAMES.LGD", "build 200\nfail build\n" + eventDoc(1, "text 1", "text 5", "text F", "text N", false));
  ASSERT_EQ(run(), 0);
  EXPECT_EQ(out_.substr(0, out_.find("@13071")),
            std::string(kBanner) + "@13063 " + std::to_string(0x0110) + "\n@13064 3\n");
  EXPECT_NE(out_.find("Comm/Net       Normal   F       N\n"), std::string::npos);
}

// Old scripts called the lister with arguments it never read: they still
// get the report.
TEST_F(ThrdumpTest, OnlyHelpAndVersionAreReadOtherArgumentsAreIgnored) {
  // Help is checked before any database exists and still exits with status 0.
  EXPECT_EQ(run("--help"), 0);
  EXPECT_NE(out_.find("usage: thrdump"), std::string::npos);
  database("NAMES.LGD", "build 118\n" + monitorDoc(1, "Disk.C.Free", "<", "number 5.7", false));
  ASSERT_EQ(run(""), 0);
  const std::string report = out_;
  ASSERT_NE(report.find("C.Free      < 5\n"), std::string::npos) << report;
  // Because run leaves args unquoted, "-x /S SERVER1" reaches thrdump as three arguments. Each
  // argument set must reproduce the no-argument report exactly, with nothing on standard error.
  for (const char* args : {"NAMES.LGD", "-x /S SERVER1", "--frobnicate"}) {
    EXPECT_EQ(run(args), 0) << args;
    EXPECT_EQ(out_, report) << args;
    EXPECT_EQ(err_, "") << args;
  }
}

}  // namespace
