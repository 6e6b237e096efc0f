// Reading buffers back: the diagnostic dump, the status report and the
// strict PTX reader.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "buffer_fixture.h"
#include "buffer/zavgbqm.h"
#include "buffer/zavg_ptx_reader.h"

namespace {

// Constructed at namespace scope, so it exists before any test in this file runs.
QuietDiagnostics quiet;

// A 20-character header (8 hex digits of total length, 4 of protocol version, 8 of sequence
// number) and then fields. Each field is a 4-digit name length, the name, a 2-character type, a
// 4-digit value length and the value, and each length counts its own digits. So "0008FUNC" is 4 +
// 4 = 8, and the total is 20 + 18 + 15 + 36 = 89, hex 59.
const std::string kExample =
    "000000590002000000010008FUNC000008FAIL0006RC0000077D0000BMSGTEXT000017INVALID RUN COMMAND";

// Captures what a writer puts into a FILE*.
template <typename Writer>
std::string capture(Writer write) {
  // open_memstream writes into a growing heap buffer; data and size are final only after fclose,
  // and the caller frees data.
  char* data = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&data, &size);
  write(f);
  std::fclose(f);
  std::string out(data, size);
  std::free(data);
  return out;
}

std::string dump(const std::string& text) {
  // Pointer and length are passed, so the text needs no terminator and may end anywhere.
  return capture([&](FILE* f) { ZAV_BufferQueueManager::printBuffer(f, text.data(), text.size()); });
}

TEST(Dump, WorkedExample) {
  std::string expected =
      "        Contents of PTX Buffer\n"
      "          Buffer Header:\n"
      "            Buffer Length = 89\n"
      "            Protocol Version = 2\n"
      "            Sequence Number = 1\n"
      "          Buffer Fields:\n"
      "            Field 1:\n"
      "              Name Length: 8\n"
      "              Name: FUNC\n"
      "              Type: 0\n"
      "              Value Length: 8\n"
      "              Value: FAIL\n"
      "            Field 2:\n"
      "              Name Length: 6\n"
      "              Name: RC\n"
      "              Type: 0\n"
      "              Value Length: 7\n"
      "              Value: 7D0\n"
      "            Field 3:\n"
      "              Name Length: 11\n"
      "              Name: MSGTEXT\n"
      "              Type: 0\n"
      "              Value Length: 23\n"
      "              Value: INVALID RUN COMMAND\n";
  EXPECT_EQ(dump(kExample), expected);
  // A mutable copy, since kExample is const and zavAsBuffstruct is handed copy.data(); the member
  // printBuffer must print exactly what the static one does.
  std::string copy = kExample;
  ZAV_BufferQueueManager m(-1, 26000);
  EXPECT_EQ(capture([&](FILE* f) { m.printBuffer(f, zavAsBuffstruct(copy.data())); }), expected);
}

TEST(Dump, StopsAtTheFirstUnreadableLength) {
  struct Case {
    std::string text;
    std::string lastLine;
    const char* why;
  };
  // The header ends at 20. In "0005A" the name ends at 25, where the type starts, and the value
  // length starts at 27. In the 0000FFFF case the header claims more than the 31 characters
  // present: the one field is read to 31 and the next name length fails at the text's end. A
  // header error is indented two spaces less than field errors.
  const Case cases[] = {
      {"00000018000200000001" "0003", "            ERROR in Reading Name Length, offset = 20\n", "name length below 4"},
      {"0000001C000200000001" "0009ABCD", "            ERROR in Reading Name Length, offset = 20\n",
       "name runs past the end"},
      {"0000001E000200000001" "0005AZZ0", "            ERROR in Reading Type, offset = 25\n", "type not hex"},
      {"0000001F000200000001" "0005A000FF", "            ERROR in Reading Value Length, offset = 27\n",
       "value runs past the end"},
      {"00000022000200000001" "0005A000020000", "            ERROR in Reading Value Length, offset = 27\n",
       "value length below 4"},
      {"0000FFFF000200000001" "0005A000004", "            ERROR in Reading Name Length, offset = 31\n",
       "header longer than the text"},
      {"0000ZZZZ0002", "          ERROR in Reading Buffer Header\n", "short, bad header"},
  };
  for (const Case& c : cases) {
    std::string out = dump(c.text);
    ASSERT_GE(out.size(), c.lastLine.size()) << c.why;
    // Only the last line is compared: the dump prints what it read before the failure and then
    // stops there.
    EXPECT_EQ(out.substr(out.size() - c.lastLine.size()), c.lastLine) << c.why << "\n" << out;
  }
}

TEST(StatusReport, LevelThreeDumpsCopiesAndChangesNothing) {
  ZAV_BufferQueueManager m(200000, 26000);
  domain_list list = listOf({"D1"});
  ZAV_Buffer* b = m.getNewBuffer(&list, 1);
  b->addField("OBJ", "01", "value", 0);
  std::string before(b->queryText(), b->queryOffset());
  // Level 3 includes each buffer's contents; the unfinished buffer's header still shows protocol
  // version 1.
  std::string report = capture([&](FILE* f) { m.printBufferStatus(f, 3); });
  EXPECT_EQ(b->queryStatus("D1"), ZAV_Buffer::inUse);
  EXPECT_EQ(std::string(b->queryText(), b->queryOffset()), before);
  EXPECT_NE(report.find("        Buffer Status = In Use (Not Yet Sent to Host)\n"), std::string::npos);
  EXPECT_NE(report.find("            Protocol Version = 1\n"), std::string::npos);
  EXPECT_NE(report.find("              Value: value\n"), std::string::npos);
  EXPECT_NE(report.find("    User specified maximum size for all buffer queues = 200000\n"), std::string::npos);

  // 9 is not a level printBufferStatus knows; it falls back to global information, with no
  // per-domain queue sections but still the overflow chain line.
  std::string unknown = capture([&](FILE* f) { m.printBufferStatus(f, 9); });
  EXPECT_NE(unknown.find("Defaulting to print Global Information only\n"), std::string::npos);
  EXPECT_EQ(unknown.find("BUFFER QUEUE FOR DOMAIN"), std::string::npos);
  EXPECT_NE(unknown.find("\n  OVERFLOW BUFFER CHAIN, 0 ENTRIES\n"), std::string::npos);
}

TEST(PtxReader, ParsesTheWorkedExample) {
  ZAV_PtxBuffer b;
  std::string error;
  ASSERT_TRUE(ZAV_PtxReader::parse(kExample, &b, &error)) << error;
  EXPECT_EQ(b.length, 89u);
  EXPECT_EQ(b.protocolVersion, 2u);
  EXPECT_EQ(b.sequenceNumber, 1u);
  ASSERT_EQ(b.fields.size(), 3u);
  EXPECT_EQ(b.find("MSGTEXT")->value, "INVALID RUN COMMAND");
  // The type is kept as its two characters of text.
  EXPECT_EQ(b.fields[1].type, "00");
  // The first field is FUNC, yet closingFunction gives "", so a leading FUNC field does not count
  // as the closing one.
  EXPECT_EQ(b.closingFunction(), "");

  size_t consumed = 0;
  // parsePrefix accepts text after the buffer and reports how much the header length covered;
  // parse refuses the same trailing text, as the kExample + "X" case below shows.
  ASSERT_TRUE(ZAV_PtxReader::parsePrefix(kExample + ")\n", &b, &consumed, &error));
  EXPECT_EQ(consumed, 89u);
}

TEST(PtxReader, RejectsBadFraming) {
  const struct {
    std::string text;
    const char* why;
  } cases[] = {
      {"0000001400020000000", "shorter than a header"},
      {"0000001G000200000001", "header digit not hex"},
      {"00000015000200000001", "header length beyond the text"},
      {"00000013000200000001", "header length below 20"},
      {kExample + "X", "text after the buffer"},
      {"00000018000200000001" "0003", "name length below 4"},
      {"0000001A000200000001" "0005A0", "field cut inside"},
      {"0000001F000200000001" "0005A0000 5", "length with a space"},
      {"0000001F000200000001" "0005A0000061", "value runs past the end"},
  };
  for (const auto& c : cases) {
    std::string error;
    // With nullptr as output, parse still checks the whole framing and fills error.
    EXPECT_FALSE(ZAV_PtxReader::parse(c.text, nullptr, &error)) << c.why;
    EXPECT_FALSE(error.empty()) << c.why;
  }
}

TEST(PtxReader, ReadsWhatTheBufferWrites) {
  buffer_domains d = domainsOf({{"D", 0x2A}});
  // Checks that a "0B" type and an empty name (name length 4) survive a round trip; the header's
  // sequence number is the 0x2A given for D.
  ZAV_Buffer b(100, 100, 26000, &d);
  b.addField("A", "0B", "", 0);
  b.addField("", "00", "v", 0);
  // finishBuffer appends the closing FUNC field, which becomes the third parsed field.
  std::string text = finishedText(b.finishBuffer(2, "D", "COMPLETE", 0));
  ZAV_PtxBuffer parsed;
  std::string error;
  ASSERT_TRUE(ZAV_PtxReader::parse(text, &parsed, &error)) << error;
  EXPECT_EQ(parsed.sequenceNumber, 0x2Au);
  ASSERT_EQ(parsed.fields.size(), 3u);
  EXPECT_EQ(parsed.fields[0].type, "0B");
  EXPECT_EQ(parsed.fields[1].name, "");
  EXPECT_EQ(parsed.closingFunction(), "COMPLETE");
}

}  // namespace
