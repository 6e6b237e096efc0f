// The shared trace buffer across processes: records byte for byte as they
// reach the trace log, the flush, rotation and deny-write retries, two
// writers at once, and writers killed inside the lock or mid-copy.
#include <sys/file.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <thread>

#include "kt_support.h"
#include "scoped_env.h"
#include "trace/kernel/zavgrasi.h"

namespace {

using kt::Helper;
using kt::records;
using kt::run;
using kt::u16;
using Bytes = std::vector<uint8_t>;

// The usable buffer of a default 64 KiB segment: the control block and one byte come off 65536.
constexpr uint32_t kUsable = 65536 - sizeof(ZRAS_TRACE_BUFFER_CB_DEF) - 1;

// Little-endian: put16 of 0x1002 appends 02 then 10; put32 appends the low half first.
void put16(Bytes& b, uint32_t v) { b.push_back(v & 0xff), b.push_back((v >> 8) & 0xff); }
void put32(Bytes& b, uint32_t v) { put16(b, v & 0xffff), put16(b, v >> 16); }

Bytes hex(const std::string& h) {
  Bytes b;
  // Two hex digits per byte, so 41424344 gives 41 42 43 44; an odd last digit is dropped.
  for (size_t i = 0; i + 1 < h.size(); i += 2) b.push_back(static_cast<uint8_t>(std::stoul(h.substr(i, 2), nullptr, 16)));
  return b;
}

// A trace record as the kernel must write it, with date, time, pid, tid and
// item addresses zero (maskTrace clears them in what was written).
Bytes traceRecord(const std::string& module, uint32_t dp, uint32_t dpt, const std::vector<Bytes>& items) {
  // Longer names are cut: a 40-byte name keeps 32, making the SV length 32 + 32 = 64.
  size_t n = std::min<size_t>(module.size(), 32);
  Bytes b;
  // Header words in order: a total-length placeholder, 0x1002, the SV length 32 + n, 0x0015; the
  // SV runs from offset 4 to 36 + n, where the first item starts.
  put16(b, 0), put16(b, 0x1002), put16(b, static_cast<uint32_t>(32 + n)), put16(b, 0x0015);
  for (int i = 0; i < 4; ++i) put32(b, 0);
  // dp at offset 24 and dpt at 28, then the name at 32 and four zero bytes.
  put32(b, dp), put32(b, dpt);
  b.insert(b.end(), module.begin(), module.begin() + static_cast<long>(n));
  for (int i = 0; i < 4; ++i) b.push_back(0);
  for (const Bytes& item : items) {
    // Each item has an 8-byte header: its length including the header, 0x0006, and a zero address.
    put16(b, static_cast<uint32_t>(8 + item.size())), put16(b, 0x0006), put32(b, 0);
    b.insert(b.end(), item.begin(), item.end());
  }
  // Written last, once the size is known, and only its low 16 bits: ABCDE with no items is 32 + 5
  // + 4 = 41 bytes.
  b[0] = b.size() & 0xff, b[1] = (b.size() >> 8) & 0xff;
  return b;
}

Bytes maskTrace(Bytes r) {
  std::fill(r.begin() + 8, r.begin() + 24, 0);
  // Items start right after the SV, at 4 plus the SV length; the walk stops when fewer than 8
  // bytes remain.
  size_t at = 4 + u16(r, 4);
  while (at + 8 <= r.size()) {
    std::fill(r.begin() + static_cast<long>(at) + 4, r.begin() + static_cast<long>(at) + 8, 0);
    // A zero item length still advances by one, so a damaged record cannot loop forever.
    at += std::max<uint16_t>(u16(r, at), 1);
  }
  return r;
}

// The event SV of an event record: what follows the common SV.
Bytes eventSv(const Bytes& rec) { return Bytes(rec.begin() + 4 + u16(rec, 4), rec.end()); }

class TraceBuffer : public kt::KernelTest {
 protected:
  // Splits the trace log with kt::records; whole is optional, and every test that passes it
  // expects it true.
  std::vector<Bytes> logRecords(bool* whole = nullptr) { return records(kt::readFile(traceLog()), whole); }
};

TEST_F(TraceBuffer, TraceRecordsByteForByte) {
  struct Row { std::vector<std::string> items; Bytes expected; const char* why; };
  // 40 characters, 8 more than a trace record keeps.
  const std::string longName(40, 'M');
  // Items are hex, except ?5, a 5-byte item expected as five ? bytes, and an empty string, an item
  // with no data.
  const Row rows[] = {
      {{"MOD", "7", "1", "41424344"}, traceRecord("MOD", 7, 1, {hex("41424344")}), "one item"},
      {{longName, "9", "2"}, traceRecord(longName.substr(0, 32), 9, 2, {}), "name cut to 32, SV 64"},
      {{"ABCDE", "1", "1"}, traceRecord("ABCDE", 1, 1, {}), "no items: 36 + n bytes"},
      {{"MOD", "3", "2", "?5", "01"}, traceRecord("MOD", 3, 2, {Bytes(5, '?'), hex("01")}), "unreadable item"},
      {{"MOD", "4", "1", "", "ff"}, traceRecord("MOD", 4, 1, {{}, hex("ff")}), "empty item"},
  };
  for (const Row& r : rows) {
    std::error_code ec;
    // Each row reads back exactly one record, so the previous row's log goes first; the error_code
    // form keeps a missing log from throwing.
    kt::fs::remove(traceLog(), ec);
    std::vector<std::string> args{"record", ""};
    args.insert(args.end(), r.items.begin(), r.items.end());
    ASSERT_EQ(run(args).status, 0) << r.why;
    bool whole = false;
    auto recs = logRecords(&whole);
    ASSERT_EQ(recs.size(), 1u) << r.why;
    EXPECT_TRUE(whole) << r.why;
    EXPECT_EQ(maskTrace(recs[0]), r.expected) << r.why;
  }
  EXPECT_EQ(traceRecord("ABCDE", 1, 1, {}).size(), 41u);
  EXPECT_EQ(u16(traceRecord(longName.substr(0, 32), 9, 2, {}), 4), 64u);
}

TEST_F(TraceBuffer, RecordLargerThanTheBufferIsCutToIt) {
  // =N asks for an N-byte item whose byte k is k & 0xff, as the loop below checks; with kUsable
  // bytes of data plus headers the record cannot fit.
  kt::Run r = run({"record", "", "BIG", "1", "1", "=" + std::to_string(kUsable), "0102"});
  ASSERT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("ZAVGTRAC"), std::string::npos) << "the cut is reported";
  auto recs = logRecords();
  ASSERT_EQ(recs.size(), 1u);
  const Bytes& rec = recs[0];
  ASSERT_EQ(rec.size(), kUsable);
  // For BIG the first item starts at 36 + 3 = 39 and is cut to kUsable - 39 bytes with its header;
  // the second item, 0102, is left out.
  size_t item = 36 + 3;
  EXPECT_EQ(u16(rec, item), kUsable - item) << "first item cut at the end, second left out";
  EXPECT_EQ(u16(rec, item + 2), 0x0006);
  for (size_t k = 0; k < rec.size() - item - 8; k += 997) EXPECT_EQ(rec[item + 8 + k], k & 0xff);
}

TEST_F(TraceBuffer, NoRecordLengthWrapsInALargeBuffer) {
  // A 1 MiB buffer from the first registrant leaves room for 70000 bytes, so only the 16-bit
  // length fields limit the record.
  Helper holder({"hold", "holder", "-BUFFER_SIZE 1048576"});
  ASSERT_EQ(holder.line(), "ready");
  ASSERT_EQ(run({"record", "", "BIG", "1", "1", "=70000", "0102"}).status, 0);
  ASSERT_EQ(run({"event", "", "flow", "5", "F", "70000"}).status, 0);
  bool whole = false;
  auto recs = logRecords(&whole);
  EXPECT_TRUE(whole);
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0].size(), 65535u) << "a trace record stops at the 16-bit limit";
  // The item at 39 ends the 65535-byte record: its length is 65535 - 39 = 65496.
  EXPECT_EQ(u16(recs[0], 39), 65535u - 39);
  EXPECT_LE(recs[1].size(), 65535u);
  Bytes sv = eventSv(recs[1]);
  EXPECT_EQ(u16(sv, 0), sv.size());
}

// ----- event records ---------------------------------------------------------


TEST_F(TraceBuffer, EventRecordsByteForByte) {
  const std::string longName(40, 'E');
  struct Row { std::vector<std::string> args; std::string module; std::string sv; const char* why; };
  const Row rows[] = {
      {{"view", "1", "MOD", "5", "6", "-"}, "MOD", "1400052001000000050000000600000000000000", "null text"},
      {{"view", "2", "MOD", "5", "6", "ab"}, "MOD", "1600052002000000050000000600000061620000" "0000", "text and NUL"},
      {{"mem", "7", longName, "caller", "9", "100", "-3", "0x1234"}, longName.substr(0, 32),
       "1e0007000900000064000000fdffffff34120000" "63616c6c6572" "00000000", "memory SV id is EventType"},
      {{"flow", "3", "-", "0"}, "", "060003000000", "empty data flow: 6 bytes"},
      {{"flow", "4", "F", "3"}, "F", "0900040000010200" "00", "data flow bytes"},
      {{"gds", "2", "G", "1", "2", "t", "3", "4", "5"}, "G",
       "2100222002000000010000000200000003000000040000000500000074000000" "00", "data stream"},
  };
  for (const Row& r : rows) {
    std::error_code ec;
    kt::fs::remove(traceLog(), ec);
    std::vector<std::string> args{"event", ""};
    args.insert(args.end(), r.args.begin(), r.args.end());
    ASSERT_EQ(run(args).status, 0) << r.why;
    bool whole = false;
    auto recs = logRecords(&whole);
    ASSERT_EQ(recs.size(), 1u) << r.why;
    EXPECT_TRUE(whole);
    const Bytes& rec = recs[0];
    Bytes common;
    // The common SV: its length 24 + name, type 0x2002, 16 zero bytes, the name as the row gives
    // it, four zero bytes.
    put16(common, static_cast<uint32_t>(24 + r.module.size())), put16(common, 0x2002);
    for (int i = 0; i < 4; ++i) put32(common, 0);
    common.insert(common.end(), r.module.begin(), r.module.end());
    for (int i = 0; i < 4; ++i) common.push_back(0);
    Bytes expected;
    // Total length: 4 header bytes, the common SV and the event SV at two hex digits per byte; an
    // empty flow gives 4 + 24 + 6 = 34.
    put16(expected, static_cast<uint32_t>(4 + common.size() + r.sv.size() / 2)), put16(expected, 0x2001);
    expected.insert(expected.end(), common.begin(), common.end());
    Bytes sv = hex(r.sv);
    expected.insert(expected.end(), sv.begin(), sv.end());
    Bytes got = rec;
    // The 16 bytes the expectation leaves zero, offsets 8 to 23 of the record, are cleared in what
    // was read.
    std::fill(got.begin() + 8, got.begin() + 24, 0);
    EXPECT_EQ(got, expected) << r.why;
  }
}

TEST_F(TraceBuffer, HugeDataFlowIsCutWithinSixteenBitsAndTheBuffer) {
  // 200000 bytes exceed both the 16-bit limit and the default buffer; the record is cut to
  // kUsable, the smaller.
  ASSERT_EQ(run({"event", "", "flow", "5", "F", "200000"}).status, 0);
  bool whole = false;
  auto recs = logRecords(&whole);
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_TRUE(whole);
  EXPECT_EQ(recs[0].size(), kUsable);
  Bytes sv = eventSv(recs[0]);
  EXPECT_EQ(u16(sv, 0), sv.size()) << "the cut SV says how long it is";
}

// ----- flush and log files ------------------------------------------------------

TEST_F(TraceBuffer, LoggingOffEmptiesTheBufferWithoutWriting) {
  // With LOG_TO_DISK N the buffer is emptied without writing, so the log holds nothing.
  ASSERT_EQ(run({"trace", "agent", "-LOG_TO_DISK N", "3000", "T"}).status, 0);
  EXPECT_TRUE(logRecords().empty());
}

TEST_F(TraceBuffer, ManyFlushesKeepEveryRecordInOrder) {
  // An 8192-byte buffer holds only part of the 2000 records, so they reach the log over many
  // flushes.
  ASSERT_EQ(run({"trace", "agent", "-BUFFER_SIZE 8192 -TRC_SIZE 10240", "2000", "T"}).status, 0);
  bool whole = false;
  auto recs = logRecords(&whole);
  EXPECT_TRUE(whole);
  ASSERT_EQ(recs.size(), 2000u);
  for (size_t i = 0; i < recs.size(); i += 199) {
    // Data begins after 36 + 1 bytes for module T and the 8-byte item header.
    std::string data(recs[i].begin() + 36 + 1 + 8, recs[i].end());
    EXPECT_EQ(data, "T:" + std::to_string(i));
  }
}

TEST_F(TraceBuffer, RotationAtExactlyTheMaximumSize) {
  struct Row { size_t before; bool rotates; };
  // 524288 is the default maximum: a log already that large rotates, one byte less does not.
  const Row rows[] = {{524288, true}, {524287, false}};
  for (const Row& r : rows) {
    kt::fs::create_directories(logDir());
    Bytes old(r.before, 0x5a);
    std::ofstream(traceLog(), std::ios::binary | std::ios::trunc).write(reinterpret_cast<char*>(old.data()), old.size());
    // A backup already present shows whether rotation replaced it.
    std::ofstream(traceBak(), std::ios::binary | std::ios::trunc) << "older backup";
    ASSERT_EQ(run({"trace", "agent", "", "3", "R"}).status, 0);
    Bytes log = kt::readFile(traceLog());
    Bytes bak = kt::readFile(traceBak());
    if (r.rotates) {
      EXPECT_EQ(bak, old) << "the full log became the backup, replacing the older one";
      EXPECT_EQ(records(log).size(), 3u);
    } else {
      EXPECT_EQ(std::string(bak.begin(), bak.end()), "older backup");
      ASSERT_GT(log.size(), old.size());
      // Without rotation the old bytes stay and the 3 new records follow them.
      EXPECT_EQ(records(Bytes(log.begin() + static_cast<long>(old.size()), log.end())).size(), 3u);
    }
  }
}

TEST_F(TraceBuffer, DenyWriteOpenRetriesWhileAnotherHoldsTheLog) {
  zavtest::ScopedEnv scale("ZAV_TIME_SCALE", "10");  // 20 attempts 25 ms apart
  kt::fs::create_directories(logDir());
  // O_CLOEXEC keeps helpers from inheriting the descriptor; a flock lock held through an inherited
  // copy would outlive the close below.
  int fd = open(traceLog().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0640);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);

  // Held throughout: the flush gives up, reports, and drops the buffer.
  kt::Run r = run({"trace", "agent", "", "5", "D"});
  EXPECT_NE(r.err.find("ZAVGFLUS"), std::string::npos) << r.err;
  EXPECT_TRUE(logRecords().empty());

  // Released while the writer retries (it says when it found the log
  // locked): the records arrive. Real seconds between the attempts, so a
  // slow release still falls inside them.
  scale.set(nullptr);
  Helper writer({"--say-busy", "trace", "agent", "", "5", "D"});
  ASSERT_EQ(writer.line(), "busy");
  flock(fd, LOCK_UN);
  close(fd);
  EXPECT_EQ(writer.finish().status, 0);
  EXPECT_EQ(logRecords().size(), 5u);

  // Rotated by another process while the writer waits: the writer must end
  // up in the new log, never in the file that became the backup.
  fd = open(traceLog().c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  Helper late({"--say-busy", "trace", "agent", "", "4", "L"});
  ASSERT_EQ(late.line(), "busy");
  // Renamed while still locked, so the file the waiting writer found under that name becomes the
  // backup.
  ASSERT_EQ(rename(traceLog().c_str(), traceBak().c_str()), 0);
  flock(fd, LOCK_UN);
  close(fd);
  EXPECT_EQ(late.finish().status, 0);
  EXPECT_EQ(records(kt::readFile(traceBak())).size(), 5u) << "the backup is left alone";
  EXPECT_EQ(logRecords().size(), 4u);
}

// ----- several processes ------------------------------------------------------

// Module name -> the data texts of its records; checks every record whole.
std::map<std::string, std::set<std::string>> dataByModule(const std::vector<Bytes>& recs) {
  // Sets collapse duplicates, so count texts per module means count distinct records.
  std::map<std::string, std::set<std::string>> seen;
  for (const Bytes& rec : recs) {
    EXPECT_EQ(u16(rec, 2), 0x1002);
    // The SV length counts 32 header bytes before the name, so this is the name's length.
    size_t n = u16(rec, 4) - 32;
    std::string module(rec.begin() + 32, rec.begin() + 32 + static_cast<long>(n));
    size_t item = 36 + n;
    // Exactly one item, reaching the record's end; anything else means a torn record.
    EXPECT_EQ(u16(rec, item), rec.size() - item) << "data SV fills the rest";
    std::string data(rec.begin() + static_cast<long>(item) + 8, rec.end());
    EXPECT_EQ(data.rfind(module + ":", 0), 0u) << "record of " << module << " holds " << data;
    seen[module].insert(data);
  }
  return seen;
}

// A writer keeps its log open from one flush to the next. Between its
// flushes the log is free (readers and other writers lock it at once), and
// whatever others did to it meanwhile is followed: the writer's records land
// in the file the log's name stands for at that flush, never in a backup.
TEST_F(TraceBuffer, AWriterKeepingItsLogFollowsWhatOthersDoBetweenFlushes) {
  Helper writer({"--say-busy", "flushes", "keeper", "K"});
  // Sends a record count and waits for the writer's reply; its records are numbered across
  // flushes.
  auto flushed = [&](int count) {
    writer.send(std::to_string(count) + "\n");
    return writer.line() == "flushed";
  };
  // Tries a lock of kind how without blocking; a log that cannot be opened or locked counts as
  // held.
  auto held = [&](const std::string& path, int how) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const bool free = fd >= 0 && flock(fd, how | LOCK_NB) == 0;
    if (fd >= 0) close(fd);
    return !free;
  };
  ASSERT_TRUE(flushed(3));
  EXPECT_EQ(logRecords().size(), 3u);
  EXPECT_FALSE(held(traceLog(), LOCK_SH)) << "a reader waits for nobody between flushes";
  EXPECT_FALSE(held(traceLog(), LOCK_EX)) << "nor does another writer";

  // The 3 records move to the backup; the writer's next 2 must start a new log.
  ASSERT_EQ(rename(traceLog().c_str(), traceBak().c_str()), 0);  // rotated by another program
  ASSERT_TRUE(flushed(2));
  EXPECT_EQ(records(kt::readFile(traceBak())).size(), 3u) << "the backup is left alone";
  EXPECT_EQ(logRecords().size(), 2u);

  ASSERT_EQ(unlink(traceLog().c_str()), 0);  // removed
  ASSERT_TRUE(flushed(4));
  EXPECT_EQ(logRecords().size(), 4u);

  // Extends the log with zero bytes to exactly the rotation size.
  ASSERT_EQ(truncate(traceLog().c_str(), 524288), 0);  // grown to the rotation size by another writer
  ASSERT_TRUE(flushed(1));
  // The backup is the 524288-byte file, and the one new record starts a fresh log.
  EXPECT_EQ(kt::readFile(traceBak()).size(), 524288u) << "rotated at this flush";
  EXPECT_EQ(logRecords().size(), 1u);

  // Held by another writer, who rotates it before letting go.
  int fd = open(traceLog().c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  // 3 + 2 + 4 + 1 records so far are numbered 0 to 9, so these five are K:10 to K:14.
  writer.send("5\n");
  ASSERT_EQ(writer.line(), "busy") << "the writer found the log held and retries";
  ASSERT_EQ(rename(traceLog().c_str(), traceBak().c_str()), 0);
  flock(fd, LOCK_UN);
  close(fd);
  ASSERT_EQ(writer.line(), "flushed");
  // The backup is now the log that held the single earlier record.
  EXPECT_EQ(records(kt::readFile(traceBak())).size(), 1u);
  bool whole = false;
  auto seen = dataByModule(logRecords(&whole));
  EXPECT_TRUE(whole);
  EXPECT_EQ(seen["K"], (std::set<std::string>{"K:10", "K:11", "K:12", "K:13", "K:14"}));
  EXPECT_EQ(writer.finish().status, 0);
}

// The kept log is written without a seek: its writes go to the end of the
// file as it is then, not to where this writer's last write ended, so what
// other writers appended in between (whole records, under their own lock)
// stays, and the next flush's records follow it.
TEST_F(TraceBuffer, WhatOthersAppendBetweenFlushesIsNeverOverwritten) {
  Helper writer({"--say-busy", "flushes", "keeper", "K"});
  auto flushed = [&](int count) {
    writer.send(std::to_string(count) + "\n");
    return writer.line() == "flushed";
  };
  ASSERT_TRUE(flushed(2));
  // The writer's two records, K:0 and K:1.
  const Bytes first = kt::readFile(traceLog());
  ASSERT_EQ(records(first).size(), 2u);
  for (int other = 0; other < 2; ++other) {  // two appends: more than the writer's own write
    // Appends as another writer would, with O_APPEND under an exclusive lock: two whole copies of
    // first.
    int fd = open(traceLog().c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    ASSERT_EQ(write(fd, first.data(), first.size()), static_cast<ssize_t>(first.size()));
    close(fd);
  }
  ASSERT_TRUE(flushed(1));
  const Bytes log = kt::readFile(traceLog());
  // Three copies of first in order, then the writer's one new record, K:2.
  ASSERT_GT(log.size(), 3 * first.size());
  for (int copy = 0; copy < 3; ++copy) {
    EXPECT_TRUE(std::equal(first.begin(), first.end(), log.begin() + static_cast<long>(copy * first.size())))
        << "the first flush and the two appends of the other writer, in order, copy " << copy;
  }
  bool whole = false;
  const auto last = records(Bytes(log.begin() + static_cast<long>(3 * first.size()), log.end()), &whole);
  EXPECT_TRUE(whole);
  EXPECT_EQ(dataByModule(last)["K"], (std::set<std::string>{"K:2"}));
  EXPECT_EQ(writer.finish().status, 0);
}

TEST_F(TraceBuffer, TwoProcessesAtOnceLoseAndTearNothing) {
  const std::string opts = "-BUFFER_SIZE 8192 -TRC_SIZE 10240";
  // The holder registers first with the same options, so its small buffer sizes the segment both
  // writers share.
  Helper holder({"hold", "holder", opts});
  ASSERT_EQ(holder.line(), "ready");
  const int count = 4000;
  Helper a({"trace", "a", opts, std::to_string(count), "PA"});
  Helper b({"trace", "b", opts, std::to_string(count), "PB"});
  EXPECT_EQ(a.finish().status, 0);
  EXPECT_EQ(b.finish().status, 0);
  bool whole = false;
  auto seen = dataByModule(logRecords(&whole));
  EXPECT_TRUE(whole);
  // Each of the 4000 texts per writer must come back once as a whole record.
  EXPECT_EQ(seen["PA"].size(), static_cast<size_t>(count));
  EXPECT_EQ(seen["PB"].size(), static_cast<size_t>(count));
}

TEST_F(TraceBuffer, ThreadsOfOneProcessLoseAndTearNothing) {
  const int threads = 4, count = 2000;
  // Four threads of one process, 2000 records each, under modules T0 to T3.
  ASSERT_EQ(run({"threads", "t", "-BUFFER_SIZE 8192 -TRC_SIZE 10240", std::to_string(threads),
                 std::to_string(count)}).status, 0);
  bool whole = false;
  auto seen = dataByModule(logRecords(&whole));
  EXPECT_TRUE(whole);
  for (int t = 0; t < threads; ++t) EXPECT_EQ(seen["T" + std::to_string(t)].size(), static_cast<size_t>(count));
}

TEST_F(TraceBuffer, KilledInsideTheLockDoesNotStopTracing) {
  Helper holder({"hold", "holder", ""});
  ASSERT_EQ(holder.line(), "ready");
  // The locker takes the lock and stays inside it; signal 9 leaves it no chance to release.
  Helper locker({"lock-and-hang"});
  ASSERT_EQ(locker.line(), "locked");
  locker.kill9();

  ASSERT_EQ(run({"trace", "after", "", "50", "AF"}).status, 0);
  bool whole = false;
  EXPECT_EQ(logRecords(&whole).size(), 50u);
  EXPECT_TRUE(whole);
  // Taking over the dead process's lock does not mark the block abended.
  EXPECT_EQ(run({"show", "abended"}).out, "0\n");
  int recovered = 0;
  for (const Bytes& rec : records(kt::readFile(errorLog()))) {
    // Counts error records whose 8 bytes at offset 36 spell ZAVGTRAC.
    recovered += std::string(rec.begin() + 36, rec.begin() + 44) == "ZAVGTRAC";
  }
  EXPECT_EQ(recovered, 1) << "one error record for the take-over";
}

TEST_F(TraceBuffer, KilledMidCopyNeitherStallsNorTearsTheLog) {
  Helper holder({"hold", "holder", ""});
  ASSERT_EQ(holder.line(), "ready");
  // Reserves room for a record and hangs before filling it; killed there, the record stays
  // unfinished.
  Helper reserver({"reserve-and-hang", "100"});
  ASSERT_EQ(reserver.line(), "reserved");
  reserver.kill9();

  kt::Run r = run({"trace", "after", "", "50", "AF"});
  ASSERT_EQ(r.status, 0);
  // The later flush must not wait out a time-out on the dead writer's record.
  EXPECT_EQ(r.err.find("ZAVGFLUS"), std::string::npos) << "no wait for the dead writer: " << r.err;
  bool whole = false;
  auto recs = logRecords(&whole);
  EXPECT_TRUE(whole);
  ASSERT_EQ(recs.size(), 50u) << "the record the dead writer never finished is not written";
  for (const Bytes& rec : recs) EXPECT_EQ(u16(rec, 2), 0x1002);
  EXPECT_EQ(dataByModule(recs)["AF"].size(), 50u);
}

TEST_F(TraceBuffer, FlusherKilledMidAppendLeavesWholeRecords) {
  Helper holder({"hold", "holder", ""});
  ASSERT_EQ(holder.line(), "ready");
  // 5 records reach the log before the appender starts.
  ASSERT_EQ(run({"trace", "before", "", "5", "BE"}).status, 0);
  Helper appender({"append-part-and-hang"});
  // The appender prints appending once part of its append is written, then hangs until killed.
  ASSERT_EQ(appender.line(), "appending");
  appender.kill9();

  ASSERT_EQ(run({"trace", "after", "", "50", "AF"}).status, 0);
  bool whole = false;
  auto recs = logRecords(&whole);
  EXPECT_TRUE(whole) << "the part of the interrupted append is cut off";
  auto seen = dataByModule(recs);
  EXPECT_EQ(seen["BE"].size(), 5u);
  EXPECT_EQ(seen["AF"].size(), 50u);
  EXPECT_EQ(recs.size(), 55u);
}

TEST_F(TraceBuffer, WriterStuckMidCopyCostsOneTimedOutFlushOnly) {
  Helper holder({"hold", "holder", ""});
  ASSERT_EQ(holder.line(), "ready");
  Helper stuck({"reserve-and-hang", "100"});  // alive, never finishes its copy
  ASSERT_EQ(stuck.line(), "reserved");
  kt::Run first = run({"trace", "after", "", "1500", "AF"});  // fills the buffer more than once
  EXPECT_EQ(first.status, 0);
  EXPECT_NE(first.err.find("ZAVGFLUS"), std::string::npos) << "the time-out is reported";
  kt::Run second = run({"trace", "again", "", "10", "AG"});
  EXPECT_EQ(second.err.find("ZAVGFLUS"), std::string::npos) << "later flushes do not wait again";
  bool whole = false;
  auto recs = logRecords(&whole);
  EXPECT_TRUE(whole) << "the stuck record's length keeps the log walkable";
  EXPECT_EQ(recs.size(), 1500u + 10) << "the stuck record is left out, never written half filled";
  for (const Bytes& rec : recs) EXPECT_EQ(u16(rec, 2), 0x1002);
}

}  // namespace
