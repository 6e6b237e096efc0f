// kvprogram.cpp - one product command-line program (KVRSYSCL, KVPROCCL or
// KVSMONCL, chosen at build time by KV_PROGRAM).
//
// Answers exactly the command lines the agent uses, from the inventory named
// by $ZAV_KV_INVENTORY, with one indexed query per start. Arguments are
// checked strictly (hexadecimal in lower case without leading zeros, quotes,
// word order): anything else is an error on stderr and exit code 99, so every
// agent test also checks the command lines it composes.
//
// A test asks for misbehaviour through the inventory's fault table: rows
// (program, args glob, kind, value) whose glob matches the arguments joined
// by single blanks. Kinds: exit (exit code), missing (drop record N, from 1),
// cut (stop the output after N bytes), slow (N ms before each record), stall
// (keep the output open N s after writing), hold (a child keeps the output
// open N s while the program ends), crash (die by a signal after the output),
// flood (write blank lines after the output until the reader goes away).
//
// With $ZAV_KV_STARTLOG set, every start appends "S<TAB>pid<TAB>program<TAB>
// args..." and every end "E<TAB>pid<TAB>exit code" (or "crash") to that file.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kvinventory.h"
#include "platform/program_version.h"

#ifndef KV_PROGRAM
#error "KV_PROGRAM must name the program"
#endif

namespace {

const std::string kProgram = KV_PROGRAM;
constexpr int kUsageError = 99;
constexpr int kNoInventory = 98;

// ---- start log -------------------------------------------------------------

void appendLog(const std::string& line) {
  const char* path = std::getenv("ZAV_KV_STARTLOG");
  if (path == nullptr || *path == '\0') return;
  int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  // One write per line: O_APPEND keeps concurrent starts whole.
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

void logStart(const std::vector<std::string>& args) {
  std::string line = "S\t" + std::to_string(::getpid()) + "\t" + kProgram;
  for (const auto& a : args) line += "\t" + a;
  appendLog(line + "\n");
}

int finish(int code) {
  appendLog("E\t" + std::to_string(::getpid()) + "\t" + std::to_string(code) + "\n");
  return code;
}

// ---- argument checks -------------------------------------------------------

bool isHex(const std::string& s) {
  if (s.empty() || s.size() > 8 || (s.size() > 1 && s[0] == '0')) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool takePrefix(const std::string& arg, const char* prefix, std::string* rest) {
  std::size_t n = std::strlen(prefix);
  if (arg.compare(0, n, prefix) != 0) return false;
  *rest = arg.substr(n);
  return true;
}

// "/GRPTAG:1a" or "/MONID:1a": the number.
bool hexArg(const std::string& arg, const char* prefix, uint32_t* out) {
  std::string rest;
  if (!takePrefix(arg, prefix, &rest) || !isHex(rest)) return false;
  *out = static_cast<uint32_t>(std::strtoul(rest.c_str(), nullptr, 16));
  return true;
}

// A double-quoted text without inner quotes, not empty.
bool quoted(const std::string& text, std::string* out) {
  if (text.size() < 3 || text.front() != '"' || text.back() != '"') return false;
  *out = text.substr(1, text.size() - 2);
  return out->find('"') == std::string::npos;
}

// "/N:TCPIP::\"10.0.0.1\"": protocol and address.
bool nodeArg(const std::string& arg, std::string* proto, std::string* addr) {
  std::string rest;
  if (!takePrefix(arg, "/N:", &rest)) return false;
  std::size_t sep = rest.find("::");
  if (sep == 0 || sep == std::string::npos) return false;
  *proto = rest.substr(0, sep);
  for (char c : *proto) {
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return quoted(rest.substr(sep + 2), addr);
}

// ---- output ----------------------------------------------------------------

std::string q(const std::string& v) { return "\"" + v + "\""; }

void line(std::string& out, const std::string& key, const std::string& value) {
  if (!value.empty()) out += " " + key + "=" + value + "\n";
}

void words(std::string& out, const std::string& list, const char* indent) {
  std::size_t pos = 0;
  while (pos < list.size()) {
    std::size_t end = list.find(' ', pos);
    if (end == std::string::npos) end = list.size();
    if (end > pos) out += indent + list.substr(pos, end - pos) + "\n";
    pos = end + 1;
  }
}

const char* col(sqlite3_stmt* st, int i) {
  const unsigned char* t = sqlite3_column_text(st, i);
  return t != nullptr ? reinterpret_cast<const char*>(t) : "";
}

// The first failure of any query: an inventory that opens but cannot be
// read is unreadable, never an empty answer.
std::string queryError;

struct Query {
  sqlite3* db;
  sqlite3_stmt* st = nullptr;
  Query(sqlite3* d, const char* sql) : db(d) {
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) {
      st = nullptr;
      failed();
    }
  }
  void failed() {
    if (queryError.empty()) queryError = sqlite3_errmsg(db);
  }
  ~Query() { sqlite3_finalize(st); }
  Query& text(int i, const std::string& v) {
    sqlite3_bind_text(st, i, v.c_str(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Query& num(int i, int64_t v) {
    sqlite3_bind_int64(st, i, v);
    return *this;
  }
  bool row() {
    if (st == nullptr) return false;
    int rc = sqlite3_step(st);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) failed();
    return rc == SQLITE_ROW;
  }
};

std::string groupRecord(sqlite3_stmt* st) {
  std::string r = "GROUP={\n";
  line(r, "GRPTAG", kvsim::hex(static_cast<uint32_t>(sqlite3_column_int64(st, 0))));
  line(r, "GRPNAME", q(col(st, 1)));
  line(r, "COMBO", col(st, 2));
  r += " KWD={\n";
  std::string kw = col(st, 3);
  std::string quotedWords;
  for (std::size_t p = 0; p < kw.size();) {
    std::size_t e = kw.find(' ', p);
    if (e == std::string::npos) e = kw.size();
    if (e > p) quotedWords += "  " + q(kw.substr(p, e - p)) + "\n";
    p = e + 1;
  }
  r += quotedWords + " }\n OS_MASK={\n";
  words(r, col(st, 4), "  ");
  r += " }\n PROTO_MASK={\n";
  words(r, col(st, 5), "  ");
  r += " }\n";
  line(r, "AUTODISC", col(st, 6));
  line(r, "DEFONLN", col(st, 7));
  line(r, "DEFOFFLN", col(st, 8));
  line(r, "DEFPING", col(st, 9));
  return r + "}\n";
}

// Columns: id name unique_id mac os os_ver flags tag proto addr online onln offln ping grps
const char* const kSystemColumns =
    "s.id, s.name, s.unique_id, s.mac, s.os, s.os_ver, s.flags, p.tag, p.proto, p.addr, p.online, p.onln, "
    "p.offln, p.ping, (SELECT group_concat(printf('%x', m2.grp_tag), ' ') FROM member m2 WHERE m2.sys_id = s.id)";

std::string systemRecord(sqlite3_stmt* st, int first) {
  auto c = [&](int i) { return std::string(col(st, first + i)); };
  std::string r = "SYSTEM={\n";
  line(r, "UNIQUE_ID", c(2));
  line(r, "SYSTAG", kvsim::hex(static_cast<uint32_t>(sqlite3_column_int64(st, first + 7))));
  line(r, "SYSNAME", q(c(1)));
  line(r, "PROTO", c(8));
  line(r, "ADDR", q(c(9)));
  line(r, "ONLINE", sqlite3_column_int(st, first + 10) != 0 ? "TRUE" : "FALSE");
  line(r, "ONLN", c(11));
  line(r, "OFFLN", c(12));
  line(r, "PING", c(13));
  line(r, "MAC", c(3));
  line(r, "OS", c(4));
  if (!c(5).empty()) line(r, "OS_VER", q(c(5)));
  words(r, c(6), " ");
  r += " GRPLIST={\n";
  words(r, c(14), "  ");
  return r + " }\n}\n";
}

// ---- the command lines -----------------------------------------------------

struct Answer {
  std::vector<std::string> records;
  int code = 0;
};

int usage(const std::string& why) {
  std::fprintf(stderr, "%s: %s\n", kProgram.c_str(), why.c_str());
  return kUsageError;
}

int answerSysCl(sqlite3* db, const std::vector<std::string>& a, Answer& out) {
  uint32_t tag = 0;
  std::string name;
  if (a.size() != 2) return usage("expected 2 arguments, got " + std::to_string(a.size()));
  if (a[0] == "/GETGRP" && a[1] == "/ALL") {
    Query qy(db, "SELECT * FROM grp ORDER BY tag");
    while (qy.row()) out.records.push_back(groupRecord(qy.st));
    return 0;
  }
  if (a[0] == "/GETGRP" && hexArg(a[1], "/GRPTAG:", &tag)) {
    Query qy(db, "SELECT * FROM grp WHERE tag = ?");
    qy.num(1, tag);
    if (!qy.row()) return 202;
    out.records.push_back(groupRecord(qy.st));
    return 0;
  }
  if (a[0] == "/GETSYS" && hexArg(a[1], "/GRPTAG:", &tag)) {
    // The group's own row comes first so an empty group tells from an unknown one.
    Query qy(db, (std::string("SELECT g.tag, ") + kSystemColumns +
                  " FROM grp g LEFT JOIN member m ON m.grp_tag = g.tag LEFT JOIN sys s ON s.id = m.sys_id"
                  " LEFT JOIN proto p ON p.sys_id = s.id WHERE g.tag = ? ORDER BY s.id, p.seq")
                     .c_str());
    qy.num(1, tag);
    bool known = false;
    while (qy.row()) {
      known = true;
      if (sqlite3_column_type(qy.st, 1) != SQLITE_NULL && sqlite3_column_type(qy.st, 8) != SQLITE_NULL) {
        out.records.push_back(systemRecord(qy.st, 1));
      }
    }
    return known ? 0 : 202;
  }
  std::string rest;
  if (a[0] == "/GETSYS" && takePrefix(a[1], "/SYS:", &rest) && quoted(rest, &name)) {
    Query qy(db, (std::string("SELECT ") + kSystemColumns +
                  " FROM sys s JOIN proto p ON p.sys_id = s.id WHERE s.name = ? ORDER BY s.id, p.seq")
                     .c_str());
    qy.text(1, name);
    while (qy.row()) out.records.push_back(systemRecord(qy.st, 0));
    return out.records.empty() ? 201 : 0;
  }
  return usage("unexpected arguments " + a[0] + " " + a[1]);
}

// Exit 1: no such node; 4: the node is known but not reachable.
int nodeState(sqlite3_stmt* st, bool any) {
  if (!any) return 1;
  return sqlite3_column_int(st, 0) != 0 ? 0 : 4;
}

int answerProcCl(sqlite3* db, const std::vector<std::string>& a, Answer& out) {
  std::string proto, addr;
  if (a.size() != 3 || a[0] != "/LISTMON" || a[1] != "/ALL" || !nodeArg(a[2], &proto, &addr)) {
    return usage("expected /LISTMON /ALL /N:<protocol>::\"<address>\"");
  }
  Query qy(db,
           "SELECT x.online, c.tag, c.name FROM proto x LEFT JOIN proc c ON c.sys_id = x.sys_id"
           " WHERE x.proto = ? AND x.addr = ? ORDER BY c.seq");
  qy.text(1, proto).text(2, addr);
  bool any = qy.row();
  int code = nodeState(qy.st, any);
  if (code != 0) return code;
  do {
    if (sqlite3_column_type(qy.st, 1) == SQLITE_NULL) break;
    std::string r = "PROCESS={\n";
    line(r, "TAG", kvsim::hex(static_cast<uint32_t>(sqlite3_column_int64(qy.st, 1))));
    line(r, "PROCNAME", q(col(qy.st, 2)));
    out.records.push_back(r + " STATE=ACTIVE\n}\n");
  } while (qy.row());
  return 0;
}

int answerSMonCl(sqlite3* db, const std::vector<std::string>& a, Answer& out) {
  std::string proto, addr;
  uint32_t id = 0;
  if (a.size() != 3 || !nodeArg(a[2], &proto, &addr)) return usage("expected 3 arguments ending in /N:...");
  bool thresholds = a[0] == "/GETMONTHR" && a[1] == "/ALL";
  if (!thresholds && !(a[0] == "/GETMON" && hexArg(a[1], "/MONID:", &id))) {
    return usage("expected /GETMONTHR /ALL or /GETMON /MONID:<hex>");
  }
  Query qy(db, thresholds ? "SELECT x.online, m.monitor_id, m.name FROM proto x LEFT JOIN mon m ON m.sys_id = "
                            "x.sys_id WHERE x.proto = ? AND x.addr = ? ORDER BY m.monitor_id"
                          : "SELECT x.online, m.monitor_id, m.name FROM proto x LEFT JOIN mon m ON m.sys_id = "
                            "x.sys_id AND m.monitor_id = ? WHERE x.proto = ?2 AND x.addr = ?3");
  if (!thresholds) qy.num(1, id);
  qy.text(thresholds ? 1 : 2, proto).text(thresholds ? 2 : 3, addr);
  bool any = qy.row();
  int code = nodeState(qy.st, any);
  if (code != 0) return code;
  if (sqlite3_column_type(qy.st, 1) == SQLITE_NULL) return thresholds ? 0 : 3;
  do {
    std::string r = thresholds ? "MONTHR={\n" : "MONITOR={\n";
    line(r, "MONITOR_ID", kvsim::hex(static_cast<uint32_t>(sqlite3_column_int64(qy.st, 1))));
    if (thresholds) r += " THRESHOLD={\n  WARN=80\n  CRIT=95\n }\n";
    else line(r, "NAME", q(col(qy.st, 2)));
    out.records.push_back(r + "}\n");
  } while (qy.row());
  return 0;
}

// ---- faults ----------------------------------------------------------------

struct Faults {
  long exitCode = -1;
  long missing = 0;
  long cut = -1;
  long slowMs = 0;
  long stall = -1;
  long hold = -1;
  bool crash = false;
  bool flood = false;
};

Faults loadFaults(sqlite3* db, const std::string& args) {
  Faults f;
  Query qy(db, "SELECT kind, value FROM fault WHERE program = ? AND ? GLOB args");
  qy.text(1, kProgram).text(2, args);
  while (qy.row()) {
    std::string kind = col(qy.st, 0);
    long v = static_cast<long>(sqlite3_column_int64(qy.st, 1));
    if (kind == "exit") f.exitCode = v;
    else if (kind == "missing") f.missing = v;
    else if (kind == "cut") f.cut = v;
    else if (kind == "slow") f.slowMs = v;
    else if (kind == "stall") f.stall = v;
    else if (kind == "hold") f.hold = v;
    else if (kind == "crash") f.crash = true;
    else if (kind == "flood") f.flood = true;
  }
  return f;
}

bool writeAll(const std::string& s) {
  std::size_t done = 0;
  while (done < s.size()) {
    ssize_t n = ::write(STDOUT_FILENO, s.data() + done, s.size() - done);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void sleepMs(long ms) {
  if (ms > 0) ::usleep(static_cast<useconds_t>(ms) * 1000);
}

// Writes the records as the faults ask; false when the reader went away.
bool emit(const Answer& answer, const Faults& f) {
  long left = f.cut;
  for (std::size_t i = 0; i < answer.records.size(); ++i) {
    if (static_cast<long>(i) + 1 == f.missing) continue;
    sleepMs(f.slowMs);
    std::string r = answer.records[i];
    if (left >= 0 && static_cast<long>(r.size()) > left) r.resize(static_cast<std::size_t>(left));
    if (!writeAll(r)) return false;
    if (left >= 0 && (left -= static_cast<long>(r.size())) == 0) break;
  }
  return true;
}

int afterOutput(const Faults& f, int code) {
  if (f.flood) {
    // Never stops writing (blank lines, so the records before stay whole).
    const std::string blanks(4096, '\n');
    while (writeAll(blanks)) {
    }
  }
  if (f.hold >= 0) {
    // A descendant keeps the output open after this program has ended.
    if (::fork() == 0) {
      ::sleep(static_cast<unsigned>(f.hold > 0 ? f.hold : 3600));
      ::_exit(0);
    }
  }
  if (f.stall >= 0) ::sleep(static_cast<unsigned>(f.stall > 0 ? f.stall : 3600));
  if (f.crash) {
    appendLog("E\t" + std::to_string(::getpid()) + "\tcrash\n");
    rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
    ::signal(SIGSEGV, SIG_DFL);
    ::raise(SIGSEGV);
  }
  return finish(f.exitCode >= 0 ? static_cast<int>(f.exitCode) : code);
}

void help() {
  std::printf(
      "usage: %s ARGUMENTS...\n"
      "Product command-line stand-in; reads the inventory named by ZAV_KV_INVENTORY.\n"
      "  KVRSYSCL /GETGRP /ALL | /GETGRP /GRPTAG:<hex> | /GETSYS /GRPTAG:<hex> | /GETSYS /SYS:\"<name>\"\n"
      "  KVPROCCL /LISTMON /ALL /N:<protocol>::\"<address>\"\n"
      "  KVSMONCL /GETMONTHR /ALL /N:<protocol>::\"<address>\" | /GETMON /MONID:<hex> /N:<protocol>::\"<address>\"\n"
      "Hexadecimal numbers are lower case without leading zeros. Exit codes: 0 success; KVRSYSCL 201 no system of\n"
      "that name, 202 no such group; KVPROCCL/KVSMONCL 1 no such node, 4 node not reachable, KVSMONCL 3 no such\n"
      "monitor; 98 no inventory or an unreadable one; 99 bad arguments.\n"
      "Faults (table fault of the inventory: program, args glob, kind, value): exit, missing, cut, slow, stall,\n"
      "hold, crash, flood. ZAV_KV_STARTLOG names a file that records every start and end.\n",
      kProgram.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (zav::platform::answerVersion(kProgram.c_str(), argc, argv)) return 0;
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    help();
    return 0;
  }
  ::signal(SIGPIPE, SIG_IGN);
  logStart(args);
  const char* path = std::getenv("ZAV_KV_INVENTORY");
  if (path == nullptr || *path == '\0') {
    std::fprintf(stderr, "%s: ZAV_KV_INVENTORY is not set\n", kProgram.c_str());
    return finish(kNoInventory);
  }
  kvsim::KvInventory inv;
  if (!inv.open(path, false)) {
    std::fprintf(stderr, "%s: %s\n", kProgram.c_str(), inv.error().c_str());
    return finish(kNoInventory);
  }
  Answer answer;
  int code;
  if (kProgram == "KVRSYSCL") code = answerSysCl(inv.db(), args, answer);
  else if (kProgram == "KVPROCCL") code = answerProcCl(inv.db(), args, answer);
  else code = answerSMonCl(inv.db(), args, answer);
  if (code == kUsageError) return finish(code);
  std::string joined;
  for (const auto& a : args) joined += (joined.empty() ? "" : " ") + a;
  Faults faults = loadFaults(inv.db(), joined);
  if (!queryError.empty()) {
    std::fprintf(stderr, "%s: cannot read inventory %s: %s\n", kProgram.c_str(), path, queryError.c_str());
    return finish(kNoInventory);
  }
  if (!emit(answer, faults)) return finish(code);
  return afterOutput(faults, code);
}
