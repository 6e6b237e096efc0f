// zavglog against logs the kernel itself wrote: every field of the three
// record kinds on a line and in JSON, the filters, damaged records reported
// with their offsets while the walk goes on, following across a rotation,
// and the live trace buffer of a running program.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "trace/log/log_output.h"
#include "trace_event_rules.h"
#include "trace/log/log_record.h"
#include "trace/kernel/zavgras.h"

namespace fs = std::filesystem;
using zav::logread::RecordKind;
using zav::logread::RecordWalker;

namespace {

struct Outcome {
  int status = -1;
  std::string out, err;
};

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void spit(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << bytes;
}

class LogRead : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zavlog-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    rt_ = tmpl;
    setenv("ZAV_RUNTIME_DIR", rt_.c_str(), 1);
    unsetenv("ZAV_LOG_DIR");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(rt_, ec);
  }
  std::string log(const std::string& name) const { return rt_ + "/log/" + name; }

  // In a child process of its own (the kernel keeps one block per process):
  // registers, writes an entry and an exit trace record, an error record and
  // a view event, flushes unless `hold`, then exits or waits for `release`.
  pid_t writeRecords(bool flush, int release = -1) {
    pid_t pid = fork();
    if (pid == 0) {
      ZRAS_VALUES_HANDLE handle = nullptr;
      ZAVGINITTRACE("logread_app", "-TRACE_LEVEL_4 -ENTRY_TRACE", &handle);
      const int32_t number = 2220;
      ZAVGTRACE("ZAV_AGeNT::process", 120, ZRAS_DP_ENTRY, 1, 2, "HEARTBEAT DOM1", 14u, &number, 4u);
      ZAVGTRACE("ZAV_AGeNT::process", 130, ZRAS_DP_EXIT, 1, 0);
      const char binary[3] = {'\x01', '\x02', '\xff'};
      ZAVGLOGERROR("ZAV_KVAGeNT::buildTopo", 2, 2008, 77, 1, 1, binary, 3u);
      ZAVGEVENTVIEWS(EVENT_SV_VIEW_OPEN, "VIEWMOD", 5, 6, "main window");
      if (flush) ZAVGFLUSHTRACE();
      if (release >= 0) {
        char c;
        (void)!write(1, "r", 0);
        (void)!read(release, &c, 1);
      }
      _exit(0);
    }
    return pid;
  }
  void writeAndWait() {
    const pid_t pid = writeRecords(true);
    int st = 0;
    waitpid(pid, &st, 0);
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    writerPid_ = pid;
  }

  Outcome zavglog(const std::string& args) {
    const std::string bin = std::string(std::getenv("ZAV_BIN_DIR")) + "/zavglog";
    const std::string errFile = rt_ + "/zavglog.err";
    Outcome o;
    // A run that hangs is killed, and fails the test, instead of holding it.
    FILE* p = popen(("timeout -s KILL 60 '" + bin + "' " + args + " 2>'" + errFile + "'").c_str(), "r");
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) o.out.append(buf, n);
    const int st = pclose(p);
    o.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    o.err = slurp(errFile);
    return o;
  }

  std::string rt_;
  pid_t writerPid_ = 0;
};

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0, end;
  while ((end = text.find('\n', start)) != std::string::npos) {
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

TEST_F(LogRead, EveryKindOfRecordOnOneLineAndAsJson) {
  writeAndWait();
  const Outcome o = zavglog("");
  ASSERT_EQ(o.status, 0) << o.err;
  const auto l = lines(o.out);
  ASSERT_EQ(l.size(), 4u) << o.out;
  const std::string who = " " + std::to_string(writerPid_) + "/";
  // The error log is older than the flush, so it comes first within one second
  // only by the merge; look each kind up instead of relying on the order.
  auto find = [&](const std::string& part) {
    for (const auto& line : l) if (line.find(part) != std::string::npos) return line;
    return std::string();
  };
  const std::string entry = find(" trace ZAV_AGeNT::process dp 120 entry");
  EXPECT_NE(entry.find(who), std::string::npos) << entry;
  EXPECT_NE(entry.find("\"HEARTBEAT DOM1\" ac080000(=2220)"), std::string::npos) << entry;
  EXPECT_NE(find(" trace ZAV_AGeNT::process dp 130 exit"), "") << o.out;
  EXPECT_NE(find(" error ZAV_KVAGeNT::buildTopo dp 77 code 2/2008 0102ff"), "") << o.out;
  EXPECT_NE(find(" event VIEWMOD id 0x2005 view type 1 xref 5 id 6 main window"), "") << o.out;
  // Lines begin with the record's local date and time.
  EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(entry[0])) && entry[4] == '-' && entry[13] == ':') << entry;

  const Outcome j = zavglog("--json --kind error,trace");
  ASSERT_EQ(j.status, 0) << j.err;
  const auto jl = lines(j.out);
  ASSERT_EQ(jl.size(), 3u) << j.out;
  for (const auto& line : jl) EXPECT_TRUE(line.front() == '{' && line.back() == '}') << line;
  EXPECT_NE(j.out.find("\"kind\":\"error\""), std::string::npos);
  EXPECT_NE(j.out.find("\"major\":2,\"minor\":2008"), std::string::npos);
  EXPECT_NE(j.out.find("{\"address\":"), std::string::npos);
  EXPECT_NE(j.out.find("\"text\":\"HEARTBEAT DOM1\""), std::string::npos);
  EXPECT_NE(j.out.find("\"hex\":\"0102ff\""), std::string::npos);
  EXPECT_NE(j.out.find("\"level\":\"entry\""), std::string::npos);
  // The error record whole. Its time and application are other tests'
  // business, and the item's address is where the writer kept the bytes.
  std::string error;
  for (const auto& line : jl) {
    if (line.find("\"kind\":\"error\"") != std::string::npos) error = line;
  }
  const std::pair<const char*, const char*> masks[] = {{"\"time\":\"[^\"]*\"", "\"time\":T"},
                                                       {"\"application\":(null|\"[^\"]*\")", "\"application\":A"},
                                                       {"\"address\":[0-9]+", "\"address\":X"}};
  for (const auto& [pattern, mask] : masks) error = std::regex_replace(error, std::regex(pattern), mask);
  EXPECT_EQ(error, "{\"file\":\"" + log("ZAVERROR.LOG") + "\",\"offset\":0,\"kind\":\"error\",\"time\":T,\"pid\":" +
                       std::to_string(writerPid_) + ",\"tid\":" + std::to_string(writerPid_) +
                       ",\"application\":A,\"module\":\"ZAV_KVAGeNT::buildTopo\",\"detect_point\":77,\"major\":2,"
                       "\"minor\":2008,\"items\":[{\"address\":X,\"hex\":\"0102ff\"}]}");
}

// Gives the records of a log (one after another, each led by its length)
// the date 2021-06-01 and, in turn, the times `seconds` past 10:00 (every
// kind keeps its date at byte 8 and its time at byte 12).
void retime(const std::string& path, const std::vector<int>& seconds) {
  std::string bytes = slurp(path);
  size_t at = 0;
  for (int second : seconds) {
    ASSERT_LE(at + 16, bytes.size()) << path;
    const unsigned char stamp[8] = {1, 6, 2021 & 0xff, 2021 >> 8, 10, 0, static_cast<unsigned char>(second), 0};
    for (size_t i = 0; i < sizeof stamp; ++i) bytes[at + 8 + i] = static_cast<char>(stamp[i]);
    at += static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8;
  }
  spit(path, bytes);
}

// A line with its application column (after date, time and pid/tid)
// replaced by "*": what is known of a program that has ended is not what
// these tests are about.
std::string withoutApp(const std::string& line) {
  size_t start = 0;
  for (int column = 0; column < 3 && start != std::string::npos; ++column) start = line.find(' ', start + 1);
  const size_t end = start == std::string::npos ? start : line.find(' ', start + 1);
  if (end == std::string::npos) return line;
  return line.substr(0, start + 1) + "*" + line.substr(end);
}

TEST_F(LogRead, RecordsOfBothLogsAreMergedByTime) {
  writeAndWait();
  const std::string who = std::to_string(writerPid_) + "/" + std::to_string(writerPid_) + " * ";
  const std::string entry = who + "trace ZAV_AGeNT::process dp 120 entry \"HEARTBEAT DOM1\" ac080000(=2220)";
  const std::string exit = who + "trace ZAV_AGeNT::process dp 130 exit";
  const std::string event = who + "event VIEWMOD id 0x2005 view type 1 xref 5 id 6 main window";
  const std::string error = who + "error ZAV_KVAGeNT::buildTopo dp 77 code 2/2008 0102ff";
  auto at = [](int second) { return "2021-06-01 10:00:0" + std::to_string(second) + ".00 "; };
  struct Row {
    int errorSecond;  // the trace log's records are at seconds 2, 4 and 6
    std::vector<std::string> order;
    const char* why;
  } rows[] = {
      {1, {at(1) + error, at(2) + entry, at(4) + exit, at(6) + event}, "the error log's record first"},
      {3, {at(2) + entry, at(3) + error, at(4) + exit, at(6) + event}, "between two trace records"},
      {7, {at(2) + entry, at(4) + exit, at(6) + event, at(7) + error}, "last"},
  };
  for (const Row& row : rows) {
    retime(log("ZAVTRACE.LOG"), {2, 4, 6});
    retime(log("ZAVERROR.LOG"), {row.errorSecond});
    const Outcome o = zavglog("");
    ASSERT_EQ(o.status, 0) << o.err;
    std::vector<std::string> got;
    for (const std::string& line : lines(o.out)) got.push_back(withoutApp(line));
    EXPECT_EQ(got, row.order) << row.why;
  }
}

TEST_F(LogRead, JsonTimesCarryTheirTimeZone) {
  setenv("TZ", "XYZ-5:30", 1);  // 5 h 30 east of UTC, no summer time
  tzset();
  writeAndWait();
  const Outcome j = zavglog("--json --kind=trace");
  unsetenv("TZ");
  tzset();
  ASSERT_EQ(j.status, 0) << j.err;
  for (const auto& line : lines(j.out)) {
    const size_t at = line.find("\"time\":\"");
    ASSERT_NE(at, std::string::npos) << line;
    const std::string time = line.substr(at + 8, 29);
    EXPECT_EQ('T', time[10]) << time;
    EXPECT_EQ("+05:30\"", time.substr(22)) << time;
  }
}

TEST_F(LogRead, TraceEventDocumentOpensInATimelineViewer) {
  writeAndWait();
  const Outcome t = zavglog("--format=trace-event");
  ASSERT_EQ(t.status, 0) << t.err;
  EXPECT_EQ("", zavtest::traceEventProblems(t.out)) << t.out;
  const auto events = nlohmann::json::parse(t.out)["traceEvents"];
  // The entry and the exit are one slice of one thread. Records of the same
  // hundredth of a second from the error log may come between them (instant
  // events inside the slice): times are kept in hundredths.
  std::string seen, slices;
  for (const auto& e : events) {
    const std::string ph = e["ph"].get<std::string>();
    seen += ph + ":" + e.value("cat", "") + " ";
    if (ph == "B" || ph == "E") {
      slices += ph + ":" + e.value("name", "") + "@" + std::to_string(e.value("tid", 0LL)) + " ";
    }
  }
  const std::string tid = std::to_string(static_cast<long long>(writerPid_));
  EXPECT_EQ(slices, "B:ZAV_AGeNT::process@" + tid + " E:ZAV_AGeNT::process@" + tid + " ")
      << "entry and exit as one slice: " << seen;
  EXPECT_NE(seen.find("i:error"), std::string::npos) << seen;
  EXPECT_NE(seen.find("i:event"), std::string::npos) << seen;
  EXPECT_EQ(1, zavglog("--format=trace-event --follow").status) << "a whole document cannot be followed";
}

TEST_F(LogRead, FiltersByProcessKindAndTime) {
  writeAndWait();
  const pid_t first = writerPid_;
  writeAndWait();
  // Move the first record of the trace log back to 2020 (its year field).
  std::string trace = slurp(log("ZAVTRACE.LOG"));
  trace[8 + 2] = static_cast<char>(2020 & 0xff);
  trace[8 + 3] = static_cast<char>(2020 >> 8);
  spit(log("ZAVTRACE.LOG"), trace);

  // What every line a filter lets through must carry.
  const std::string byFirst = " " + std::to_string(first) + "/";
  const std::string bySecond = " " + std::to_string(writerPid_) + "/";
  auto has = [](const std::string& part) {
    return [part](const std::string& line) { return line.find(part) != std::string::npos; };
  };
  auto kindIs = [](std::initializer_list<const char*> kinds) {
    std::vector<std::string> wanted(kinds.begin(), kinds.end());
    return [wanted](const std::string& line) {
      for (const std::string& k : wanted) {
        if (line.find(" " + k + " ") != std::string::npos) return true;
      }
      return false;
    };
  };
  auto yearIs = [](const char* year) { return [year](const std::string& line) { return line.rfind(year, 0) == 0; }; };
  struct Row {
    std::string args;
    size_t lines;
    std::function<bool(const std::string&)> carries;
    const char* why;
  } rows[] = {
      {"", 8, [](const std::string&) { return true; }, "two writers, four records each"},
      {"--pid " + std::to_string(first), 4, has(byFirst), "one process"},
      {"-p " + std::to_string(first) + " -p " + std::to_string(writerPid_), 8,
       [&](const std::string& l) { return has(byFirst)(l) || has(bySecond)(l); }, "pids add up"},
      {"--kind error", 2, kindIs({"error"}), "error records only, from the error log"},
      {"--kind trace,event", 6, kindIs({"trace", "event"}), "both kinds of the trace log"},
      {"--until 2020-12-31", 1, yearIs("2020-"), "only the record moved to 2020"},
      {"--since 2021-01-01", 7, [&](const std::string& l) { return !yearIs("2020-")(l); }, "all but that one"},
      {"--since 2020-01-01 --until 2020-01-01", 0, [](const std::string&) { return false; }, "a day with nothing"},
      {"--app no-such-program", 0, [](const std::string&) { return false; }, "no writer was that program"},
      {"--since=-1d", 7, [&](const std::string& l) { return !yearIs("2020-")(l); }, "relative: all but the record of 2020"},
      {"--since today --until now", 7, [&](const std::string& l) { return !yearIs("2020-")(l); }, "today up to now"},
      {"--until=yesterday", 1, yearIs("2020-"), "up to the end of yesterday: the record of 2020"},
  };
  for (const Row& row : rows) {
    const Outcome o = zavglog(row.args);
    EXPECT_EQ(o.status, 0) << row.args << ": " << o.err;
    EXPECT_EQ(lines(o.out).size(), row.lines) << row.args << " (" << row.why << ")\n" << o.out;
    for (const std::string& line : lines(o.out)) EXPECT_TRUE(row.carries(line)) << row.args << ": " << line;
  }
  for (const char* bad : {"--since tomorrow", "--since -10y", "--kind warning", "--pid x", "--bogus", "--until",
                          "--format=xml"}) {
    const Outcome o = zavglog(bad);
    EXPECT_EQ(o.status, 1) << bad;
    EXPECT_NE(o.err.find("zavglog: "), std::string::npos) << bad;
  }
}

TEST_F(LogRead, DamagedRecordsAreReportedWithTheirOffsetAndTheWalkGoesOn) {
  writeAndWait();
  const std::string good = slurp(log("ZAVTRACE.LOG"));
  // Records: entry, exit, view event; their offsets follow their lengths.
  const size_t first = static_cast<uint8_t>(good[0]) | static_cast<uint8_t>(good[1]) << 8;
  const size_t second = static_cast<uint8_t>(good[first]) | static_cast<uint8_t>(good[first + 1]) << 8;
  const std::string path = rt_ + "/damaged.LOG";
  struct Row {
    std::string bytes;
    size_t shown;
    size_t offset;
    const char* why;
  } rows[] = {
      {good.substr(0, first) + std::string(13, '\x5a') + good.substr(first), 3, first,
       "garbage between records: the walk finds the next record"},
      {good.substr(0, first) + good.substr(first, 4) + std::string(second - 4, '\0') + good.substr(first + second), 2,
       first, "a record whose writer never filled it in: skipped by its own length"},
      {good.substr(0, good.size() - 5), 2, first + second, "the file ends inside the last record"},
      {std::string("\x02\x00\x02\x10", 4) + good, 3, 0, "a length too small to be a record"},
  };
  for (const Row& row : rows) {
    spit(path, row.bytes);
    const Outcome o = zavglog("'" + path + "'");
    EXPECT_EQ(o.status, 2) << row.why;
    EXPECT_EQ(lines(o.out).size(), row.shown) << row.why << "\n" << o.out;
    EXPECT_NE(o.err.find("damaged record at offset " + std::to_string(row.offset) + " "), std::string::npos)
        << row.why << "\n" << o.err;
  }
}

TEST_F(LogRead, WalkerResumesWhereAGrowingFileEnded) {
  writeAndWait();
  const std::string good = slurp(log("ZAVTRACE.LOG"));
  const std::string head = good.substr(0, good.size() - 3);
  RecordWalker partial(head, 0, false);
  int whole = 0;
  while (auto r = partial.next()) {
    EXPECT_NE(r->kind, RecordKind::Damaged);
    ++whole;
  }
  EXPECT_EQ(whole, 2);  // the third is not all there yet and is not called damaged
  const std::string tail = good.substr(partial.consumed());  // the walker only views its bytes
  RecordWalker rest(tail, partial.consumed(), true);
  auto third = rest.next();
  ASSERT_TRUE(third.has_value());
  EXPECT_EQ(third->kind, RecordKind::Event) << third->damage;
  EXPECT_EQ(third->offset, partial.consumed());
}

TEST_F(LogRead, FifosAndDevicesInPlaceOfLogsAreRefusedAtOnce) {
  writeAndWait();
  // A FIFO planted at a log's name in the log directory.
  ASSERT_EQ(mkfifo(log("ZAVERROR.BAK").c_str(), 0600), 0);
  Outcome o = zavglog("");
  EXPECT_EQ(o.status, 1) << o.err;
  EXPECT_NE(o.err.find(log("ZAVERROR.BAK") + ": not a regular file"), std::string::npos) << o.err;
  EXPECT_EQ(lines(o.out).size(), 4u) << "the real logs are still shown";
  o = zavglog("/dev/zero");
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("/dev/zero: not a regular file"), std::string::npos) << o.err;
}

// Waits (at most 20 s) until process `pid` has read the file at `path` up to
// `size` bytes: the position of its descriptor of that file.
bool readUpTo(pid_t pid, const std::string& path, uint64_t size) {
  const std::string proc = "/proc/" + std::to_string(pid);
  const fs::path file = fs::canonical(path);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator(proc + "/fd", ec)) {
      std::error_code unreadable;
      if (fs::read_symlink(fd.path(), unreadable) != file) continue;
      std::ifstream info(proc + "/fdinfo/" + fd.path().filename().string());
      std::string key;
      uint64_t pos = 0;
      if (info >> key >> pos && key == "pos:" && pos >= size) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST_F(LogRead, FollowReadsOnAcrossARotation) {
  writeAndWait();
  const std::string records = slurp(log("ZAVTRACE.LOG"));
  const std::string path = rt_ + "/F.LOG";
  spit(path, records);
  const std::string bin = std::string(std::getenv("ZAV_BIN_DIR")) + "/zavglog";
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    execl(bin.c_str(), "zavglog", "--follow", path.c_str(), nullptr);
    _exit(127);
  }
  close(out[1]);
  fcntl(out[0], F_SETFL, O_NONBLOCK);
  std::string seen;
  auto waitForLines = [&](size_t count) {
    for (int i = 0; i < 100 && lines(seen).size() < count; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      char buf[4096];
      ssize_t n;
      while ((n = read(out[0], buf, sizeof buf)) > 0) seen.append(buf, static_cast<size_t>(n));
    }
    return lines(seen).size();
  };
  EXPECT_EQ(waitForLines(3), 3u);
  // More records arrive, the first half of one and then the rest; then the
  // file is rotated to .BAK after a last record, and a new one begins.
  std::ofstream(path, std::ios::app | std::ios::binary) << records.substr(0, 10);
  EXPECT_TRUE(readUpTo(pid, path, records.size() + 10)) << "the follower read the first half";
  EXPECT_EQ(waitForLines(3), 3u) << "half a record is not shown";
  std::ofstream(path, std::ios::app | std::ios::binary) << records.substr(10);
  EXPECT_EQ(waitForLines(6), 6u);
  std::ofstream(path, std::ios::app | std::ios::binary) << records;
  fs::rename(path, rt_ + "/F.BAK");
  spit(path, records);
  EXPECT_EQ(waitForLines(12), 12u) << seen;
  kill(pid, SIGTERM);
  int st = 0;
  waitpid(pid, &st, 0);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  close(out[0]);
}

TEST_F(LogRead, LiveBufferShowsWhatARunningProgramHasNotFlushed) {
  int gate[2];
  ASSERT_EQ(pipe(gate), 0);
  const pid_t pid = writeRecords(false, gate[0]);
  // The records are in the buffer once the child has written them; wait for
  // them rather than for a signal from the child.
  Outcome o;
  for (int i = 0; i < 100; ++i) {
    o = zavglog("--live --kind trace,event");
    if (lines(o.out).size() >= 3) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(lines(o.out).size(), 3u) << o.out << o.err;
  EXPECT_FALSE(fs::exists(log("ZAVTRACE.LOG")));  // nothing flushed yet
  // The writer still runs, so its application (program name) is known.
  const std::string comm = [&] {
    std::string name;
    std::ifstream f("/proc/" + std::to_string(pid) + "/comm");
    std::getline(f, name);
    return name;
  }();
  const Outcome byApp = zavglog("--live --kind trace --app '" + comm + "'");
  EXPECT_EQ(lines(byApp.out).size(), 2u) << byApp.out << byApp.err;
  (void)!write(gate[1], "x", 1);
  int st = 0;
  waitpid(pid, &st, 0);
  close(gate[0]);
  close(gate[1]);
}

}  // namespace
