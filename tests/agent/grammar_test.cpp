// The RUNCMD grammar: every command letter, every parser error, the widths
// that cut values, the parenthesis rules and the number conversions.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "zav_record_log.h"
#include "agent/zavgrcmd.h"
#include "share/zavgtrc.h"
#include "share/zavgxcep.h"

namespace {

struct Parsed {
  char letter = 0;
  unsigned long error = 0;  // exception id, 0 when none
  ZAV_RunCommand command;
};

// Uses a fresh parser for each text. Every parser error must be recoverable and must carry the
// whole RUNCMD text as its data. Callers tell success from failure by error being 0.
Parsed parse(const std::string& text) {
  ZAV_RunCommandParser parser;
  Parsed out;
  try {
    out.letter = parser.parseRUNCMD(text.c_str(), &out.command);
  } catch (const ZAV_EXception& e) {
    EXPECT_TRUE(e.isRecoverable());
    EXPECT_STREQ(e.getData(), text.c_str()) << "the data text is the whole RUNCMD";
    out.error = e.getId();
  }
  return out;
}

// Diagnostics are switched off for each test and switched back on afterwards, so the error paths
// exercised here run quietly.
class Grammar : public testing::Test {
 protected:
  void SetUp() override { zavSetDiagnostics(false); }
  void TearDown() override { zavSetDiagnostics(true); }
};

// The common prefix with CM=, SQ=12 and DM=. Tests append a body and, usually, the closing ')'.
const std::string kHead = "CM=ZAV,SQ=12,DM=DM1,TX=(";

TEST_F(Grammar, CommandLetters) {
  struct Case {
    const char* why;
    std::string text;
    char letter;
  };
  // Command words are found anywhere in the body, not only as whole words, so "XINITIALX" still
  // yields 'I'. INITIAL is checked before HEARTBEAT, which settles a body that holds both. A
  // leading KAZ, or a CM= with no usable value, gives the pass-through letter 'O'.
  const Case cases[] = {
      {"first word KAZ is pass-through even with CM=", "KAZ CM=X,SQ=1,TX=(INITIAL)", 'O'},
      {"no CM= at all is pass-through", "SQ=1,TX=(INITIAL HXDOMAIN=D1)", 'O'},
      {"CM= without a value is pass-through", "SQ=1,TX=(INITIAL) CM=", 'O'},
      {"CM= followed by delimiters only is pass-through", "SQ=1,TX=(INITIAL) CM=,,,", 'O'},
      {"KAZ only as the first word", "XKAZ DO THIS", 'O'},
      {"INITIAL", kHead + "INITIAL HXDOMAIN=D1 STATUS=ACT SP=NETSP)", 'I'},
      {"INITIAL is tested before HEARTBEAT", kHead + "HEARTBEAT 3 INITIAL HXDOMAIN=D1)", 'I'},
      {"SEND TOPOLOGY", kHead + "SEND TOPOLOGY 0 HXDOMAIN=D1)", 'S'},
      {"SEND TOPOLOGY UPDATES", kHead + "SEND TOPOLOGY UPDATES 4 HXDOMAIN=D1)", 'U'},
      {"HEARTBEAT", kHead + "HEARTBEAT 7 HXDOMAIN=D1)", 'H'},
      {"ZAVATKVS report", kHead + "ZAVATKVS RETURN CODE: 4)", 'R'},
      {"words found without word boundaries", kHead + "XINITIALX)", 'I'},
  };
  for (const Case& c : cases) {
    Parsed p = parse(c.text);
    EXPECT_EQ(p.error, 0u) << c.why;
    EXPECT_EQ(p.letter, c.letter) << c.why;
    // Only a pass-through copies the text, unchanged, into rawCommand.
    if (c.letter == 'O') {
      EXPECT_EQ(std::string(p.command.rawCommand), c.text) << c.why;
    }
  }
}

TEST_F(Grammar, Errors) {
  struct Case {
    const char* why;
    std::string text;
    unsigned long id;
  };
  // Each failure has its own id. 262 covers a missing or empty SQ=, and 263 a missing or empty TX
  // body. 264 to 266 cover a bad number after SEND TOPOLOGY, SEND TOPOLOGY UPDATES or HEARTBEAT,
  // and 267 covers no known command. A number that converts to a negative value, such as -1 or a
  // saturated INT_MIN, counts as bad.
  const Case cases[] = {
      {"no SQ= although the body is valid", "CM=ZAV,TX=(HEARTBEAT 1 HXDOMAIN=D1)", 262},
      {"SQ= without a value", "CM=ZAV,TX=(HEARTBEAT 1),SQ=", 262},
      {"no TX=(", "CM=ZAV,SQ=1,DM=X", 263},
      {"empty TX body", "CM=ZAV,SQ=1,TX=()", 263},
      {"TX=( at the very end", "CM=ZAV,SQ=1,TX=(", 263},
      {"SEND TOPOLOGY at the end of the body", kHead + "SEND TOPOLOGY)", 264},
      {"SEND TOPOLOGY with a negative number", kHead + "SEND TOPOLOGY -1 HXDOMAIN=D1)", 264},
      {"SEND TOPOLOGY with a blank and nothing after", kHead + "SEND TOPOLOGY )", 264},
      {"SEND TOPOLOGY UPDATES without a number", kHead + "SEND TOPOLOGY UPDATES)", 265},
      {"HEARTBEAT without a number", kHead + "HEARTBEAT)", 266},
      {"HEARTBEAT with a number below the int range", kHead + "HEARTBEAT -99999999999)", 266},
      {"no known command in the body", kHead + "HELLO THERE)", 267},
  };
  for (const Case& c : cases) {
    Parsed p = parse(c.text);
    EXPECT_EQ(p.error, c.id) << c.why;
  }
}

TEST_F(Grammar, FieldsOfEachCommand) {
  // DM= and SQ= come from the head and the rest from the TX body. A body that starts with the
  // command itself leaves txVerb empty and requestNumber 0.
  Parsed i = parse("CM=ZAV,SQ=34,DM=DMVAL,TX=(INITIAL HXDOMAIN=  D1 STATUS=ACT SP=NETSP1)");
  EXPECT_EQ(i.letter, 'I');
  EXPECT_EQ(i.command.sequenceNumber, 34);
  EXPECT_STREQ(i.command.dmValue, "DMVAL");
  EXPECT_STREQ(i.command.hostDomain, "D1") << "leading blanks are skipped";
  EXPECT_STREQ(i.command.status, "ACT");
  EXPECT_STREQ(i.command.servicePoint, "NETSP1");
  EXPECT_STREQ(i.command.commandName, "INITIAL");
  EXPECT_STREQ(i.command.txVerb, "");
  EXPECT_EQ(i.command.requestNumber, 0);

  Parsed u = parse(kHead + "SEND TOPOLOGY UPDATES 4 HXDOMAIN=D1)");
  EXPECT_EQ(u.letter, 'U');
  EXPECT_EQ(u.command.requestNumber, 4);
  EXPECT_STREQ(u.command.hostDomain, "D1");
  EXPECT_STREQ(u.command.commandName, "SEND TOPOLOGY UPDATES");

  // AGENTPARM= takes everything up to the end of the body. Because the text ends in ')', the body
  // keeps the inner "(A B)".
  Parsed s = parse(kHead + "SEND TOPOLOGY 9 HXDOMAIN=D2 LEVEL=V2 AGENTPARM=POLICY=1,GROUP=(A B))");
  EXPECT_EQ(s.letter, 'S');
  EXPECT_EQ(s.command.requestNumber, 9);
  EXPECT_STREQ(s.command.level, "V2");
  EXPECT_STREQ(s.command.agentParm, "POLICY=1,GROUP=(A B)") << "to the end of the body, parentheses kept";

  // Any word before the command is stored as txVerb; the head has no DM= here.
  Parsed h = parse("CM=ZAV,SQ=1,TX=(NETVIEW HEARTBEAT 5 HXDOMAIN=D3)");
  EXPECT_EQ(h.command.requestNumber, 5);
  EXPECT_STREQ(h.command.txVerb, "NETVIEW") << "an unknown first word is kept";
  EXPECT_STREQ(h.command.commandName, "HEARTBEAT");

  Parsed r = parse(kHead + "ZAVATKVS RETURN CODE: 8)");
  EXPECT_STREQ(r.command.commandName, "") << "a report leaves the command name";
}

TEST_F(Grammar, OptionalKeywordsAndNumbers) {
  struct Case {
    const char* why;
    std::string text;
    int sequenceNumber;
    int requestNumber;
    const char* servicePoint;
  };
  // Numbers saturate instead of wrapping. 4294967297 is 2^32 + 1, which a 32-bit wrap would turn
  // into 1, yet it gives INT_MAX. A word with no digits converts to 0 without an error. SP= is a
  // plain substring search, so it matches inside DISP=X first.
  const Case cases[] = {
      {"SQ= without digits is 0", "CM=A,SQ=ABC,TX=(HEARTBEAT 2)", 0, 2, ""},
      {"SQ= past the int range saturates", "CM=A,SQ=99999999999999999999,TX=(HEARTBEAT 2)", INT_MAX, 2, ""},
      {"request number past the int range saturates", "CM=A,SQ=1,TX=(SEND TOPOLOGY 4294967297)", 1, INT_MAX,
       ""},
      {"a word without digits is request number 0", "CM=A,SQ=1,TX=(SEND TOPOLOGY NONE)", 1, 0, ""},
      {"INITIAL without SP= gives an empty service point", "CM=A,SQ=1,TX=(INITIAL HXDOMAIN=D1)", 1, 0, ""},
      {"SP= found inside another word (first occurrence)", "CM=A,SQ=1,TX=(INITIAL DISP=X SP=Y)", 1, 0, "X"},
  };
  for (const Case& c : cases) {
    Parsed p = parse(c.text);
    EXPECT_EQ(p.error, 0u) << c.why;
    EXPECT_EQ(p.command.sequenceNumber, c.sequenceNumber) << c.why;
    EXPECT_EQ(p.command.requestNumber, c.requestNumber) << c.why;
    EXPECT_STREQ(p.command.servicePoint, c.servicePoint) << c.why;
  }
}

TEST_F(Grammar, ParenthesisRules) {
  struct Case {
    const char* why;
    std::string text;
    const char* agentParm;
  };
  // A text whose last character is ')' ends the body at that last ')'. Otherwise the body ends at
  // the first ')'. One trailing blank after "B=2)" therefore cuts AGENTPARM to "A=(1", and "X))"
  // keeps one ')'.
  const Case cases[] = {
      {"a text ending in ')' keeps inner parentheses", kHead + "SEND TOPOLOGY 1 AGENTPARM=A=(1),B=2)",
       "A=(1),B=2"},
      {"trailing blanks end the body at the first ')'", kHead + "SEND TOPOLOGY 1 AGENTPARM=A=(1),B=2)  ",
       "A=(1"},
      {"a text ending in ')' twice keeps one", kHead + "SEND TOPOLOGY 1 AGENTPARM=X))", "X)"},
  };
  for (const Case& c : cases) {
    Parsed p = parse(c.text);
    EXPECT_EQ(p.letter, 'S') << c.why;
    EXPECT_STREQ(p.command.agentParm, c.agentParm) << c.why;
  }
}

TEST_F(Grammar, LongValuesAreCutToTheirFields) {
  const std::string longWord(300, 'Z');
  // Each field keeps only its width: DM 8, HXDOMAIN 14, STATUS 3, SP 64.
  Parsed i = parse("CM=A,SQ=1,DM=" + longWord.substr(0, 20) + ",TX=(INITIAL HXDOMAIN=" + longWord.substr(0, 30) +
                   " STATUS=ACTIVE SP=" + longWord.substr(0, 90) + ")");
  EXPECT_EQ(std::string(i.command.dmValue), longWord.substr(0, 8));
  EXPECT_EQ(std::string(i.command.hostDomain), longWord.substr(0, 14));
  EXPECT_STREQ(i.command.status, "ACT");
  EXPECT_EQ(std::string(i.command.servicePoint), longWord.substr(0, 64));

  // txVerb and LEVEL are cut to 8, and AGENTPARM to at most 254 characters. No ')' follows the
  // long AGENTPARM, and the command is still recognised.
  Parsed s = parse(kHead + "LONGVERBNAME SEND TOPOLOGY 1 LEVEL=LEVELTOOLONG AGENTPARM=" + longWord);
  EXPECT_EQ(s.letter, 'S');
  EXPECT_STREQ(s.command.txVerb, "LONGVERB");
  EXPECT_STREQ(s.command.level, "LEVELTOO");
  EXPECT_LE(std::string(s.command.agentParm).size(), 254u);

  // A pass-through text longer than the field is cut, not overrun.
  Parsed o = parse("KAZ " + longWord);
  // The 304-character text is cut to the first 255 characters.
  EXPECT_EQ(std::string(o.command.rawCommand), ("KAZ " + longWord).substr(0, 255));
}

TEST_F(Grammar, ParseCmdAndSeqNbr) {
  ZAV_RunCommandParser parser;
  struct Case {
    const char* why;
    const char* keyword;
    const char* text;
    const char* delimiters;
    const char* result;  // null: no value
  };
  // parseCmd returns a pointer to the value after the keyword, or null. It skips leading
  // delimiters and ends the value at the first character of the delimiter string. A null delimiter
  // string returns the whole rest. TX=( follows the same last-or-first ')' rule as the full
  // parser.
  const Case cases[] = {
      {"value up to the delimiter", "SQ=", "CM=A,SQ=5,DM=B", ",", "5"},
      {"leading delimiters skipped", "X=", "X=,,,V,W", ",", "V"},
      {"only delimiters is no value", "X=", "X=,,,", ",", nullptr},
      {"absent keyword", "Q=", "X=1", ",", nullptr},
      {"no delimiter: the whole rest", "A=", "A=1 2,3", nullptr, "1 2,3"},
      {"only the first delimiter character is used", "A=", "A=1,2;3", ";,", "1,2"},
      {"TX=( on a text ending in ')'", "TX=(", "TX=(A(B)C)", ")", "A(B)C"},
      {"TX=( otherwise ends at the first ')'", "TX=(", "TX=(A(B)C) ", ")", "A(B"},
  };
  for (const Case& c : cases) {
    const char* got = parser.parseCmd(c.keyword, c.text, c.delimiters);
    if (c.result == nullptr) {
      EXPECT_EQ(got, nullptr) << c.why;
    } else {
      ASSERT_NE(got, nullptr) << c.why;
      EXPECT_STREQ(got, c.result) << c.why;
    }
  }
  // getSeqNbr returns -1 when no number is read. For 'I' that holds even when digits follow, and
  // for 'S' repeated blanks before the number are skipped.
  EXPECT_EQ(parser.getSeqNbr('I', "INITIAL 5"), -1);
  EXPECT_EQ(parser.getSeqNbr('S', "SEND TOPOLOGY  12 X"), 12);
  EXPECT_EQ(parser.getSeqNbr('H', "HEARTBEAT"), -1);
  EXPECT_EQ(parser.getTxCmd("ZAVATKVS RETURN CODE"), 'X') << "the colon is part of the words";
}

TEST_F(Grammar, AtoiMatchesTheCLibraryInsideTheRange) {
  // std::atoi is compared only inside the int range, where its result is defined. Leading
  // whitespace, a sign and trailing non-digits are handled the same way, and an empty text gives
  // 0. Outside the range zavAtoi clamps to INT_MAX or INT_MIN.
  for (const char* text : {"0", "42", "-42", "  +7x", "2147483647", "-2147483648", "", "x1", " \t9"}) {
    EXPECT_EQ(zavAtoi(text), std::atoi(text)) << text;
  }
  EXPECT_EQ(zavAtoi("2147483648"), INT_MAX);
  EXPECT_EQ(zavAtoi("-2147483649"), INT_MIN);
  EXPECT_EQ(zavAtoi(std::string(400, '9').c_str()), INT_MAX);
}

TEST_F(Grammar, EveryErrorIsRecordedOnce) {
  // Earlier tests may have left records, so they are cleared first. The text lacks SQ= and also
  // has an unknown body, yet only the SQ= error is recorded, so parsing stops at the first error.
  zavClearRecords();
  parse("CM=A,TX=(X)");
  ASSERT_EQ(zavErrorRecords().size(), 1u);
  EXPECT_EQ(zavErrorRecords()[0].items.at(0), " Error: The 'SQ=' parameter is missing from the RUNCMD string.");
}

}  // namespace
