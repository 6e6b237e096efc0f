/*
 * Gives each product test a fresh temporary directory holding an inventory database and a start
 * log, and points the environment at them. PATH is put first to the programs in ZAV_BIN_DIR, and
 * TearDown restores PATH and removes the directory. The helpers fill the inventory through
 * kvsim::KvInventory, or through the kvinvgen program in that directory, so they need SetUp to
 * have set inventory_. starts() reads back the log those programs write and pairs each start with
 * its exit.
 */
#include "product_fixture.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "zav_record_log.h"
#include "share/zavgtrc.h"

void ProductTest::SetUp() {
  // mkdtemp replaces the Xs in place, so the template must be a writable array; the unique name
  // keeps parallel tests apart.
  char tmpl[] = "/tmp/zav-product-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  dir_ = tmpl;
  inventory_ = dir_ + "/inventory.db";
  startLog_ = dir_ + "/starts.log";
  // The directory is put before the saved PATH so its programs are found first. generateInventory
  // reads it again and relies on this check.
  const char* bin = std::getenv("ZAV_BIN_DIR");
  ASSERT_NE(bin, nullptr) << "ZAV_BIN_DIR names the stand-ins";
  const char* path = std::getenv("PATH");
  savedPath_ = path != nullptr ? path : "";
  setenv("PATH", (std::string(bin) + ":" + savedPath_).c_str(), 1);
  setenv("ZAV_KV_INVENTORY", inventory_.c_str(), 1);
  setenv("ZAV_KV_STARTLOG", startLog_.c_str(), 1);
  setenv("ZAV_RUNTIME_DIR", dir_.c_str(), 1);
  // Cleared so that a value from the calling environment does not carry into the test.
  unsetenv("ZAV_KV_IDLE_LIMIT");
  unsetenv("ZAV_KV_EXIT_WAIT");
  zavSetDiagnostics(false);
  zavClearRecords();
}

void ProductTest::TearDown() {
  setenv("PATH", savedPath_.c_str(), 1);
  std::filesystem::remove_all(dir_);
}

// The groups are added before the systems, whose groups lists refer to them by the tags 0x1a and
// 0x2b.
void ProductTest::writeSmallInventory() {
  kvsim::KvInventory inv;
  // A failed ASSERT in a void helper returns only from the helper; the calling test goes on.
  ASSERT_TRUE(inv.create(inventory_)) << inv.error();
  kvsim::GroupRow alpha;
  alpha.tag = 0x1a;
  alpha.name = "Alpha Team";
  kvsim::GroupRow beta;
  beta.tag = 0x2b;
  beta.name = "Beta";
  ASSERT_TRUE(inv.addGroup(alpha) && inv.addGroup(beta)) << inv.error();

  kvsim::SystemRow a;
  a.name = "ALPHA1";
  a.uniqueId = "U:A1";
  a.os = "WINDOWS_NT";
  a.protocols = {{0x100, "TCPIP", "10.1.0.1", true}, {0x100, "IPX", "00000001:0001", true}};
  a.groups = {0x1a, 0x2b};
  a.processes = {{1, "P1.EXE"}};
  a.monitors = {{0x10, "CPU"}, {0x2a, "Disk C"}};
  kvsim::SystemRow b;
  b.name = "BRAVO";
  b.mac = "0x0000aa";
  b.os = "VRL";
  b.protocols = {{0x101, "TCPIP", "10.1.0.2", false}};
  b.groups = {0x2b};
  kvsim::SystemRow c;
  c.name = "CHARLIE";
  c.os = "UNIX";
  c.protocols = {{0x102, "TCPIP", "10.1.0.3", true}};
  c.groups = {0x1a};
  ASSERT_TRUE(inv.addSystem(a) && inv.addSystem(b) && inv.addSystem(c)) << inv.error();
}

// Runs kvinvgen through the shell and fails the test on a nonzero exit status.
void ProductTest::generateInventory(int systems) {
  std::string cmd = std::string(std::getenv("ZAV_BIN_DIR")) + "/kvinvgen --systems " + std::to_string(systems) +
                    " --out " + inventory_;
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// Opens an existing inventory, so one must have been written or generated first.
void ProductTest::addFault(const std::string& program, const std::string& args, const std::string& kind,
                           long value) {
  kvsim::KvInventory inv;
  ASSERT_TRUE(inv.open(inventory_, true)) << inv.error();
  ASSERT_TRUE(inv.addFault(program, args, kind, value)) << inv.error();
}

void ProductTest::sql(const std::string& statement) {
  kvsim::KvInventory inv;
  ASSERT_TRUE(inv.open(inventory_, true)) << inv.error();
  ASSERT_TRUE(inv.exec(statement)) << inv.error();
}

// Each log line is tab-separated: a tag, a pid, then fields. "S\t42\tkv\t-x" adds a start with pid
// 42 and command "kv -x". A later "E\t42\t0" sets that start's exit to "0". Lines with fewer than
// three fields are skipped, and an E for an unknown pid is ignored.
std::vector<ProductStart> ProductTest::starts() const {
  std::vector<ProductStart> out;
  std::map<long, std::size_t> byPid;
  std::ifstream in(startLog_);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::stringstream ss(line);
    for (std::string part; std::getline(ss, part, '\t');) f.push_back(part);
    if (f.size() < 3) continue;
    long pid = std::stol(f[1]);
    if (f[0] == "S") {
      ProductStart s;
      s.pid = pid;
      for (std::size_t i = 2; i < f.size(); ++i) s.command += (i > 2 ? " " : "") + f[i];
      // A reused pid is mapped to its latest start, so an exit goes to that one.
      byPid[pid] = out.size();
      out.push_back(s);
    } else if (f[0] == "E" && byPid.count(pid) != 0) {
      out[byPid[pid]].exit = f[2];
    }
  }
  return out;
}

// The commands in the order they were started.
std::vector<std::string> ProductTest::commands() const {
  std::vector<std::string> out;
  for (const auto& s : starts()) out.push_back(s.command);
  return out;
}
