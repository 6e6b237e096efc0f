// zavhtmgr.cpp - the product inventory: records merged into groups and
// systems, and the runs of the product programs that fill it.
#include "kvagent/zavhtmgr.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <utility>

#include "share/zavgtrc.h"
#include "share/zavgxcep.h"
#include "share/zavg_field_copy.h"

namespace {


// Unlinks `object` from `list`; false when it is not there.
bool unlinkFrom(ZAV_DoubleLinkedList& list, const void* object) {
  // Compares pointers, not contents. The walk uses the list's own cursor, which deleteAndGoBack
  // relies on to remove the element just found.
  for (void* p = list.getFirst(); p != nullptr; p = list.getNext()) {
    if (p == object) {
      list.deleteAndGoBack();
      return true;
    }
  }
  return false;
}

template <class T>
void freeAll(ZAV_DoubleLinkedList& list) {
  // Every object is deleted first, from a copy of the list taken up front; then the list's nodes
  // are removed one by one.
  for (T* object : zavListSnapshot<T>(list)) delete object;
  while (list.getFirst() != nullptr) list.deleteAndGoForward();
}

// A record built by hand may carry only the cut text.
std::string fullOr(const std::string& full, const char* cut) { return full.empty() ? std::string(cut) : full; }

// One error record: the program, its arguments, when there is one the exit
// code as a 4-byte number, and what the program said on its standard error.
// `failure` receives the same in one line, for the message of a start-up that
// cannot go on.
void logRun(std::string* failure, const char* method, ZRAS_DP line, const ZAV_KVCLIstream& s,
            const std::vector<std::string>& args, const int* code) {
  // At most three arguments reach the error record; a fourth and later ones appear only in the
  // failure line.
  const char* p = s.program.c_str();
  const char* a0 = args.size() > 0 ? args[0].c_str() : nullptr;
  const char* a1 = args.size() > 1 ? args[1].c_str() : nullptr;
  const char* a2 = args.size() > 2 ? args[2].c_str() : nullptr;
  const char* said = s.errorText().empty() ? nullptr : s.errorText().c_str();
  // No exit code means the program never started, so only its name is logged.
  if (code == nullptr) {
    zavLogError(method, 0, 1, line, 2, {p});
  } else if (said == nullptr) {
    if (args.size() <= 2) zavLogError(method, 0, 1, line, 2, {p, a0, a1, *code});
    else zavLogError(method, 0, 1, line, 2, {p, a0, a1, a2, *code});
  } else if (args.size() <= 2) {
    zavLogError(method, 0, 1, line, 2, {p, a0, a1, *code, said});
  } else {
    zavLogError(method, 0, 1, line, 2, {p, a0, a1, a2, *code, said});
  }
  *failure = s.commandLine() + ": " + (code == nullptr ? std::string("could not be started") : s.failureText());
}

}  // namespace

// ---- argument texts ----------------------------------------------------------

std::string zavhGroupArgument(uint32_t tag) {
  char buf[24];
  // Hexadecimal: tag 255 gives "/GRPTAG:ff". 24 bytes hold the prefix plus eight digits.
  std::snprintf(buf, sizeof buf, "/GRPTAG:%x", tag);
  return buf;
}

// The name is passed inside double quotes, e.g. "/SYS:\"name\"".
std::string zavhNameArgument(const std::string& name) { return "/SYS:\"" + name + "\""; }

std::string zavhNodeArgument(const ZAV_KVProtocol& p) {
  // The full protocol and address texts, not the cut fields. For example, protocol TCP and address
  // host1 give /N:TCP::"host1".
  return "/N:" + p.fullProtocol + "::\"" + p.fullAddress + "\"";
}

std::string zavhMonitorArgument(uint32_t id) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "/MONID:%x", id);
  return buf;
}

// ---- protocols, systems, groups ------------------------------------------------

ZAV_KVProtocol::ZAV_KVProtocol(const ZAV_KorvalentSystem& r) : systemTag(r.systemTag) {
  std::memcpy(systemName, r.systemName, sizeof systemName);
  // The full protocol text when the record has one, otherwise the cut field. protocolName is then
  // cut from that text.
  fullProtocol = fullOr(r.fullProtocol, r.protocol);
  zavCopyField(protocolName, fullProtocol);
  update(r);
}

void ZAV_KVProtocol::update(const ZAV_KorvalentSystem& r) {
  // Shared by the constructor and by addSystem when a known protocol is reported again. Only the
  // address and the state values change.
  std::memcpy(address, r.address, sizeof address);
  fullAddress = fullOr(r.fullAddress, r.address);
  online = r.online;
  onlnValue = r.onlnValue;
  offlnValue = r.offlnValue;
  pingValue = r.pingValue;
}

ZAV_KVSystem::ZAV_KVSystem(const ZAV_KorvalentSystem& r) : identity(r.identity) {
  ZAV_TraceScope trace("ZAV_KVSystem::ZAV_KVSystem", 3, {r.systemName});
  // key holds the identity cut to its field; identity keeps the whole text that the index uses.
  zavCopyField(key, identity);
  auto* first = new ZAV_KVProtocol(r);
  protocols.addObjectToEnd(first);
  // name points into the first protocol's systemName buffer. In this file that protocol is freed
  // only by the system's destructor.
  name = first->systemName;
  update(r);
}

ZAV_KVSystem::~ZAV_KVSystem() {
  // Takes this system out of each of its groups' lists so that no group keeps a pointer to it
  // after the delete.
  for (ZAV_KVGroup* g : zavListSnapshot<ZAV_KVGroup>(groups)) unlinkFrom(g->systems, this);
  freeAll<ZAV_KVProtocol>(protocols);
  clearProcessesAndMonitors();
}

void ZAV_KVSystem::update(const ZAV_KorvalentSystem& r) {
  std::memcpy(name, r.systemName, sizeof r.systemName);
  // A record with an empty MAC address keeps the known one; every other field is overwritten.
  if (r.macAddress[0] != '\0') std::memcpy(macAddress, r.macAddress, sizeof macAddress);
  std::memcpy(osName, r.osName, sizeof osName);
  std::memcpy(osVersion, r.osVersion, sizeof osVersion);
  roles = r.roles;
  powerFeatures = r.powerFeatures;
  webManager = r.webManager;
}

// The first protocol marked online, in the order protocols were first reported; null when none is
// online.
ZAV_KVProtocol* ZAV_KVSystem::findActiveProtocol() {
  for (void* p = protocols.getFirst(); p != nullptr; p = protocols.getNext()) {
    if (static_cast<ZAV_KVProtocol*>(p)->online != 0) return static_cast<ZAV_KVProtocol*>(p);
  }
  return nullptr;
}

void ZAV_KVSystem::clearProcessesAndMonitors() {
  freeAll<ZAV_KorvalentProcess>(processes);
  freeAll<ZAV_KorvalentMonitor>(monitors);
}

ZAV_KVGroup::ZAV_KVGroup(uint32_t t, const char* n) : tag(t) {
  // snprintf cuts the name to the field and terminates it; a null name gives an empty one.
  std::snprintf(name, sizeof name, "%s", n != nullptr ? n : "");
}

// ---- the manager ---------------------------------------------------------------

ZAV_KorvalentManager::ZAV_KorvalentManager(Detect detect, Progress progress) : progress_(std::move(progress)) {
  ZAV_TraceScope trace("ZAV_KorvalentManager::ZAV_KorvalentManager", 3);
  // Detect::later leaves the inventory empty for the caller to fill.
  if (detect == Detect::later) return;
  int rc = detectAll();
  if (rc == 0) return;
  clear();  // the destructor does not run for a constructor that throws
  // detectAll gives -1 when a program could not be started or a group's system list failed
  // (unrecoverable), and 1 when the group list program exited non-zero (recoverable). The message
  // is the failure line that logRun kept.
  throw ZAV_EXception(lastFailure_.c_str(), 257,
                      rc == -1 ? ZAV_EXception::unrecoverable : ZAV_EXception::recoverable);
}

ZAV_KorvalentManager::~ZAV_KorvalentManager() { clear(); }

void ZAV_KorvalentManager::clear() {
  // Every system and group goes: no need for each system to leave its groups.
  for (ZAV_KVGroup* g : zavListSnapshot<ZAV_KVGroup>(groups)) {
    while (g->systems.getFirst() != nullptr) g->systems.deleteAndGoForward();
  }
  // Systems are freed before groups, because each system's destructor walks its group list, and
  // those groups must still exist.
  freeAll<ZAV_KVSystem>(systems);
  freeAll<ZAV_KVGroup>(groups);
  // The indexes point at the objects just freed, so they are cleared with them.
  systemIndex_.clear();
  groupIndex_.clear();
}

void ZAV_KorvalentManager::addToSystems(ZAV_KVSystem* system) {
  systems.addObjectToEnd(system);
  // emplace keeps an existing index entry, so a second system with the same identity stays out of
  // the index.
  systemIndex_.emplace(system->identity, system);
}

void ZAV_KorvalentManager::removeFromSystems(ZAV_KVSystem* system) {
  auto at = systemIndex_.find(system->identity);
  // Erases the index entry only when it points at this very object, so another system indexed
  // under the same identity is not lost.
  if (at != systemIndex_.end() && at->second == system) systemIndex_.erase(at);
  unlinkFrom(systems, system);
}

void ZAV_KorvalentManager::freeSystems(ZAV_DoubleLinkedList* list) {
  if (list != nullptr) freeAll<ZAV_KVSystem>(*list);
}

ZAV_KVGroup* ZAV_KorvalentManager::addGroup(std::unique_ptr<ZAV_KorvalentGroup> record) {
  // Only the tag and name are kept; the record is freed when `record` goes out of scope.
  auto* group = new ZAV_KVGroup(record->tag, record->name);
  groups.addObjectToEnd(group);
  groupIndex_.emplace(group->tag, group);
  return group;
}

ZAV_KVSystem* ZAV_KorvalentManager::addSystem(std::unique_ptr<ZAV_KorvalentSystem> record,
                                              ZAV_DoubleLinkedList* list) {
  ZAV_TraceScope trace("ZAV_KorvalentManager::addSystem", 3, {record->systemName});
  if (list == nullptr) list = &systems;
  ZAV_KVSystem* system = getSystem(record->identity, list);
  if (system == nullptr) {
    system = new ZAV_KVSystem(*record);
    // Only systems added to the main list enter the index; other lists are searched linearly by
    // getSystem.
    if (list == &systems) {
      addToSystems(system);
    } else {
      list->addObjectToEnd(system);
    }
    return system;
  }
  system->update(*record);
  // Protocols are matched by the full protocol text. A known protocol is updated in place; a new
  // one is appended, so a system reported over two protocols keeps two entries.
  for (auto* p : zavListSnapshot<ZAV_KVProtocol>(system->protocols)) {
    if (p->fullProtocol == fullOr(record->fullProtocol, record->protocol)) {
      p->update(*record);
      return system;
    }
  }
  system->protocols.addObjectToEnd(new ZAV_KVProtocol(*record));
  return system;
}

ZAV_KorvalentMonitor* ZAV_KorvalentManager::addMonitor(ZAV_KVSystem* system,
                                                       std::unique_ptr<ZAV_KorvalentMonitor> record) {
  // A monitor id already on the system keeps the known object; the new record is freed with its
  // unique_ptr.
  if (ZAV_KorvalentMonitor* known = getMonitor(system, record->monitorId)) return known;
  // The list takes the object before release(), which hands its ownership to the system.
  system->monitors.addObjectToEnd(record.get());
  return record.release();
}

ZAV_KVGroup* ZAV_KorvalentManager::getGroup(uint32_t tag) {
  auto at = groupIndex_.find(tag);
  return at != groupIndex_.end() ? at->second : nullptr;
}

ZAV_KVSystem* ZAV_KorvalentManager::getSystem(const std::string& identity, ZAV_DoubleLinkedList* list) {
  // A null list or the main list is served from the index. Any other list is walked, which leaves
  // the list's cursor on the match; deleteSystem relies on that.
  if (list == nullptr || list == &systems) {
    auto at = systemIndex_.find(identity);
    return at != systemIndex_.end() ? at->second : nullptr;
  }
  for (void* p = list->getFirst(); p != nullptr; p = list->getNext()) {
    if (static_cast<ZAV_KVSystem*>(p)->identity == identity) return static_cast<ZAV_KVSystem*>(p);
  }
  return nullptr;
}

ZAV_KVSystem* ZAV_KorvalentManager::getSystem(const ZAV_KVSystem* system, ZAV_DoubleLinkedList* list) {
  return system != nullptr ? getSystem(system->identity, list) : nullptr;
}

ZAV_KorvalentMonitor* ZAV_KorvalentManager::getMonitor(ZAV_KVSystem* system, uint32_t monitorId) {
  for (void* p = system->monitors.getFirst(); p != nullptr; p = system->monitors.getNext()) {
    if (static_cast<ZAV_KorvalentMonitor*>(p)->monitorId == monitorId) return static_cast<ZAV_KorvalentMonitor*>(p);
  }
  return nullptr;
}

bool ZAV_KorvalentManager::contained(ZAV_KVSystem* system, ZAV_KVGroup* group) {
  if (group == nullptr || system == nullptr) return false;
  // Links always go both ways; a system is in few groups, a group may hold many.
  for (void* p = system->groups.getFirst(); p != nullptr; p = system->groups.getNext()) {
    if (p == group) return true;
  }
  return false;
}

// The returned list only refers to groups and owns none of them. A null name gives an empty list;
// matching is exact.
std::unique_ptr<ZAV_DoubleLinkedList> ZAV_KorvalentManager::findGroup(const char* name) {
  auto found = std::make_unique<ZAV_DoubleLinkedList>();
  for (auto* g : zavListSnapshot<ZAV_KVGroup>(groups)) {
    if (name != nullptr && std::strcmp(g->name, name) == 0) found->addObjectToEnd(g);
  }
  return found;
}

std::unique_ptr<ZAV_DoubleLinkedList> ZAV_KorvalentManager::findSystem(const char* name) {
  auto found = std::make_unique<ZAV_DoubleLinkedList>();
  for (auto* s : zavListSnapshot<ZAV_KVSystem>(systems)) {
    if (name != nullptr && std::strcmp(s->name, name) == 0) found->addObjectToEnd(s);
  }
  return found;
}

void ZAV_KorvalentManager::deleteSystem(const std::string& identity, ZAV_DoubleLinkedList* list) {
  if (list == nullptr || list == &systems) {
    if (ZAV_KVSystem* system = getSystem(identity)) {
      removeFromSystems(system);
      delete system;
    }
    return;
  }
  if (ZAV_KVSystem* system = getSystem(identity, list)) {
    list->deleteAndGoBack();  // the search left the cursor on it
    delete system;
  }
}

// Adds both sides without checking; callers check contained first so no link is doubled.
void ZAV_KorvalentManager::link(ZAV_KVSystem* system, ZAV_KVGroup* group) {
  group->systems.addObjectToEnd(system);
  system->groups.addObjectToEnd(group);
}

// A system is linked only to groups that really exist: a tag the inventory
// does not know is looked up once, and linked only when that found it.
void ZAV_KorvalentManager::linkGroups(ZAV_KVSystem* system, const std::vector<uint32_t>& tags) {
  for (uint32_t tag : tags) {
    ZAV_KVGroup* group = getGroup(tag);
    // detectGroup gives 0 only for exit code 0. Even then the group may be missing if no record
    // was read, in which case nothing is linked.
    if (group == nullptr && detectGroup(tag) == 0) group = getGroup(tag);
    if (group != nullptr && !contained(system, group)) link(system, group);
  }
}

// ---- program runs --------------------------------------------------------------

int ZAV_KorvalentManager::detectAll() {
  ZAV_TraceScope trace("ZAV_KorvalentManager::detectAll", 3);
  const char* method = "ZAV_KorvalentManager::detectAll()";
  // A full pass: all groups, then each group's systems, then the processes and monitors of every
  // system.
  std::vector<std::string> args{"/GETGRP", "/ALL"};
  ZAV_KVCLIstream s(sysProgram, args);
  if (s.fail()) {
    logRun(&lastFailure_, method, __LINE__, s, args, nullptr);
    return -1;
  }
  while (auto record = s.readGroup()) {
    // A tag already known keeps its first group; the repeated record is freed.
    if (getGroup(record->tag) == nullptr) addGroup(std::move(record));
  }
  int rc = s.wait();
  if (rc != 0) {
    logRun(&lastFailure_, method, __LINE__, s, args, &rc);
    return 1;
  }
  for (ZAV_KVGroup* group : zavListSnapshot<ZAV_KVGroup>(groups)) {
    // The first group whose system list fails ends the pass with -1; groups and systems read so
    // far stay.
    if (readGroupSystems(group) != 0) return -1;
  }
  const std::vector<ZAV_KVSystem*> all = zavListSnapshot<ZAV_KVSystem>(systems);
  // progress is called as (0, n) first and then (i, n) after each system. For 3 systems the calls
  // are (0,3), (1,3), (2,3), (3,3).
  if (progress_) progress_(0, all.size());
  for (size_t i = 0; i < all.size(); ++i) {
    detectSystemInfo(all[i]);
    if (progress_) progress_(i + 1, all.size());
  }
  trace.setResult(0);
  return 0;
}

int ZAV_KorvalentManager::readGroupSystems(ZAV_KVGroup* group) {
  const char* method = "ZAV_KorvalentManager::detectAll()";
  std::vector<std::string> args{"/GETSYS", zavhGroupArgument(group->tag)};
  ZAV_KVCLIstream s(sysProgram, args);
  if (s.fail()) {
    logRun(&lastFailure_, method, __LINE__, s, args, nullptr);
    return -1;
  }
  while (auto record = s.readSystem()) {
    ZAV_KVSystem* system = addSystem(std::move(record));
    // A system already read for another group gains this group too, so systems shared between
    // groups are merged, not duplicated.
    if (!contained(system, group)) link(system, group);
  }
  int rc = s.wait();
  if (rc != 0) {
    logRun(&lastFailure_, method, __LINE__, s, args, &rc);
    return -1;
  }
  return 0;
}

int ZAV_KorvalentManager::detectGroup(uint32_t tag) {
  ZAV_TraceScope trace("ZAV_KorvalentManager::detectGroup", 3, {static_cast<int>(tag)});
  const char* method = "ZAV_KorvalentManager::detectGroup(unsigned long)";
  std::vector<std::string> args{"/GETGRP", zavhGroupArgument(tag)};
  ZAV_KVCLIstream s(sysProgram, args);
  if (s.fail()) {
    logRun(&lastFailure_, method, __LINE__, s, args, nullptr);
    return -1;
  }
  if (auto record = s.readGroup()) {
    if (getGroup(record->tag) == nullptr) addGroup(std::move(record));
  }
  int rc = s.wait();
  if (rc == 0) return 0;
  logRun(&lastFailure_, method, __LINE__, s, args, &rc);
  // Exit code 202 gives 1; any other non-zero code gives -1. Both are logged.
  return rc == 202 ? 1 : -1;
}

int ZAV_KorvalentManager::detectSystem(const char* name, ZAV_DoubleLinkedList* newSystems,
                                       ZAV_DoubleLinkedList* oldSystems,
                                       std::unique_ptr<ZAV_DoubleLinkedList>* sameName) {
  ZAV_TraceScope trace("ZAV_KorvalentManager::detectSystem", 3, {name});
  const char* method = "ZAV_KorvalentManager::detectSystem(char*,ZAV_DoubleLinkedList*,ZAV_DoubleLinkedList*,ZAV_DoubleLinkedList**)";
  // Cleared first so that every early return leaves the caller's pointer null.
  if (sameName != nullptr) sameName->reset();
  std::vector<std::string> args{"/GETSYS", zavhNameArgument(name != nullptr ? name : "")};
  ZAV_KVCLIstream s(sysProgram, args);
  if (s.fail()) {
    logRun(&lastFailure_, method, __LINE__, s, args, nullptr);
    return -1;
  }
  // The systems under this name before the run. Each one reported again is taken out below, so
  // what remains on success are the ones no longer reported.
  std::unique_ptr<ZAV_DoubleLinkedList> same = findSystem(name);
  // Only what this call creates is appended to `systems` (or freed on failure):
  // the caller's lists may already hold systems of earlier calls.
  const std::vector<ZAV_KVSystem*> before = zavListSnapshot<ZAV_KVSystem>(*newSystems);
  std::vector<uint32_t> tags;
  while (auto record = s.readSystem(&tags)) {
    ZAV_KVSystem* target;
    ZAV_KVSystem* known = getSystem(record->identity);
    if (known == nullptr) {
      target = addSystem(std::move(record), newSystems);  // several records of one new system merge there
    } else {
      // A known system moves to oldSystems once, leaving the main list and the index. The first
      // addSystem below then creates a fresh indexed system, and later records with the same
      // identity merge into it.
      if (getSystem(known->identity, oldSystems) == nullptr) {
        unlinkFrom(*same, known);
        removeFromSystems(known);
        oldSystems->addObjectToEnd(known);
      }
      target = addSystem(std::move(record));  // a fresh system, or the one made for an earlier record
    }
    // Groups not yet known are fetched with detectGroup, which can start another program during
    // this read.
    linkGroups(target, tags);
  }
  std::vector<ZAV_KVSystem*> created;
  for (ZAV_KVSystem* system : zavListSnapshot<ZAV_KVSystem>(*newSystems)) {
    if (std::find(before.begin(), before.end(), system) == before.end()) created.push_back(system);
  }
  int rc = s.wait();
  if (rc != 0) {
    logRun(&lastFailure_, method, __LINE__, s, args, &rc);
    // Exit code 201 with same-named systems still left counts as success. Otherwise the systems
    // this call created are taken back out of newSystems and freed; the result is 1 for 201 and -1
    // for any other code.
    if (rc != 201 || same->getObjectCount() == 0) {
      for (ZAV_KVSystem* system : created) {
        unlinkFrom(*newSystems, system);
        delete system;
      }
      return rc == 201 ? 1 : -1;
    }
  }
  // Systems new to the inventory become part of the main list and index only after the run
  // succeeded.
  for (ZAV_KVSystem* system : created) addToSystems(system);
  if (sameName != nullptr) *sameName = std::move(same);
  trace.setResult(0);
  return 0;
}

void ZAV_KorvalentManager::detectSystemInfo(ZAV_KVSystem* system) {
  ZAV_TraceScope trace("ZAV_KorvalentManager::detectSystemInfo", 3, {system->name});
  // Cleared first, so a system without an online protocol ends up with no processes and no
  // monitors.
  system->clearProcessesAndMonitors();
  ZAV_KVProtocol* protocol = system->findActiveProtocol();
  if (protocol == nullptr) return;
  std::string node = zavhNodeArgument(*protocol);
  bool reachable = true;
  readProcesses(system, protocol, node, &reachable);
  if (reachable) readMonitors(system, node);
}

void ZAV_KorvalentManager::readProcesses(ZAV_KVSystem* system, ZAV_KVProtocol* protocol, const std::string& node,
                                         bool* reachable) {
  const char* method = "ZAV_KorvalentManager::detectSystemInfo(ZAV_KVSystem*)";
  std::vector<std::string> args{"/LISTMON", "/ALL", node};
  // A failed start is not checked here: no records are read and wait gives -1, which is logged but
  // is not 1 or 4, so monitors are still read.
  ZAV_KVCLIstream s(procProgram, args);
  while (auto record = s.readProcess()) system->processes.addObjectToEnd(record.release());
  int rc = s.wait();
  if (rc == 0) return;
  logRun(&lastFailure_, method, __LINE__, s, args, &rc);
  // Exit code 1 or 4 marks the protocol offline and skips the monitors; findActiveProtocol then
  // passes over it next time.
  if (rc == 1 || rc == 4) {
    protocol->online = 0;
    *reachable = false;
  }
}

// Each monitor id is fetched once per pass, however often the threshold list
// names it; a monitor program failing for one id does not stop the others.
void ZAV_KorvalentManager::readMonitors(ZAV_KVSystem* system, const std::string& node) {
  const char* method = "ZAV_KorvalentManager::detectSystemInfo(ZAV_KVSystem*)";
  std::vector<std::string> listArgs{"/GETMONTHR", "/ALL", node};
  ZAV_KVCLIstream list(monProgram, listArgs);
  std::set<uint32_t> fetched;
  while (auto id = list.readNextMonitorId()) {
    // insert reports false for an id already fetched in this pass.
    if (!fetched.insert(*id).second) continue;
    std::vector<std::string> args{"/GETMON", zavhMonitorArgument(*id), node};
    ZAV_KVCLIstream one(monProgram, args);
    if (auto record = one.readMonitor()) addMonitor(system, std::move(record));
    int rc = one.wait();  // reads what is left of the output first
    if (rc != 0) logRun(&lastFailure_, method, __LINE__, one, args, &rc);
  }
  int rc = list.wait();
  // The list program's own failure is logged after all the single fetches; the monitors already
  // added stay.
  if (rc != 0) logRun(&lastFailure_, method, __LINE__, list, listArgs, &rc);
}
