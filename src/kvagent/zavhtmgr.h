// zavhtmgr.h - ZAV_KorvalentManager: the agent's picture of the managed
// product's inventory (groups, systems with their protocols, and the
// processes and monitors watched on each reachable system), filled by running
// the product's command-line programs.
//
// Ownership: the manager owns every ZAV_KVGroup in `groups` and every
// ZAV_KVSystem in `systems`; a system owns its protocols, processes and
// monitors; the group/system membership lists own nothing and always name
// each other both ways (a system's destructor leaves its groups). Lists are
// ZAV_DoubleLinkedLists with one cursor each: a search leaves the cursor on
// what it found.
//
// Systems are identified by `identity`, the uncut unique id, MAC address or
// address of their first record; `key` is that text cut to its width. The
// manager keeps an index of `systems` by identity, so look-ups there do not
// walk the list (and leave its cursor where it was); `systems` is changed
// only through the manager.
//
// Program results: 0 success; KVRSYSCL 201 (no system of that name), 202 (no
// such group); KVPROCCL 1 and 4 (the system cannot be reached: its active
// protocol is marked offline); anything else, and -1 for a program that could
// not be started, was killed by a signal or timed out, is a failure.
// Failures of KVPROCCL and KVSMONCL are logged and tolerated: the system is
// kept with what was read.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "share/zavgdll.h"
#include "kvagent/zavhclis.h"

// One way of reaching a system.
struct ZAV_KVProtocol {
  explicit ZAV_KVProtocol(const ZAV_KorvalentSystem& record);
  void update(const ZAV_KorvalentSystem& record);  // address, online and limits

  uint32_t systemTag = 0;
  char systemName[33] = {};
  char protocolName[17] = {};
  char address[66] = {};
  int32_t online = 0;  // non-zero: reachable over this protocol
  int32_t onlnValue = 0;
  int32_t offlnValue = 0;
  int32_t pingValue = 0;
  std::string fullProtocol;  // uncut texts: the node argument names the system by them
  std::string fullAddress;
};

class ZAV_KVGroup;

class ZAV_KVSystem {
 public:
  // A system with one protocol, both made from `record`.
  explicit ZAV_KVSystem(const ZAV_KorvalentSystem& record);
  // Leaves every group's `systems`; frees protocols, processes and monitors.
  ~ZAV_KVSystem();
  ZAV_KVSystem(const ZAV_KVSystem&) = delete;
  ZAV_KVSystem& operator=(const ZAV_KVSystem&) = delete;

  // The first protocol whose `online` is non-zero, or null.
  ZAV_KVProtocol* findActiveProtocol();
  // Frees every process and monitor of the system.
  void clearProcessesAndMonitors();
  // Copies name, MAC (when the record has one), OS fields and flags.
  void update(const ZAV_KorvalentSystem& record);

  char key[68] = {};
  char* name = nullptr;  // the systemName of the first protocol
  char macAddress[13] = {};
  char osName[32] = {};
  char osVersion[19] = {};
  uint32_t roles = 0;
  uint32_t powerFeatures = 0;
  int32_t webManager = 0;
  ZAV_DoubleLinkedList protocols;  // ZAV_KVProtocol, owned, never empty
  ZAV_DoubleLinkedList groups;     // ZAV_KVGroup, not owned
  ZAV_DoubleLinkedList processes;  // ZAV_KorvalentProcess, owned
  ZAV_DoubleLinkedList monitors;   // ZAV_KorvalentMonitor, owned, one per monitorId
  std::string identity;            // uncut identity; `key` is its first 67 characters
};

class ZAV_KVGroup {
 public:
  ZAV_KVGroup(uint32_t tag, const char* name);

  uint32_t tag = 0;
  char name[33] = {};
  ZAV_DoubleLinkedList systems;  // ZAV_KVSystem, not owned
};

class ZAV_KorvalentManager {
 public:
  enum class Detect { now, later };
  // Told how far detectAll got with the systems' processes and monitors (the
  // long part of a large inventory): (systems done, systems in all), once
  // before the first and after each system.
  using Progress = std::function<void(size_t done, size_t total)>;

  // Detect::now runs detectAll. A result of -1 (the inventory could not be
  // read at all) throws ZAV_EXception 257, not recoverable, its message the
  // failed run (program, arguments, outcome and the first line the program
  // wrote on its standard error): the agent's main program logs it and exits non-zero. Any other
  // non-zero result throws 257 recoverable (the product is not ready yet; the
  // caller may retry). Detect::later leaves the inventory empty. `progress`,
  // when given, follows the detection.
  explicit ZAV_KorvalentManager(Detect detect = Detect::now, Progress progress = {});
  ~ZAV_KorvalentManager();  // frees every system, then every group
  ZAV_KorvalentManager(const ZAV_KorvalentManager&) = delete;
  ZAV_KorvalentManager& operator=(const ZAV_KorvalentManager&) = delete;

  // All groups, their systems, then processes and monitors of every system.
  // 0 done; 1 listing all groups ended with a non-zero exit code; -1 failure.
  int detectAll();
  // Reads the group of `tag` and adds it. 0 added (or the product printed
  // nothing), 1 the product does not know the tag (202), -1 failure.
  int detectGroup(uint32_t tag);
  // Re-reads every system named `name` (see the report of the three lists in
  // the implementation). On 0: `newSystems` holds systems seen for the first
  // time (also in `systems`), `oldSystems` the previous objects of systems
  // seen again (unlinked from `systems`, now owned by the caller: free them
  // with freeSystems), `sameName` the systems of that name the product no
  // longer lists (still in `systems`). 1: the name is unknown to product and
  // inventory. -1: failure. On a non-zero result the systems this call put in
  // `newSystems` are taken out again and freed, and `sameName` is null.
  // REQUIRES: both lists given.
  int detectSystem(const char* name, ZAV_DoubleLinkedList* newSystems, ZAV_DoubleLinkedList* oldSystems,
                   std::unique_ptr<ZAV_DoubleLinkedList>* sameName);
  // Replaces the system's processes and monitors with what the product lists
  // over its active protocol.
  void detectSystemInfo(ZAV_KVSystem* system);

  ZAV_KVGroup* addGroup(std::unique_ptr<ZAV_KorvalentGroup> record);
  // Merges the record into `list` (the manager's `systems` when null).
  ZAV_KVSystem* addSystem(std::unique_ptr<ZAV_KorvalentSystem> record, ZAV_DoubleLinkedList* list = nullptr);
  // The system's monitor with the record's id (the record is dropped), or the
  // record itself, now owned by the system.
  ZAV_KorvalentMonitor* addMonitor(ZAV_KVSystem* system, std::unique_ptr<ZAV_KorvalentMonitor> record);

  ZAV_KVGroup* getGroup(uint32_t tag);
  // By identity, compared exactly; `list` null means `systems` (answered from
  // the index), any other list is searched and keeps its cursor on the find.
  ZAV_KVSystem* getSystem(const std::string& identity, ZAV_DoubleLinkedList* list = nullptr);
  ZAV_KVSystem* getSystem(const ZAV_KVSystem* system, ZAV_DoubleLinkedList* list = nullptr);
  ZAV_KorvalentMonitor* getMonitor(ZAV_KVSystem* system, uint32_t monitorId);
  // Whether the system is linked to the group (walks the system's groups).
  static bool contained(ZAV_KVSystem* system, ZAV_KVGroup* group);
  // New lists (owned by the caller, holding objects it does not own) of the
  // groups or systems whose name equals `name` exactly.
  std::unique_ptr<ZAV_DoubleLinkedList> findGroup(const char* name);
  std::unique_ptr<ZAV_DoubleLinkedList> findSystem(const char* name);
  // Unlinks the system of that identity from `list` (null: `systems`) and frees it.
  void deleteSystem(const std::string& identity, ZAV_DoubleLinkedList* list = nullptr);
  // Frees every system of a list the caller owns (e.g. `oldSystems`) and empties it.
  static void freeSystems(ZAV_DoubleLinkedList* list);

  ZAV_DoubleLinkedList groups;   // ZAV_KVGroup, owned
  ZAV_DoubleLinkedList systems;  // ZAV_KVSystem, owned

  // The program names; tests point them at other programs.
  std::string sysProgram = "KVRSYSCL";
  std::string procProgram = "KVPROCCL";
  std::string monProgram = "KVSMONCL";

 private:
  void clear();
  // `systems` and its index together.
  void addToSystems(ZAV_KVSystem* system);
  void removeFromSystems(ZAV_KVSystem* system);
  void link(ZAV_KVSystem* system, ZAV_KVGroup* group);
  void linkGroups(ZAV_KVSystem* system, const std::vector<uint32_t>& tags);
  int readGroupSystems(ZAV_KVGroup* group);
  void readProcesses(ZAV_KVSystem* system, ZAV_KVProtocol* protocol, const std::string& node, bool* reachable);
  void readMonitors(ZAV_KVSystem* system, const std::string& node);

  Progress progress_;
  std::string lastFailure_;  // the last failed run of a product program, for messages
  std::unordered_map<std::string, ZAV_KVSystem*> systemIndex_;  // `systems` by identity
  std::unordered_map<uint32_t, ZAV_KVGroup*> groupIndex_;       // `groups` by tag
};

// Argument texts of the product programs, composed whole.
std::string zavhGroupArgument(uint32_t tag);            // /GRPTAG:<hex>
std::string zavhNameArgument(const std::string& name);  // /SYS:"<name>"
std::string zavhNodeArgument(const ZAV_KVProtocol& p);  // /N:<proto>::"<address>"
std::string zavhMonitorArgument(uint32_t id);           // /MONID:<hex>
