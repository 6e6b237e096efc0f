// The alert and reply transports: NMVT layout, alert bytes as the host
// receives them, response lines, and the host's strict readers.
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hostproto.h"
#include "hostsession.h"
#include "relay_fixture.h"
#include "agent/zavgagnt.h"
#include "comm/zavganmv.h"
#include "buffer/zavgbqm.h"
#include "kvagent/zavhnfc.h"
#include "kvagent/zavhpipe.h"
#include "../share/recorded_lines.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Builds the bytes the host should see for a text by passing each character through the same
// ZAV_NMVT::toEbcdic the builders use.
Bytes ebcdic(const std::string& text) {
  Bytes out;
  for (unsigned char c : text) out.push_back(ZAV_NMVT::toEbcdic(c));
  return out;
}

void append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }

// Stands in for the agent the transport asks for its names; hierarchy stays null unless a test
// sets it, and setTimer records each domain in order, so a test can check exactly which timers an
// alert started.
class FakeAgent : public ZAV_CommunicationsAgent {
 public:
  std::string sp = "SP01";
  std::string name = "BLYTHMOR.ZAVHKORV";
  alert_hierarchy* hierarchy = nullptr;
  std::vector<std::string> timers;
  const char* queryServicePointName() override { return sp.c_str(); }
  const char* queryAgentName() override { return name.c_str(); }
  alert_hierarchy* queryAlertHierarchy() override { return hierarchy; }
  void setTimer(domain_list* d) override {
    for (int i = 0; i < d->count; ++i) timers.emplace_back(d->domainName[i]);
  }
};

// Packs names into a domain_list with count set to the number of names, each copied with
// zavCopyField.
domain_list domains(const std::vector<std::string>& names) {
  domain_list list;
  list.count = static_cast<int>(names.size());
  for (size_t i = 0; i < names.size(); ++i) zavCopyField(list.domainName[i], names[i].c_str());
  return list;
}

// Members are built in declaration order, and that order is needed: runtime first sets
// ZAV_RUNTIME_DIR and ZAV_SNA_LIBRARY, and comm is last because it takes pointers to queues and
// agent and the replies recorder, which appends each response line to lines.
class TransportTest : public ::testing::Test {
 protected:
  zavtest::TempRuntime runtime;
  FakeAgent agent;
  ZAV_BufferQueueManager queues{200000, 26000};
  std::vector<std::string> lines;  // response lines sent
  ZAV_RecordedLines replies{lines};
  ZAV_KORVCommunications comm{&queues, 26000, &agent, replies};
};

TEST(NmvtTest, TextSubvectorHoldsAtMost237Characters) {
  struct Row {
    size_t length;
    bool fits;
  } rows[] = {{0, true}, {100, true}, {237, true}, {238, false}, {400, false}};
  for (const Row& row : rows) {
    ZAV_NMVT nmvt(512);
    nmvt.loadHeader(0);
    const std::string text(row.length, 'A');
    // load31SV returns 0 or kOverflow, and failed() must agree with it.
    EXPECT_EQ(row.fits ? 0 : ZAV_NMVT::kOverflow, nmvt.load31SV(text.c_str())) << row.length;
    EXPECT_EQ(!row.fits, nmvt.failed());
    if (row.fits) {
      EXPECT_EQ(row.length + 18, nmvt.finishnmvt2()[12]);  // 237 gives 255
      // finishnmvt returns the text length plus the 18 subvector bytes plus 4 more, so 100
      // characters give 122.
      EXPECT_EQ(static_cast<int>(row.length) + 18 + 4, nmvt.finishnmvt(0));
    } else {
      // After an overflow, finishing the vector reports the overflow too.
      EXPECT_EQ(ZAV_NMVT::kOverflow, nmvt.finishnmvt(0));
    }
  }
}

TEST(NmvtTest, BuildersNeverOverrunTheArea) {
  ZAV_NMVT nmvt(80);
  nmvt.loadHeader(0);
  // The 12-byte header plus a 40-character text subvector (40 + 18 = 58) gives 70 of the 80 bytes.
  EXPECT_EQ(0, nmvt.load31SV(std::string(40, 'B').c_str()));  // 58 bytes: 70 in all
  EXPECT_EQ(ZAV_NMVT::kOverflow, nmvt.loadDateTime());          // 15 more would pass 80
  // The refused date-time wrote nothing: the length is still 70.
  EXPECT_EQ(70, nmvt.length());
  EXPECT_EQ(ZAV_NMVT::kOverflow, nmvt.loadPSID());
  // Once an overflow occurred, later builders and finishnmvt keep failing, even though the PSID
  // was never tried at a fitting size.
  EXPECT_EQ(ZAV_NMVT::kOverflow, nmvt.finishnmvt(0));
}

TEST(NmvtTest, ByteOrderOfTheMajorVectorLength) {
  // Order 0 writes the major vector length at bytes 8 and 9 high byte first; orders 1 and 2 write
  // it low byte first.
  for (int order : {0, 1, 2}) {
    ZAV_NMVT nmvt(512);
    nmvt.loadHeader(0);
    // 228 characters make a text subvector of 246 bytes, and with the 4 further bytes give 250 =
    // 0x00FA.
    nmvt.load31SV(std::string(250 - 18 - 4, 'C').c_str());  // major vector length 0x00FA
    nmvt.loadPSID();                                        // + 71 = 0x0141
    ASSERT_EQ(0x141, nmvt.finishnmvt(order));
    const unsigned char* d = nmvt.finishnmvt2();
    if (order != 0) {  // the workstation's own order
      EXPECT_EQ((Bytes{0x41, 0x01}), (Bytes{d[8], d[9]}));
    } else {
      EXPECT_EQ((Bytes{0x01, 0x41}), (Bytes{d[8], d[9]}));
    }
  }
}

TEST(NmvtTest, HierarchyNamesAreCutToEightAndTextsStayUnchanged) {
  ZAV_NMVT nmvt(512);
  nmvt.loadHeader(0);
  char text[] = "a [text]";
  nmvt.load31SV(text);
  EXPECT_STREQ("a [text]", text);
  nmvt.load05SV(8, 0, 0x05, 0x10, 0x80);
  char name[] = "LONGERNAME";
  nmvt.load10SF(name, 0x3C);
  EXPECT_STREQ("LONGERNAME", name);
  // The hierarchy subvector starts right after the 12-byte header and the 26-byte text subvector
  // (8 characters + 18).
  const int hierarchyAt = 12 + 8 + 18;
  const unsigned char* d = nmvt.finishnmvt2();
  EXPECT_EQ(9, d[hierarchyAt + 5]);  // length byte of the entry: 8 + 1
  Bytes written(d + hierarchyAt + 6, d + hierarchyAt + 14);
  EXPECT_EQ(ebcdic("LONGERNA"), written);
  nmvt.finishnmvt(0);
  // finishnmvt writes the subvector's total length into its first byte: 5 bytes before the entry
  // and the 11-byte entry (length, 9 name bytes, type).
  EXPECT_EQ(5 + 11, d[hierarchyAt]);  // patched running length
}

TEST(NmvtTest, EbcdicConversion) {
  struct Row {
    unsigned char ascii, ebcdic;
  } rows[] = {{'A', 0xC1}, {'z', 0xA9}, {'0', 0xF0}, {' ', 0x40}, {'=', 0x7E}, {',', 0x6B}, {'(', 0x4D},
              {'[', 0xAD}, {']', 0xBD}, {'^', 0x5F}, {'|', 0x6A}, {0x1C, 0x22}, {0x1E, 0x35}, {0xE9, 0xFF},
              {0x80, 0xFF}};
  for (const Row& row : rows) {
    EXPECT_EQ(row.ebcdic, ZAV_NMVT::toEbcdic(row.ascii)) << int(row.ascii);
    // Characters mapped to 0xFF are read back by the host as '?', all others return unchanged.
    EXPECT_EQ(row.ebcdic == 0xFF ? '?' : static_cast<char>(row.ascii), zavhost::ebcdicToAscii(row.ebcdic));
  }
}

TEST(NmvtTest, HexHelpers) {
  char out = 0;
  HexToByte("7d", &out);
  EXPECT_EQ(0x7D, static_cast<unsigned char>(out));
  // A character that is not a hex digit adds nothing, so "G1" gives 0x01.
  HexToByte("G1", &out);
  EXPECT_EQ(0x01, static_cast<unsigned char>(out));
  EXPECT_EQ(0x3412, INTSWAP(0x1234));
  unsigned char six[6];
  ZAV_NMVT nmvt(512);
  nmvt.loadHeader(0);
  nmvt.load98SV(0x98);
  // Six bytes are read from a four-digit text; the missing four come out as zero.
  nmvt.load85SF2(1, 2, 3, "0A0B", six);  // a short text reads as zeros, never past its end
  EXPECT_EQ((Bytes{0x0A, 0x0B, 0, 0, 0, 0}), Bytes(six, six + 6));
}

// The AGENTUP alert of a fresh agent, byte for byte as the host receives it
// (the date and time, and the product's names in the identification, aside).
TEST_F(TransportTest, AgentUpAlertBytes) {
  zavtest::AlertListener host(runtime.rt());
  ASSERT_EQ(0, comm.agentUpNotification(nullptr));
  Bytes got = host.next();
  // 26 bytes of datagram header and 280 of NMVT; 0x18, 0x01 at offsets 20 and 21 below is that
  // 280, low byte first.
  ASSERT_EQ(26u + 280u, got.size());

  const std::string text =
      "HXDOMAIN=ALL,RP=SC,SP=SP01,APPL=BLYTHMOR,CMD=ZAVHKORV,TX=(000000290002000000010008FUNC00000BAGENTUP)";
  ASSERT_EQ(100u, text.size());
  Bytes want = {0x1C, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00, 'R',  'E',
                'G',  'I',  'N',  'A',  'M',  0x00, 0x18, 0x01, 0x00, 0x00, 0x00, 0x00};
  // The NMVT header; 0x01, 0x10 is the major vector length 272, which with the 8 bytes before it
  // gives 280.
  append(want, {0x41, 0x03, 0x8D, 0, 0, 0, 0, 0, 0x01, 0x10, 0x00, 0x00});
  // 118 is the text subvector length (100 + 18) and 102 the length of the text's inner field (100
  // + 2).
  append(want, {118, 0x31, 0x06, 0x02, 0x02, 0x80, 0x00, 0x00, 0x05, 0x12, 0xC5, 0xD5, 0xE4, 0x03, 0x21, 0x11,
                102, 0x30});
  append(want, ebcdic(text));
  append(want, {39, 0x05, 24, 0x10, 0x80, 0x08});
  append(want, ebcdic("KAZOPEN"));
  append(want, {0x00, 0x3C, 0x09});
  append(want, ebcdic("BLYTHMOR"));
  append(want, {0x00, 0x40, 0x0D, 0x11, 0x00, 0x08});
  append(want, ebcdic("KAZOPEN"));
  append(want, {0x00, 0x43});
  const size_t dateAt = want.size();
  append(want, {0x0F, 0x01, 0x09, 0x10, 0, 0, 0, 0, 0, 0, 0x00, 0x04, 0x20, 0x00, 0x00});
  append(want, {0x0B, 0x92, 0x00, 0x00, 0x0A, 0xB0, 0x12, 0x6D, 0x7D, 0x41, 0x6D});
  append(want, {0x04, 0x93, 0x10, 0x50});
  append(want, {0x0A, 0x96, 0x04, 0x01, 0x90, 0x00, 0x04, 0x81, 0x07, 0x00});
  const size_t psidAt = want.size();
  append(want, {0x47, 0x10, 0x00, 0x31, 0x11, 0x04, 0x1D, 0x06});
  append(want, Bytes(27, 0));
  append(want, {0x08, 0x04, 0xF0, 0xF1, 0xF0, 0xF1, 0xF0, 0xF0, 0x09, 0x08});
  append(want, Bytes(7, 0));
  append(want, {0x13, 0x11, 0x03, 0x10, 0x00, 0x10});
  append(want, Bytes(13, 0xF0));
  ASSERT_EQ(got.size(), want.size());
  // The fields that vary from run to run are copied from what arrived before the whole comparison.
  for (size_t i = dateAt + 4; i < dateAt + 10; ++i) want[i] = got[i];  // the clock
  for (size_t i = psidAt + 8; i < psidAt + 35; ++i) want[i] = got[i];  // product name
  for (size_t i = psidAt + 45; i < psidAt + 52; ++i) want[i] = got[i];  // program number
  EXPECT_EQ(want, got);

  zavhost::DecodedAlert alert;
  std::string error;
  ASSERT_TRUE(zavhost::decodeAlert(got.data(), got.size(), &alert, &error)) << error;
  EXPECT_EQ(text, alert.text);
  EXPECT_EQ(std::vector<std::string>{"ALL"}, alert.domains);
  EXPECT_EQ("ZAVHKORV", alert.cmd);
  // Called with no domain, the alert goes to ALL and the ALL timer starts.
  EXPECT_EQ(std::vector<std::string>{"ALL"}, agent.timers);
}

TEST_F(TransportTest, EmptyServicePointIsSentAsItIs) {
  zavtest::AlertListener host(runtime.rt());
  agent.sp.clear();
  // With an empty service point name the alert is still sent and SP= carries nothing.
  ASSERT_EQ(0, comm.agentDownNotification());
  const Bytes got = host.next();
  zavhost::DecodedAlert alert;
  std::string error;
  ASSERT_TRUE(zavhost::decodeAlert(got.data(), got.size(), &alert, &error)) << error;
  EXPECT_EQ("HXDOMAIN=ALL,RP=SC,SP=,APPL=BLYTHMOR,CMD=ZAVHKORV,TX=(000000350002000000010008FUNC000008FAIL0006RC0000078AC)",
            alert.text);
}

// Six long domain names and a 64-character service point name do not fit
// into one text subvector: one alert per domain, each complete.
TEST_F(TransportTest, OverlongAlertTextGoesOutOncePerDomain) {
  zavtest::AlertListener host(runtime.rt());
  // A 64-character service point name and six 14-character domains make the text too long for one
  // 237-character subvector.
  agent.sp = std::string(64, 'S');
  std::vector<std::string> names;
  for (char c = 'A'; c < 'A' + 6; ++c) names.push_back(std::string(14, c));
  ZAV_Buffer* control = queues.getControlBuffer();
  control->addField("FUNC", "00", "HAVEDATA", 0);
  ASSERT_EQ(0, comm.sendNotification(control, domains(names)));
  for (const std::string& name : names) {
    const Bytes got = host.next();
    zavhost::DecodedAlert alert;
    std::string error;
    ASSERT_TRUE(zavhost::decodeAlert(got.data(), got.size(), &alert, &error)) << error;
    EXPECT_EQ(std::vector<std::string>{name}, alert.domains);
    // Each per-domain alert keeps within the text subvector limit tested above.
    EXPECT_LE(alert.text.size(), 237u);
  }
  // All six timers start, in the order the domains were given.
  EXPECT_EQ(names, agent.timers);
}

TEST_F(TransportTest, RefusedOrUndeliverableAlertIs516ButTimersStart) {
  struct Row {
    const char* library;  // null: the built stand-in
    const char* why;
  } rows[] = {{nullptr, "nobody listens at BRLXSV"}, {"/nonexistent/libbrlxsv.so", "library missing"}};
  for (const Row& row : rows) {
    if (row.library) setenv("ZAV_SNA_LIBRARY", row.library, 1);
    agent.timers.clear();
    // Either way the send reports kSendFailed, yet the domain's timer still starts.
    EXPECT_EQ(ZAV_Communications::kSendFailed, comm.agentUpNotification("D1")) << row.why;
    EXPECT_EQ(std::vector<std::string>{"D1"}, agent.timers) << row.why;
  }
}

// An agent whose topology does nothing, over the real transport: replies to
// recorded lines, alerts through the SNA library stand-in.
class CountdownAgent : public ZAV_AGeNT {
 public:
  // Replaces the communications with the KORV transport over the agent's own buffer queues,
  // sending replies to the recorder.
  explicit CountdownAgent(ZAV_ResponseLines& replies) : ZAV_AGeNT(200000, 26000, "BLYTHMOR.ZAVHKORV", 2) {
    communications = std::make_unique<ZAV_KORVCommunications>(bufferQueueManager.get(), 26000, this, replies);
  }
  // The transport holds a pointer to bufferQueueManager, so it is released here, before the base
  // class destructor runs.
  ~CountdownAgent() override { communications.reset(); }
  int buildTopo(char*, char*, int) override { return 0; }
  int updateTopo(char*, char*, char*, int, bool) override { return 0; }
  void unsolicitedTopoNotification(void*) override {}
  void PTXCommand(void*) override {}
  void changeNotification(void*) override {}
  // Creates a buffer queue for the domain so the countdown has a domain to track.
  void giveQueue(const char* domain) {
    domain_list list = domains({domain});
    bufferQueueManager->getNewBuffer(&list, 1);
  }
};

// A HAVEDATA alert the transport hands on restarts the domain's countdown:
// notified on check 0 (by the test), a silent domain is alerted again on
// checks 3 and 6 and lost on check 9. The dispatcher's own tests see this
// through a recording stand-in that copies the rule; here it is the real one.
TEST_F(TransportTest, AHaveDataAlertRestartsTheCountdown) {
  zavtest::AlertListener host(runtime.rt());
  const std::filesystem::path previous = std::filesystem::current_path();
  // The agent's service point name file is written to the working directory, so it lands in the
  // test's own folder.
  std::filesystem::current_path(runtime.work());  // the agent keeps its service point name file here
  {
    CountdownAgent countdown(replies);
    std::string initial = "CM=ZAV,SQ=1,TX=(INITIAL HXDOMAIN=D1 STATUS=ACT SP=NETSP1)";
    // The INITIAL command, with its length counting the terminating null.
    ASSERT_EQ(0, countdown.process(1, static_cast<int>(initial.size()) + 1, initial.data()));
    countdown.giveQueue("D1");
    domain_list d1 = domains({"D1"});
    countdown.setTimer(&d1);
    // Discards any alert already sent, so only alerts caused by the checks are counted.
    while (!host.next(std::chrono::milliseconds(0)).empty()) {
    }
    std::vector<int> alertedAt;
    int lostAt = 0;
    for (int check = 1; check <= 12 && lostAt == 0; ++check) {
      // Each call with code 3 is one timeout check.
      ASSERT_EQ(0, countdown.process(3, 0, nullptr));
      // The library stand-in sends its datagram before the call returns.
      for (Bytes got = host.next(std::chrono::milliseconds(0)); !got.empty();
           got = host.next(std::chrono::milliseconds(0))) {
        zavhost::DecodedAlert alert;
        std::string error;
        ASSERT_TRUE(zavhost::decodeAlert(got.data(), got.size(), &alert, &error)) << error;
        EXPECT_EQ(std::vector<std::string>{"D1"}, alert.domains);
        EXPECT_EQ("seq=1 FUNC=HAVEDATA", zavhost::describeBuffer(alert.tx)) << "check " << check;
        alertedAt.push_back(check);
      }
      if (!countdown.domainExists("D1")) lostAt = check;
    }
    // With the test's notification counting as check 0, a silent domain is alerted on every third
    // check.
    EXPECT_EQ((std::vector<int>{3, 6}), alertedAt);
    EXPECT_EQ(9, lostAt);
  }
  // Restored after the block, so the agent is destroyed while the working directory is still the
  // test's.
  std::filesystem::current_path(previous);
}

TEST(ResponseLinesTest, CutAt203ThenAt214) {
  struct Row {
    size_t length;
    std::vector<size_t> chunks;
  } rows[] = {{89, {89}}, {203, {203}}, {204, {203, 1}}, {417, {203, 214}}, {418, {203, 214, 1}}};
  for (const Row& row : rows) {
    std::string text(row.length, 'x');
    std::vector<std::string> lines;
    ZAV_KORVCommunications::forEachResponseLine(text, [&](const std::string& l) { lines.push_back(l); });
    ASSERT_EQ(row.chunks.size(), lines.size()) << row.length;
    for (size_t i = 0; i < lines.size(); ++i) {
      const std::string prefix = i == 0 ? "RP=NE,SQ=1,TX=(" : ",TX=(";
      EXPECT_EQ(prefix + std::string(row.chunks[i], 'x') + ")\n", lines[i]);
    }
  }
}

TEST_F(TransportTest, FailReplyIsTheWorkedExample) {
  EXPECT_EQ(0, comm.sendFail(2000, "INVALID RUN COMMAND"));
  // The text's first eight hex digits, 00000059, are its whole length, 89, which fits one line.
  EXPECT_EQ(std::vector<std::string>{"RP=NE,SQ=1,TX=(000000590002000000010008FUNC000008FAIL0006RC0000077D0000BMSG"
                                     "TEXT000017INVALID RUN COMMAND)\n"},
            lines);
}

// A base-class transport: the agent's own hierarchy and byte order, and an
// unknown service point refuses the alert.
class RecordingSna : public ZAV_SnaCommunications {
 public:
  using ZAV_SnaCommunications::ZAV_SnaCommunications;
  // The NMVT as handed to the SNA library, its length plus the 8 bytes before it.
  Bytes sent;
  // Lets a test make the send fail or succeed.
  int result = 0;  // what sendAlarm returns
  int sendAlarm(int length, void* nmvt) override {
    const auto* p = static_cast<const unsigned char*>(nmvt);
    sent.assign(p, p + length + 8);
    return result;
  }
  int sendOpenResponse(buffstruct*) override { return 0; }
  int buildAlarm(domain_list, int, int, void*, int*, void*&) override { return 0; }
};

TEST(SnaCommunicationsTest, OwnHierarchyByteOrderAndUnknownServicePoint) {
  FakeAgent agent;
  alert_hierarchy origin{};
  origin.count = 3;
  origin.flags = 0x00;
  std::strcpy(origin.names[1], "NODE1");
  std::strcpy(origin.names[2], "AGENT1");
  origin.types[0] = 0x81;
  origin.types[1] = 0x3C;
  origin.types[2] = 0x40;
  agent.hierarchy = &origin;
  ZAV_BufferQueueManager queues(200000, 26000);
  RecordingSna sna(&queues, 26000, &agent, 1);

  agent.sp.clear();
  // With no service point name the base transport sends nothing and starts no timer, yet returns
  // 0.
  EXPECT_EQ(0, sna.agentUpNotification(nullptr));
  EXPECT_TRUE(sna.sent.empty());
  EXPECT_TRUE(agent.timers.empty());

  agent.sp = "SERVICEPOINT9";
  EXPECT_EQ(0, sna.agentUpNotification(nullptr));
  ASSERT_FALSE(sna.sent.empty());
  // sent[8] and sent[9] are the length that does not count the first 8 bytes.
  const unsigned length = sna.sent[8] | (sna.sent[9] << 8);  // little-endian: byte order 1
  EXPECT_EQ(sna.sent.size(), length + 8u);
  // Builds the 26-byte datagram header as it appears in the expected bytes of AgentUpAlertBytes,
  // with the data length low byte first at 20 and 21.
  Bytes datagram(26, 0);
  datagram[0] = 0x1C;
  datagram[2] = 1;
  datagram[10] = 0xC0;
  std::memcpy(&datagram[12], "REGINAM", 8);
  datagram[20] = static_cast<unsigned char>(sna.sent.size());
  datagram[21] = static_cast<unsigned char>(sna.sent.size() >> 8);
  append(datagram, sna.sent);
  // The agent wrote the length little-endian (byte order 1); the host decoder reads it high byte
  // first.
  std::swap(datagram[26 + 8], datagram[26 + 9]);  // the host reads network order
  zavhost::DecodedAlert alert;
  std::string error;
  ASSERT_TRUE(zavhost::decodeAlert(datagram.data(), datagram.size(), &alert, &error)) << error;
  // The base transport's alert carries no CMD= field.
  EXPECT_FALSE(alert.hasCmd);
  EXPECT_EQ("BLYTHMOR.ZAVHKORV", alert.appl);
  ASSERT_EQ(3u, alert.hierarchy.size());
  // names[0] was left empty, so the service point name stands in, cut to eight characters.
  EXPECT_EQ("SERVICEP", alert.hierarchy[0].name);  // the first name falls back to the SP name
  EXPECT_EQ(0x81u, alert.hierarchy[0].type);
  EXPECT_EQ("AGENT1", alert.hierarchy[2].name);
  EXPECT_EQ(origin.names[0][0], '\0');  // the agent's record is not changed

  // Only a send that returned 0 starts the domains' timers.
  agent.timers.clear();
  sna.result = ZAV_Communications::kSendFailed;
  EXPECT_EQ(ZAV_Communications::kSendFailed, sna.agentUpNotification("D1"));
  EXPECT_TRUE(agent.timers.empty()) << "a failed alert starts no timer";
  sna.result = 0;
  EXPECT_EQ(0, sna.agentUpNotification("D1"));
  EXPECT_EQ(std::vector<std::string>{"D1"}, agent.timers);
}

TEST(HostReaderTest, ResponseLineFraming) {
  const std::string ok89 = "000000590002000000010008FUNC000008FAIL0006RC0000077D0000BMSGTEXT000017INVALID RUN COMMAND";
  const std::string big(0x1A0, 'x');  // 416 characters: 203 + 213
  // The header declares 0x1A0 = 416 characters, and 19 + 1 + 396 give exactly that: 203 fit a full
  // first line, the other 213 one continuation.
  std::string bigText = "000001A000020000000" + std::string("1") + std::string(0x1A0 - 20, 'y');
  struct Row {
    std::vector<std::string> lines;
    bool ok;
    const char* why;
  } rows[] = {
      {{"RP=NE,SQ=1,TX=(" + ok89 + ")\n"}, true, "one whole reply"},
      {{"RP=NE,SQ=1,TX=(" + bigText.substr(0, 203) + ")", ",TX=(" + bigText.substr(203) + ")"}, true,
       "two lines"},
      {{"RP=NE,SQ=1,TX=(" + bigText.substr(0, 200) + ")", ",TX=(" + bigText.substr(200) + ")"}, false,
       "first line not full"},
      {{"RP=NE,SQ=1,TX=(" + ok89}, false, "no closing parenthesis"},
      {{",TX=(" + ok89 + ")"}, false, "continuation first"},
      {{"RP=NE,SQ=1,TX=(" + bigText.substr(0, 203) + ")"}, false, "reply ends early"},
      {{"RP=NE,SQ=1,TX=(" + ok89 + "extra)"}, false, "more than the header says"},
      {{"hello"}, false, "not a response line"},
      {{"RP=NE,SQ=1,TX=(ZZZZZZZZ0002)"}, false, "no hex length"},
  };
  for (const Row& row : rows) {
    zavhost::ResponseAssembler assembler;
    bool ok = true;
    // addLine is called for every line even after one failed, so finish sees the whole reply; any
    // false result fails the row.
    for (const std::string& line : row.lines) ok = assembler.addLine(line) && ok;
    ok = assembler.finish() && ok;
    EXPECT_EQ(row.ok, ok) << row.why;
  }
  (void)big;
}

TEST_F(TransportTest, HostRefusesBrokenAlertFraming) {
  zavtest::AlertListener host(runtime.rt());
  ASSERT_EQ(0, comm.agentUpNotification(nullptr));
  const Bytes good = host.next();
  ASSERT_FALSE(good.empty());
  struct Row {
    size_t at;
    unsigned char value;
    const char* why;
  } rows[] = {{0, 0x1D, "verb code"},         {20, 0x17, "data length"},       {22, 1, "address field"},
              {26 + 9, 0x11, "major vector length"}, {26 + 12, 0xF0, "subvector chain"},
              {26 + 12, 1, "subvector too short"}, {26 + 130, 0xFF, "hierarchy length"}};
  for (const Row& row : rows) {
    Bytes bad = good;
    // Each row changes one byte of a good datagram; offsets of 26 and more fall in the NMVT, 26 +
    // 9 being the low byte of the major vector length.
    bad[row.at] = row.value;
    zavhost::DecodedAlert alert;
    std::string error;
    EXPECT_FALSE(zavhost::decodeAlert(bad.data(), bad.size(), &alert, &error)) << row.why;
  }
  zavhost::DecodedAlert alert;
  std::string error;
  // One byte short of the good datagram is refused too.
  EXPECT_FALSE(zavhost::decodeAlert(good.data(), good.size() - 1, &alert, &error)) << "truncated";
}

}  // namespace
