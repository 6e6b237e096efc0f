// The inventory against the product stand-ins: the exact command lines in
// their order, exit-code meanings, and programs that hang, crash or lie.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "product_fixture.h"
#include "zav_record_log.h"
#include "share/zavgxcep.h"
#include "kvagent/zavhtmgr.h"

namespace {

using Manager = ZAV_KorvalentManager;

// Copies the list's elements, from getFirst and then getNext until null, into a vector as T*. The
// list must hold only T objects.
template <class T>
std::vector<T*> all(ZAV_DoubleLinkedList& list) {
  std::vector<T*> out;
  for (void* p = list.getFirst(); p != nullptr; p = list.getNext()) out.push_back(static_cast<T*>(p));
  return out;
}

// Names come back in list order, so comparisons with a vector also check the order.
std::vector<std::string> names(ZAV_DoubleLinkedList& systems) {
  std::vector<std::string> out;
  for (auto* s : all<ZAV_KVSystem>(systems)) out.emplace_back(s->name);
  return out;
}

// Linear search by exact name; returns nullptr when no system matches.
ZAV_KVSystem* byName(Manager& m, const char* name) {
  for (auto* s : all<ZAV_KVSystem>(m.systems)) {
    if (std::string(s->name) == name) return s;
  }
  return nullptr;
}

// Pins both the order and the exact text, quotes included: the group listing, one system listing
// per group tag, then for each queried system its process list, its threshold list and one GETMON
// per monitor id found.
const std::vector<std::string> kFullDiscovery = {
    "KVRSYSCL /GETGRP /ALL",
    "KVRSYSCL /GETSYS /GRPTAG:1a",
    "KVRSYSCL /GETSYS /GRPTAG:2b",
    "KVPROCCL /LISTMON /ALL /N:TCPIP::\"10.1.0.1\"",
    "KVSMONCL /GETMONTHR /ALL /N:TCPIP::\"10.1.0.1\"",
    "KVSMONCL /GETMON /MONID:10 /N:TCPIP::\"10.1.0.1\"",
    "KVSMONCL /GETMON /MONID:2a /N:TCPIP::\"10.1.0.1\"",
    "KVPROCCL /LISTMON /ALL /N:TCPIP::\"10.1.0.3\"",
    "KVSMONCL /GETMONTHR /ALL /N:TCPIP::\"10.1.0.3\"",
};

TEST_F(ProductTest, DiscoveryRunsTheExactCommandLinesInOrder) {
  writeSmallInventory();
  // Constructing a Manager with the default mode runs the whole discovery, so the commands are
  // already recorded here.
  Manager m;
  EXPECT_EQ(commands(), kFullDiscovery);
  for (const auto& s : starts()) EXPECT_EQ(s.exit, "0") << s.command;

  EXPECT_EQ(names(m.systems), (std::vector<std::string>{"ALPHA1", "CHARLIE", "BRAVO"}));
  ZAV_KVSystem* a = byName(m, "ALPHA1");
  ASSERT_NE(a, nullptr);
  EXPECT_STREQ(a->key, "A1");
  // The system's two records merge into one system with a protocol from each.
  EXPECT_EQ(a->protocols.getObjectCount(), 2) << "one system, one protocol per record";
  EXPECT_EQ(a->groups.getObjectCount(), 2);
  EXPECT_EQ(a->processes.getObjectCount(), 1);
  EXPECT_EQ(a->monitors.getObjectCount(), 2);
  auto monitors = all<ZAV_KorvalentMonitor>(a->monitors);
  EXPECT_STREQ(monitors[1]->monitorName, "Disk C");
  EXPECT_STREQ(byName(m, "BRAVO")->key, "0000aa");
  EXPECT_STREQ(byName(m, "CHARLIE")->key, "10.1.0.3");
  ZAV_KVGroup* beta = m.getGroup(0x2b);
  ASSERT_NE(beta, nullptr);
  EXPECT_STREQ(beta->name, "Beta");
  EXPECT_EQ(names(beta->systems), (std::vector<std::string>{"ALPHA1", "BRAVO"}));
}

// With ten generated systems every call must exit 0, or 4, which ProcessProgramExitCodes treats as
// a system that is not reachable.
TEST_F(ProductTest, GeneratedInventoryPassesTheStrictArgumentChecks) {
  generateInventory(10);
  Manager m;
  EXPECT_EQ(m.systems.getObjectCount(), 10);
  auto all = starts();
  ASSERT_GT(all.size(), 20u);
  for (const auto& s : all) EXPECT_TRUE(s.exit == "0" || s.exit == "4") << s.command << " -> " << s.exit;
}

struct GroupCase {
  uint32_t tag;
  int result;
  bool added;
};

TEST_F(ProductTest, DetectGroupExitCodes) {
  writeSmallInventory();
  for (const GroupCase& c : {GroupCase{0x2b, 0, true}, GroupCase{0x77, 1, false}}) {
    // Detect::later builds the manager without discovery, so only detectGroup starts a program.
    Manager m(Manager::Detect::later);
    EXPECT_EQ(m.detectGroup(c.tag), c.result) << c.tag;
    EXPECT_EQ(m.getGroup(c.tag) != nullptr, c.added) << c.tag;
  }
  // An unknown tag is asked for as lowercase hex without prefix. The product's exit 202 makes
  // detectGroup return 1 and add no group.
  EXPECT_EQ(commands().back(), "KVRSYSCL /GETGRP /GRPTAG:77");
  EXPECT_EQ(starts().back().exit, "202");
}

// detectSystem has three outputs. fresh receives systems not known before. old receives replaced
// objects, which the caller frees with freeSystems. same is reset to a list of known systems the
// product no longer reports, or to null when the name is unknown.
TEST_F(ProductTest, DetectSystemSortsNewOldAndVanished) {
  writeSmallInventory();
  Manager m;
  // ALPHA1 is known: its old object goes to oldSystems, a fresh one takes its place.
  ZAV_KVSystem* before = byName(m, "ALPHA1");
  ZAV_DoubleLinkedList fresh, old;
  std::unique_ptr<ZAV_DoubleLinkedList> same;
  ASSERT_EQ(m.detectSystem("ALPHA1", &fresh, &old, &same), 0);
  EXPECT_EQ(commands().back(), "KVRSYSCL /GETSYS /SYS:\"ALPHA1\"");
  EXPECT_EQ(fresh.getObjectCount(), 0);
  ASSERT_EQ(old.getObjectCount(), 1);
  EXPECT_EQ(old.getFirst(), before);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->getObjectCount(), 0);
  ZAV_KVSystem* now = byName(m, "ALPHA1");
  ASSERT_NE(now, before);
  EXPECT_EQ(now->protocols.getObjectCount(), 2) << "both records merged into the fresh system";
  EXPECT_EQ(now->groups.getObjectCount(), 2);
  // After the old ALPHA1 is freed, group 1a lists CHARLIE and then the fresh ALPHA1. The old
  // object was unlinked and the new one appended.
  Manager::freeSystems(&old);
  EXPECT_EQ(names(m.getGroup(0x1a)->systems), (std::vector<std::string>{"CHARLIE", "ALPHA1"}))
      << "the old object left its groups";

  // A new system appears under a known name; a system the product dropped stays in sameName.
  sql("UPDATE sys SET name = 'CHARLIE2' WHERE name = 'CHARLIE';"
      "INSERT INTO sys VALUES(9, 'DELTA', '', '', 'VRL', '', '');"
      "INSERT INTO proto VALUES(9, 0, 9, 'TCPIP', '10.1.0.9', 1, 'DISABLED', '60', '30');"
      "INSERT INTO member VALUES(0x3c, 9);"
      "INSERT INTO grp VALUES(0x3c, 'Gamma', 'ALL', '', '', '', 'NONE', 'NONE', 'NONE', 'NONE');");
  ZAV_DoubleLinkedList fresh2, old2;
  ASSERT_EQ(m.detectSystem("DELTA", &fresh2, &old2, &same), 0);
  EXPECT_EQ(names(fresh2), (std::vector<std::string>{"DELTA"}));
  // Tag 3c was unknown to the manager, so its group is looked up and created with DELTA as its
  // only member.
  EXPECT_EQ(commands().back(), "KVRSYSCL /GETGRP /GRPTAG:3c") << "an unknown group tag is looked up";
  ASSERT_NE(m.getGroup(0x3c), nullptr);
  EXPECT_EQ(names(m.getGroup(0x3c)->systems), (std::vector<std::string>{"DELTA"}));

  // CHARLIE is now renamed, so the product answers 201. Because the manager knew the name, the
  // result is 0 and the system lands in same.
  EXPECT_EQ(m.detectSystem("CHARLIE", &fresh2, &old2, &same), 0) << "201, but the inventory knew it";
  ASSERT_TRUE(same);
  EXPECT_EQ(names(*same), (std::vector<std::string>{"CHARLIE"}));
  // A name neither known nor reported returns 1 and resets same to null.
  EXPECT_EQ(m.detectSystem("NOBODY", &fresh2, &old2, &same), 1);
  EXPECT_FALSE(same);
}

TEST_F(ProductTest, GroupTagsLinkOnlyGroupsThatExist) {
  writeSmallInventory();
  // 0x5d is unknown to the product (202).
  sql("DELETE FROM member WHERE sys_id = 3; INSERT INTO member VALUES(0x5d, 3);"
      "INSERT INTO member VALUES(0x1a, 3);");
  Manager m(Manager::Detect::later);
  ZAV_DoubleLinkedList fresh, old;
  std::unique_ptr<ZAV_DoubleLinkedList> same;
  ASSERT_EQ(m.detectSystem("CHARLIE", &fresh, &old, &same), 0);
  ZAV_KVSystem* c = byName(m, "CHARLIE");
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(c->groups.getObjectCount(), 1);
  EXPECT_EQ(static_cast<ZAV_KVGroup*>(c->groups.getFirst())->tag, 0x1au);
  EXPECT_EQ(m.getGroup(0x5d), nullptr);
}

TEST_F(ProductTest, GroupPrintedNothingIsNotLinked) {
  writeSmallInventory();
  sql("DELETE FROM member WHERE sys_id = 3; INSERT INTO member VALUES(0x1a, 3);");
  // The "cut" fault with 0 makes the lookup of group 1a print nothing yet exit 0. An empty answer
  // must not create or link a group.
  addFault("KVRSYSCL", "/GETGRP /GRPTAG:1a", "cut", 0);  // exit 0, no record
  Manager m(Manager::Detect::later);
  ZAV_DoubleLinkedList fresh, old;
  std::unique_ptr<ZAV_DoubleLinkedList> same;
  ASSERT_EQ(m.detectSystem("CHARLIE", &fresh, &old, &same), 0);
  EXPECT_EQ(byName(m, "CHARLIE")->groups.getObjectCount(), 0);
  EXPECT_EQ(m.groups.getObjectCount(), 0);
}

struct ProcCase {
  long exitCode;
  bool monitorsRead;
  bool online;
  const char* why;
};

// Exits 4 and 1 mark the system unreachable: monitors are not read and the first protocol is
// offline. Exit 3 is logged but monitors are still read. The process list already read is kept in
// every case.
TEST_F(ProductTest, ProcessProgramExitCodes) {
  const ProcCase cases[] = {
      {4, false, false, "4: not reachable"},
      {1, false, false, "1: not reachable"},
      {3, true, true, "other failures are logged and tolerated"},
  };
  for (const auto& c : cases) {
    writeSmallInventory();
    addFault("KVPROCCL", "*10.1.0.1*", "exit", c.exitCode);
    Manager m;
    ZAV_KVSystem* a = byName(m, "ALPHA1");
    EXPECT_EQ(a->monitors.getObjectCount(), c.monitorsRead ? 2 : 0) << c.why;
    EXPECT_EQ(a->processes.getObjectCount(), 1) << "what was read is kept: " << c.why;
    EXPECT_EQ(static_cast<ZAV_KVProtocol*>(a->protocols.getFirst())->online, c.online ? 1 : 0) << c.why;
    EXPECT_TRUE(zavLogged("KVPROCCL")) << c.why;
    // The inventory is rewritten and the log cleared each round, so each case starts clean.
    zavClearRecords();
  }
}

TEST_F(ProductTest, MonitorProgramFailuresAreTolerated) {
  writeSmallInventory();
  addFault("KVSMONCL", "/GETMON /MONID:10 *", "exit", 9);
  addFault("KVSMONCL", "/GETMONTHR *", "exit", 7);
  Manager m;
  ZAV_KVSystem* a = byName(m, "ALPHA1");
  // Both failures are logged and tolerated. The GETMON that exited 9 still yields its record, so
  // the monitor count stays 2.
  ASSERT_EQ(a->monitors.getObjectCount(), 2) << "the failing program's record still counts";
  EXPECT_TRUE(zavLogged("/MONID:10"));
}

TEST_F(ProductTest, RepeatedMonitorIdsAreFetchedOnce) {
  writeSmallInventory();
  Manager m;
  // A threshold list that names 10 twice and starts with a record without an id.
  std::string script = dir_ + "/dupmon";
  {
    std::ofstream out(script);
    // The script answers the threshold listing itself: a record without an id, 10 twice, then 2a.
    // It passes every other call to the real program.
    out << "#!/bin/sh\n"
           "if [ \"$1\" = /GETMONTHR ]; then echo '{ X=1 } { MONITOR_ID=10 } { MONITOR_ID=10 } { MONITOR_ID=2a }'; "
           "exit 0; fi\n"
           "exec KVSMONCL \"$@\"\n";
  }
  ::chmod(script.c_str(), 0700);
  ::unlink(startLog_.c_str());
  m.monProgram = script;
  ZAV_KVSystem* a = byName(m, "ALPHA1");
  m.detectSystemInfo(a);
  // The record without an id is skipped and 10 is fetched once, giving one GETMON each for 10 and
  // 2a.
  EXPECT_EQ(commands(), (std::vector<std::string>{
                            "KVPROCCL /LISTMON /ALL /N:TCPIP::\"10.1.0.1\"",
                            "KVSMONCL /GETMON /MONID:10 /N:TCPIP::\"10.1.0.1\"",
                            "KVSMONCL /GETMON /MONID:2a /N:TCPIP::\"10.1.0.1\"",
                        }));
  EXPECT_EQ(a->monitors.getObjectCount(), 2);
}

struct ListingCase {
  std::string program;
  std::string args;
  std::string kind;
  long value;
  int result;
  bool recoverable;
};

// A failed group listing makes detectAll return 1 and construction throw a recoverable 257. A
// failed or crashed system listing returns -1 and throws an unrecoverable 257.
TEST_F(ProductTest, InventoryThatCannotBeReadThrows257) {
  const ListingCase cases[] = {
      {"KVRSYSCL", "/GETGRP /ALL", "exit", 5, 1, true},
      {"KVRSYSCL", "/GETSYS /GRPTAG:2b", "exit", 5, -1, false},
      {"KVRSYSCL", "/GETSYS /GRPTAG:1a", "crash", 0, -1, false},
  };
  for (const auto& c : cases) {
    writeSmallInventory();
    addFault(c.program, c.args, c.kind, c.value);
    {
      // The inner block destroys this manager before the throwing construction below runs against
      // the same inventory.
      Manager m(Manager::Detect::later);
      EXPECT_EQ(m.detectAll(), c.result) << c.args;
    }
    try {
      Manager m;
      ADD_FAILURE() << "no exception for " << c.args;
    } catch (const ZAV_EXception& e) {
      EXPECT_EQ(e.getId(), 257u);
      EXPECT_EQ(e.isRecoverable(), c.recoverable) << c.args;
    }
  }
}

// Runs `command` through the shell; its exit code, standard output and error.
struct ShellRun {
  int code;
  std::string out;
  std::string err;
};
// Output and error go to files in dir and are read back after the command ends. A status that is
// not a normal exit, such as death by a signal, becomes -1.
ShellRun shell(const std::string& dir, const std::string& command) {
  const std::string out = dir + "/out.txt", err = dir + "/err.txt";
  const int status = std::system((command + " >" + out + " 2>" + err).c_str());
  auto slurp = [](const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(out), slurp(err)};
}

// A file that is not a readable inventory is "no inventory" (exit 98 with the
// reason), never a product with nothing in it: the agent must not report an
// empty topology as complete.
TEST_F(ProductTest, BrokenInventoryIsNotAnEmptyProduct) {
  struct Row {
    const char* why;
    const char* make;
  };
  const Row rows[] = {
      {"random bytes", "head -c 8192 /dev/urandom > INV"},
      {"empty file", ": > INV"},
      {"a text file", "echo hello > INV"},
      {"truncated database", "rm -f INV && kvinvgen --systems 300 --out INV && truncate -s 16384 INV"},
      {"a database of another schema", "rm -f INV && sqlite3 INV 'CREATE TABLE grp(x); CREATE TABLE other(y)'"},
      {"an inventory of another schema version",
       "rm -f INV && kvinvgen --systems 30 --out INV && sqlite3 INV 'PRAGMA user_version = 2'"},
      {"the inventory's tables without its mark",
       "rm -f INV && kvinvgen --systems 30 --out INV && sqlite3 INV 'PRAGMA application_id = 0'"},
  };
  for (const Row& r : rows) {
    std::string make = r.make;
    // Every occurrence of "INV" in the recipe is replaced with the inventory path before the shell
    // runs it.
    for (size_t at; (at = make.find("INV")) != std::string::npos;) make.replace(at, 3, inventory_);
    ASSERT_EQ(shell(dir_, make).code, 0) << r.why;
    // Each program must exit 98, print nothing on standard output, and mention the inventory on
    // standard error. The quotes are needed because these commands go through the shell.
    for (const char* command : {"KVRSYSCL /GETGRP /ALL", "KVPROCCL /LISTMON /ALL '/N:TCPIP::\"10.1.0.1\"'",
                                "KVSMONCL /GETMONTHR /ALL '/N:TCPIP::\"10.1.0.1\"'"}) {
      ShellRun run = shell(dir_, command);
      EXPECT_EQ(run.code, 98) << r.why << ": " << command << "\n" << run.err;
      EXPECT_EQ(run.out, "") << r.why << ": " << command;
      EXPECT_NE(run.err.find("inventory"), std::string::npos) << r.why << ": " << run.err;
    }
    // Construction must throw 257 instead of returning a manager with no systems.
    try {
      Manager m;
      ADD_FAILURE() << "an empty product from " << r.why;
    } catch (const ZAV_EXception& e) {
      EXPECT_EQ(e.getId(), 257u) << r.why;
    }
  }
}

// The generator replaces its own inventories; any other file only when told.
TEST_F(ProductTest, GeneratorOverwritesOnlyInventoriesUnlessTold) {
  struct Row {
    const char* why;
    const char* before;  // "text", "inventory"
    const char* extra;
    int code;
    bool replaced;
  };
  const Row rows[] = {
      {"a text file is kept", "text", "", 1, false},
      {"an inventory is replaced", "inventory", "", 0, true},
      {"a text file is replaced when asked", "text", " --replace", 0, true},
  };
  for (const Row& r : rows) {
    ::unlink(inventory_.c_str());
    if (std::string(r.before) == "text") {
      std::ofstream(inventory_) << "precious notes\n";
    } else {
      generateInventory(5);
    }
    ShellRun run = shell(dir_, "kvinvgen --systems 3 --out " + inventory_ + r.extra);
    EXPECT_EQ(run.code, r.code) << r.why << "\n" << run.err;
    // isInventory after the run tells whether the file was replaced. A kept text file stays text,
    // and the refusal must mention --replace.
    EXPECT_EQ(kvsim::KvInventory::isInventory(inventory_), r.replaced) << r.why;
    if (!r.replaced) {
      EXPECT_NE(run.err.find("--replace"), std::string::npos) << r.why << ": " << run.err;
    }
  }
}

TEST_F(ProductTest, MissingProgramIsUnrecoverable) {
  writeSmallInventory();
  // PATH names only the test directory, where the programs are not found, so the first start
  // fails. The result is an unrecoverable 257 with the program name logged.
  setenv("PATH", dir_.c_str(), 1);
  try {
    Manager m;
    ADD_FAILURE() << "no exception";
  } catch (const ZAV_EXception& e) {
    EXPECT_EQ(e.getId(), 257u);
    EXPECT_FALSE(e.isRecoverable());
  }
  EXPECT_TRUE(zavLogged("KVRSYSCL"));
}

// No live member of the process group is left (a killed member may stay a
// zombie for a moment until init reaps it).
bool processGroupGone(long pgid) {
  // Scans every /proc entry's stat file. Entries without one, such as non-process files, are
  // skipped.
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    if (!std::getline(in, stat)) continue;
    // The command name in parentheses may hold spaces or ')', so parsing starts after the last
    // ')'. The +2 skips it and the following space, leaving state, parent pid and process group.
    std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    long ppid = 0, group = 0;
    rest >> state >> ppid >> group;
    if (group == pgid && state != 'Z' && state != 'X') return false;
  }
  return true;
}

struct HangCase {
  std::string program;
  std::string args;
  std::string kind;
  long value;
  const char* why;
};

// Programs that stop talking: the run is given up, the whole process group is
// killed and reaped, "timed out" is logged with the command line, and the
// system keeps what was read.
TEST_F(ProductTest, HangingProgramsTimeOut) {
  const HangCase cases[] = {
      {"KVPROCCL", "*", "stall", 0, "output stops, program stays alive"},
      {"KVPROCCL", "*", "hold", 0, "a child keeps the output open"},
      {"KVSMONCL", "/GETMON /MONID:2a *", "stall", 0, "one monitor hangs"},
      {"KVPROCCL", "*", "flood", 0, "never stops writing: the whole run is bounded"},
  };
  // Idle limit 2 s, exit wait 1 s, whole run 3 s. A flood is never idle, so only the run limit can
  // end it.
  setenv("ZAV_KV_IDLE_LIMIT", "2", 1);
  setenv("ZAV_KV_EXIT_WAIT", "1", 1);
  setenv("ZAV_KV_RUN_LIMIT", "3", 1);
  for (const auto& c : cases) {
    writeSmallInventory();
    ::unlink(startLog_.c_str());
    zavClearRecords();
    addFault(c.program, c.args, c.kind, c.value);
    Manager m;
    ZAV_KVSystem* a = byName(m, "ALPHA1");
    EXPECT_EQ(a->processes.getObjectCount(), 1) << c.why;
    EXPECT_EQ(a->monitors.getObjectCount(), 2) << c.why;
    EXPECT_TRUE(zavLogged("timed out")) << c.why;
    std::string hung;
    for (const auto& s : starts()) {
      // Each started program's pid is used as its process group id, and no live member may remain
      // after the manager is built.
      EXPECT_TRUE(processGroupGone(s.pid)) << c.why << ": " << s.command;
      // rfind with position 0 is a prefix test. The hung command is the first whose line starts
      // with the program and the args before '*', e.g. "KVPROCCL " for "*".
      if (hung.empty() && s.command.rfind(c.program + " " + c.args.substr(0, c.args.find('*')), 0) == 0) {
        hung = s.command;
      }
    }
    ASSERT_FALSE(hung.empty()) << c.why;
    EXPECT_TRUE(zavLogged(hung)) << "the error names the command line: " << c.why;
  }
  unsetenv("ZAV_KV_RUN_LIMIT");
}

TEST_F(ProductTest, SlowButSteadyOutputIsRead) {
  writeSmallInventory();
  setenv("ZAV_KV_IDLE_LIMIT", "3", 1);
  // The idle limit of 3 s applies only between outputs, so output that keeps coming however slowly
  // must be read to the end.
  addFault("KVRSYSCL", "/GETSYS *", "slow", 300);
  Manager m;
  EXPECT_EQ(m.systems.getObjectCount(), 3);
  EXPECT_FALSE(zavLogged("timed out"));
}

struct CutCase {
  long bytes;
  int systems;
};

TEST_F(ProductTest, OutputCutShort) {
  // Output is cut after the given number of bytes. At 0 and 40 no system is counted, at 200 one
  // is, and 100000 leaves all three.
  for (const CutCase& c : {CutCase{0, 0}, CutCase{40, 0}, CutCase{200, 1}, CutCase{100000, 3}}) {
    writeSmallInventory();
    addFault("KVRSYSCL", "/GETSYS *", "cut", c.bytes);
    Manager m;
    EXPECT_EQ(m.systems.getObjectCount(), c.systems) << c.bytes;
  }
}

TEST_F(ProductTest, ArgumentsArePassedWholeWithoutAShell) {
  writeSmallInventory();
  // The name holds quotes, a command substitution and spaces. A shell interpreting it would create
  // the pwned file.
  std::string name = "A \"quoted\" $(touch " + dir_ + "/pwned) 'name' that is much longer than forty characters";
  Manager m(Manager::Detect::later);
  ZAV_DoubleLinkedList fresh, old;
  std::unique_ptr<ZAV_DoubleLinkedList> same;
  EXPECT_EQ(m.detectSystem(name.c_str(), &fresh, &old, &same), -1) << "the stand-in refuses inner quotes";
  ASSERT_FALSE(starts().empty());
  // The logged command carries the name verbatim as one argument. Exit 99 is the program refusing
  // inner quotes, and detectSystem returns -1.
  EXPECT_EQ(starts().back().command, "KVRSYSCL /GETSYS /SYS:\"" + name + "\"");
  EXPECT_EQ(starts().back().exit, "99");
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/pwned"));
}

TEST(ProgramStream, UnreadOutputDoesNotBlockTheWait) {
  // Far more than a pipe holds; the reader takes one record and waits.
  ZAV_KVCLIstream s("sh", {"-c", "i=0; while [ $i -lt 20000 ]; do echo '{ MONITOR_ID=1 NAME=\"x y\" }'; i=$((i+1)); done"});
  ASSERT_TRUE(s.good());
  EXPECT_EQ(s.readMonitorID(), 1);
  EXPECT_EQ(s.wait(), 0);
  EXPECT_EQ(s.wait(), 0) << "a second wait gives the same";
}

TEST(ProgramStream, ExitCodesAndSignals) {
  const std::pair<const char*, int> cases[] = {
      {"exit 0", 0}, {"exit 201", 201}, {"kill -SEGV $$", -1}, {"exit 4", 4}};
  for (const auto& [script, code] : cases) {
    ipstream s("sh", std::vector<std::string>{"-c", script});
    EXPECT_EQ(s.wait(), code) << script;
  }
  // What a failing program says is kept (its first 512 bytes) for the
  // messages about it; a flood of it never blocks the program.
  ipstream said("sh", std::vector<std::string>{"-c", "echo 'KVX: no inventory' >&2; head -c 100000 /dev/zero >&2; exit 98"});
  EXPECT_EQ(said.wait(), 98);
  EXPECT_EQ(said.errorText().substr(0, 17), "KVX: no inventory");
  EXPECT_EQ(said.errorText().size(), 512u);
  EXPECT_EQ(said.failureText(), "exit 98: KVX: no inventory");
  // A program that cannot be started leaves the stream failed, and its wait returns -1.
  ipstream none("zav-no-such-program", std::vector<std::string>{});
  EXPECT_TRUE(none.fail());
  EXPECT_EQ(none.wait(), -1);
}

}  // namespace

namespace {

TEST(ProgramStream, LimitSettings) {
  // One rule for every numeric setting (the same parser serves the time
  // scale, the pipe's and the relay client's limits).
  const std::pair<const char*, double> cases[] = {
      {"0.5", 0.5}, {"0", 60}, {"-3", 60}, {"abc", 60}, {"5s", 60}, {"1e300", 1e6}, {"inf", 1e6}, {"nan", 60}};
  for (const auto& [text, idle] : cases) {
    setenv("ZAV_KV_IDLE_LIMIT", text, 1);
    setenv("ZAV_KV_EXIT_WAIT", text, 1);
    ZAV_ProgramLimits limits = ZAV_ProgramLimits::fromEnvironment();
    EXPECT_EQ(limits.idleSeconds, idle) << text;
    EXPECT_EQ(limits.exitWaitSeconds, idle == 60 ? 10 : idle) << text;
  }
  unsetenv("ZAV_KV_IDLE_LIMIT");
  unsetenv("ZAV_KV_EXIT_WAIT");
  // With neither variable set the idle limit is its default of 60 s.
  EXPECT_EQ(ZAV_ProgramLimits::fromEnvironment().idleSeconds, 60);
}

}  // namespace
