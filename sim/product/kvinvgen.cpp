// kvinvgen - writes a deterministic product inventory for tests, the demo and
// benchmarks, and dumps an inventory in readable form.
//
// The same --systems and --seed always give the same file content. About one
// group per ten systems; every system is in one group, every fifth in a
// second; a third of the systems carry a unique id, a third only a MAC
// address, the rest are known by their address; every fourth system is also
// reachable over IPX; some are offline; each has 0 to 2 processes and 0 to 3
// monitors.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kvinventory.h"
#include "platform/gnu_options.h"

namespace {

// splitmix64: small, fast, the same everywhere.
struct Random {
  // Seed and running state: each next() first adds a fixed odd constant to it, so the same
  // starting value always yields the same sequence.
  uint64_t state;
  // Advances the state, then scrambles the new value with xor-shifts and two multiplications; the
  // output depends only on the state.
  uint64_t next() {
    uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // Reduces next() modulo n, giving 0 to n-1; n must not be zero.
  uint32_t below(uint32_t n) { return static_cast<uint32_t>(next() % n); }
};

// Picked by i % 6 in makeSystem, so system index 7 gets "VRL".
const char* const kOs[] = {"WINDOWS_NT", "VRL", "WINDOWS_95", "UNIX", "NETWARE", "WINDOWS"};
const char* const kMonitors[] = {"CPU Utilization", "Disk Space C", "Memory Free", "Service Spooler"};

// Maps a group index to its tag: g=0 gives 0x100 and g=3 gives 0x115. Both generate and makeSystem
// use it, so group rows and memberships agree.
uint32_t groupTag(uint32_t g) { return 0x100 + g * 7; }

void usage(FILE* out) {
  std::fprintf(out,
               "usage: kvinvgen --systems=N [--seed=S] --out=FILE [--replace]\n"
               "                                                    write an inventory of N systems\n"
               "       kvinvgen --dump=FILE                         print an inventory\n"
               "Options: -n, --systems; -s, --seed; -o, --out; --replace; --dump; -h, --help; -V, --version\n"
               "(a value as --name=VALUE or --name VALUE).\n"
               "N from 1 to 100000 (10 to 10000 are the usual sizes); the same N and S give the same file.\n"
               "An existing inventory at FILE is replaced; any other file only with --replace.\n"
               "The stand-ins KVRSYSCL, KVPROCCL and KVSMONCL read the file named by ZAV_KV_INVENTORY.\n");
}

// Formats one or two unsigned values into a 64-byte buffer, which truncates longer results; a
// format that uses only one value ignores b.
std::string fmt(const char* f, unsigned a, unsigned b = 0) {
  char buf[64];
  std::snprintf(buf, sizeof buf, f, a, b);
  return buf;
}

// Derives every field from the index i except the ping, which takes one draw from rnd; systems
// must therefore be built in index order for a seed to reproduce its pings.
kvsim::SystemRow makeSystem(uint32_t i, uint32_t groups, Random& rnd) {
  kvsim::SystemRow s;
  s.id = i + 1;
  s.name = fmt("WS%05u", i + 1);
  // One index in three has a unique id; i=3 gives "U:5A000003" followed by "0003". Indices with i
  // % 3 == 1 get only a MAC, and indices with i % 3 == 2 get neither.
  if (i % 3 == 0) s.uniqueId = fmt("U:%08X%04X", 0x5A000000u + i, i % 0x10000);
  if (i % 3 != 2) s.mac = fmt("0x00a0c9%06x", i);
  s.os = kOs[i % 6];
  s.osVer = fmt("%u.%u", 3 + i % 3, i % 10);
  // Joins up to three words; i=0 gives "SERVER MANGER", while an odd multiple of 7 starts with a
  // blank, e.g. i=7 gives " MANGER".
  s.flags = std::string(i % 2 == 0 ? "SERVER" : "") + (i % 7 == 0 ? " MANGER" : "") + (i % 3 == 1 ? " WAKEONLAN" : "");
  kvsim::ProtocolRow tcp;
  tcp.tag = 0x1000 + i;
  tcp.proto = "TCPIP";
  tcp.addr = fmt("10.%u.%u.", (i >> 16) & 0xff, (i >> 8) & 0xff) + std::to_string((i & 0xff));
  // Offline when i % 17 == 5, e.g. i=5 or i=22.
  tcp.online = i % 17 != 5;
  tcp.ping = std::to_string(30 + rnd.below(30));
  s.protocols.push_back(tcp);
  // IPX needs both i % 4 == 0 and a MAC, so i=8 (i % 3 == 2, no MAC) stays TCP/IP only. The copy
  // keeps the TCP/IP tag and ping.
  if (i % 4 == 0 && !s.mac.empty()) {  // one identity over both protocols
    kvsim::ProtocolRow ipx = tcp;
    ipx.proto = "IPX";
    ipx.addr = fmt("00000001:00a0c9%06x", i);
    ipx.online = true;
    s.protocols.push_back(ipx);
  }
  s.groups.push_back(groupTag(i % groups));
  // A second group only for i % 5 == 0 and only when it differs from the first. With 10 groups,
  // i=5 joins groups 5 and 1; with 2 groups, 5k % 2 equals k % 2, so no system gets a second
  // group.
  uint32_t second = (i / 5) % groups;
  if (i % 5 == 0 && second != i % groups) s.groups.push_back(groupTag(second));
  // i % 3 processes with tags from 1; i=5 gets TASK6_0 and TASK6_1.
  for (uint32_t p = 0; p < i % 3; ++p) s.processes.emplace_back(p + 1, fmt("C:\\PROG\\TASK%u_%u.EXE", i + 1, p));
  // (i + 1) % 4 monitors with ids 0x2000, 0x2011 and 0x2022.
  for (uint32_t m = 0; m < (i + 1) % 4; ++m) s.monitors.emplace_back(0x2000 + m * 0x11, kMonitors[m]);
  return s;
}

// Writes everything inside one BEGIN/COMMIT: all groups first, then the systems that name their
// tags. Any failure prints the inventory's error and returns 1 without COMMIT.
int generate(uint32_t systems, uint64_t seed, const std::string& out) {
  kvsim::KvInventory inv;
  if (!inv.create(out) || !inv.exec("BEGIN")) {
    std::fprintf(stderr, "kvinvgen: %s\n", inv.error().c_str());
    return 1;
  }
  Random rnd{seed};
  // At least two groups, otherwise one per ten systems: 25 systems give 2 groups, 100 give 10.
  uint32_t groups = systems / 10 > 2 ? systems / 10 : 2;
  for (uint32_t g = 0; g < groups; ++g) {
    kvsim::GroupRow row;
    row.tag = groupTag(g);
    row.name = fmt("Group %03u", g + 1);
    row.combo = g % 3 == 0 ? "ALL" : g % 3 == 1 ? "ANY" : "ONE";
    row.keywords = g % 2 == 0 ? "site north" : "lab";
    row.osMask = "WINDOWS_NT VRL";
    row.protoMask = "TCPIP IPX";
    if (!inv.addGroup(row)) {
      std::fprintf(stderr, "kvinvgen: %s\n", inv.error().c_str());
      return 1;
    }
  }
  for (uint32_t i = 0; i < systems; ++i) {
    kvsim::SystemRow s = makeSystem(i, groups, rnd);
    if (!inv.addSystem(s)) {
      std::fprintf(stderr, "kvinvgen: %s\n", inv.error().c_str());
      return 1;
    }
  }
  if (!inv.exec("COMMIT")) {
    std::fprintf(stderr, "kvinvgen: %s\n", inv.error().c_str());
    return 1;
  }
  return 0;
}

// Prints the title, then one line per row with its columns separated by blanks and NULL shown as
// "-". Stepping stops at the first result that is not a row; only a failed prepare returns 1.
int printRows(sqlite3* db, const char* title, const char* sql) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "kvinvgen: %s\n", sqlite3_errmsg(db));
    return 1;
  }
  std::printf("%s\n", title);
  while (sqlite3_step(st) == SQLITE_ROW) {
    std::printf(" ");
    for (int c = 0; c < sqlite3_column_count(st); ++c) {
      const unsigned char* t = sqlite3_column_text(st, c);
      std::printf(" %s", t != nullptr ? reinterpret_cast<const char*>(t) : "-");
    }
    std::printf("\n");
  }
  sqlite3_finalize(st);
  return 0;
}

// Prints every section even after one fails; rc collects the failures with |= and is 1 if any
// section could not be prepared.
int dump(const std::string& path) {
  kvsim::KvInventory inv;
  if (!inv.open(path, false)) {
    std::fprintf(stderr, "kvinvgen: %s\n", inv.error().c_str());
    return 1;
  }
  sqlite3* db = inv.db();
  int rc = printRows(db, "groups (tag name combo):", "SELECT printf('%x', tag), quote(name), combo FROM grp ORDER BY tag");
  rc |= printRows(db, "systems (id name unique-id mac os version flags groups):",
                  "SELECT id, quote(name), quote(unique_id), quote(mac), os, os_ver, quote(flags),"
                  " (SELECT group_concat(printf('%x', grp_tag), ',') FROM member WHERE sys_id = id) FROM sys ORDER BY id");
  rc |= printRows(db, "protocols (system tag protocol address online):",
                  "SELECT sys_id, printf('%x', tag), proto, quote(addr), online FROM proto ORDER BY sys_id, seq");
  rc |= printRows(db, "processes (system tag name):", "SELECT sys_id, printf('%x', tag), quote(name) FROM proc ORDER BY sys_id, seq");
  rc |= printRows(db, "monitors (system id name):", "SELECT sys_id, printf('%x', monitor_id), quote(name) FROM mon ORDER BY sys_id, monitor_id");
  rc |= printRows(db, "faults (program args kind value):", "SELECT program, quote(args), kind, value FROM fault");
  return rc;
}

// A file already at `out` is replaced only when it is one of our inventories
// or the user said so: a mistyped --out must not eat a text file.
bool mayReplace(const std::string& out, bool replace) {
  // lstat does not follow links, so a symlink is not a regular file and is refused without
  // --replace; any lstat failure, such as a missing file, allows the write.
  struct stat st {};
  if (::lstat(out.c_str(), &st) != 0 || replace) return true;
  if (S_ISREG(st.st_mode) && kvsim::KvInventory::isInventory(out)) return true;
  std::fprintf(stderr, "kvinvgen: %s exists and is not an inventory; add --replace to overwrite it\n", out.c_str());
  return false;
}

}  // namespace

// Each entry gives the long name, the short letter (0 for none) and whether the option takes a
// value.
constexpr zav::platform::GnuOption kOptions[] = {
    {"systems", 'n', true}, {"seed", 's', true}, {"out", 'o', true}, {"replace", 0, false}, {"dump", 0, true},
};

int main(int argc, char** argv) {
  long systems = -1;
  uint64_t seed = 1;
  std::string out;
  bool replace = false;
  zav::platform::GnuCommandLine line;
  switch (zav::platform::parseGnuCommandLine("kvinvgen", argc, argv, kOptions, &line)) {
    case zav::platform::GnuParse::kHelp: usage(stdout); return 0;
    case zav::platform::GnuParse::kVersion: return 0;
    case zav::platform::GnuParse::kUsageError: return 2;
    case zav::platform::GnuParse::kRun: break;
  }
  if (!line.operands.empty()) {
    std::fprintf(stderr, "kvinvgen: unexpected argument '%s' (try --help)\n", line.operands.front().c_str());
    return 2;
  }
  for (const auto& given : line.options) {
    const std::string& v = given.value;
    // --dump acts as soon as it is reached, so any options after it are never read.
    if (given.is("dump")) return dump(v);
    if (given.is("systems")) {
      char* end = nullptr;
      // An empty value or trailing text sets -1, which the range check below rejects; an
      // overflowing value comes back as LONG_MAX and is rejected there too.
      systems = std::strtol(v.c_str(), &end, 10);
      if (v.empty() || *end != '\0') systems = -1;
    } else if (given.is("seed")) {
      char* end = nullptr;
      seed = std::strtoull(v.c_str(), &end, 10);
      // A leading '-' is refused because strtoull accepts negative numbers and wraps them into
      // large values.
      if (v.empty() || *end != '\0' || v[0] == '-') {
        std::fprintf(stderr, "kvinvgen: --seed takes a number, not '%s' (try --help)\n", v.c_str());
        return 2;
      }
    } else if (given.is("out")) {
      out = v;
    } else if (given.is("replace")) {
      replace = true;
    }
  }
  if (systems < 1 || systems > 100000 || out.empty()) {
    std::fprintf(stderr, "kvinvgen: --systems N (1 to 100000) and --out FILE are required\n");
    usage(stderr);
    return 2;
  }
  if (!mayReplace(out, replace)) return 1;
  // The range check above keeps the value within uint32_t.
  return generate(static_cast<uint32_t>(systems), seed, out);
}
