// zavhagnt.cpp - ZAV_KVAGeNT: construction and the walk of the inventory
// (see zavhagnt.h). The requests are in zavh_topology_requests.cpp, the names the walk
// derives from the inventory in zavh_object_names.cpp.
#include "kvagent/zavhagnt.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "platform/clock.h"
#include "platform/termination_signals.h"
#include "comm/zavganmv.h"
#include "buffer/zavgbqm.h"
#include "mro/zavgmro.h"
#include "share/zavgtrc.h"
#include "share/zavgxcep.h"
#include "kvagent/zavhnfc.h"

namespace {


enum : int { kMroNone = -1, kMroPurge = 0, kMroBuild = 1, kMroRebuild = 2, kMroDelink = 3 };

}  // namespace

// The names of one system, computed once per system so that the objects
// written for it agree. They point into the agent's name areas, each written
// only by its own operation, which nothing calls again while the system's
// real object and applications are written.
struct ZAV_SystemNames {
  const char* myName = "";      // the aggregate's name argument
  const char* myName2 = "";     // the real system's and the applications' name argument
  const char* otherData2 = "";  // "Service Point=..."
  const char* address = "";     // command routing address of the reaching protocol
  const char* ip = "";          // address of the last TCPIP protocol
  int systemStatus = 129;
  int applicationStatus = 129;
};

std::vector<ZAV_KVGroup*> ZAV_KVAGeNT::groupsOf(ZAV_DoubleLinkedList& list) { return zavListSnapshot<ZAV_KVGroup>(list); }
std::vector<ZAV_KVSystem*> ZAV_KVAGeNT::systemsOf(ZAV_DoubleLinkedList& list) { return zavListSnapshot<ZAV_KVSystem>(list); }

// ---------------------------------------------------------------------------
// Construction.

ZAV_KVAGeNT::ZAV_KVAGeNT(int storageLimit, int maxBufferSize, ZAV_ResponseLines& replies)
    : ZAV_KVAGeNT(storageLimit, maxBufferSize, replies,
                  [] { return std::make_unique<ZAV_KorvalentManager>(); }) {}

ZAV_KVAGeNT::ZAV_KVAGeNT(int storageLimit, int maxBufferSize, ZAV_ResponseLines& replies,
                         InventoryFactory makeInventory)
    : ZAV_AGeNT(storageLimit, maxBufferSize, "BLYTHMOR.ZAVHKORV", 2), factory(std::move(makeInventory)) {
  ZAV_TraceScope trace("ZAV_KVAGeNT::ZAV_KVAGeNT", 3, {storageLimit, maxBufferSize});
  createInventory();
  reserveQueueStorage();
  alertHierarchy = std::make_unique<alert_hierarchy>();
  alertHierarchy->count = 2;
  alertHierarchy->flags = 0x80;
  std::strcpy(alertHierarchy->names[0], "KAZOPEN");
  std::strcpy(alertHierarchy->names[1], "ZAVHKORV");
  alertHierarchy->types[0] = 0x3C;
  alertHierarchy->types[1] = 0x40;
  communications = std::make_unique<ZAV_KORVCommunications>(bufferQueueManager.get(), maxBufferSize, this, replies);
}

ZAV_KVAGeNT::~ZAV_KVAGeNT() {
  ZAV_TraceScope trace("ZAV_KVAGeNT::~ZAV_KVAGeNT", 3);
  communications.reset();  // it points back at this agent
}

// The product may be installed but not started yet: retry a recoverable
// failure, 60 seconds apart (scaled for tests), at most 10 attempts. Each
// retry says why, with the wait it really makes. A termination signal (while
// one is watched) ends the waiting: the last failure is thrown at once.
void ZAV_KVAGeNT::createInventory() {
  for (int retries = 0;; ++retries) {
    try {
      manager = factory();
      return;
    } catch (const ZAV_EXception& e) {
      if (!e.isRecoverable() || retries >= kInventoryRetries || zav::platform::interruptRequested()) throw;
      const auto wait = zav::platform::scaled(std::chrono::seconds(kInventoryWaitSeconds));
      std::fprintf(stderr, "zavhagnt: Korvalent is not ready (%s), retrying in %.3g seconds\n",
                   *e.getMessage() ? e.getMessage() : "no reason given", static_cast<double>(wait.count()) / 1000.0);
      if (!zav::platform::interruptibleScaledSleep(std::chrono::seconds(kInventoryWaitSeconds))) throw;
    }
  }
}

// The room a full build of the inventory takes in the queue is made ready
// here, at start and off the path of any request, so that the first SEND
// TOPOLOGY faults no fresh memory (tens of microseconds a page on a virtual
// machine). The start pays the faults instead, in huge pages (a few
// milliseconds for 10,000 systems), and that much stays resident, as it would
// after the first build.
void ZAV_KVAGeNT::reserveQueueStorage() {
  if (!manager) return;
  const auto systems = static_cast<size_t>(manager->systems.size());
  bufferQueueManager->reserveStorage(systems * kQueueBytesPerSystem);
}

// Frees the inventory and reads a new one; false (and no inventory) when the
// product cannot be read. Other exceptions pass on.
bool ZAV_KVAGeNT::replaceInventory() {
  manager.reset();
  try {
    manager = factory();
  } catch (const ZAV_EXception&) {
    manager.reset();
    return false;
  }
  return manager != nullptr;
}

int ZAV_KVAGeNT::process(int type, int length, void* data) { return ZAV_AGeNT::process(type, length, data); }

void ZAV_KVAGeNT::unsolicitedTopoNotification(void*) {
  ZAV_TraceScope trace("ZAV_KVAGeNT::unsolicitedTopoNotification", 3);
}

void ZAV_KVAGeNT::PTXCommand(void*) { ZAV_TraceScope trace("ZAV_KVAGeNT::PTXCommand", 3); }

void ZAV_KVAGeNT::changeNotification(void*) {}

// ---------------------------------------------------------------------------
// Function headers: written only when the function changes.

void ZAV_KVAGeNT::funcKVBuild(int type) {
  ZAV_ManagedResourceObject* mro = managedResourceObject.get();
  if (type == ZAV_BUILD && mroFunction != kMroBuild) {
    mro->funcBuild();
    mroFunction = kMroBuild;
  } else if (type == ZAV_REBUILD && mroFunction != kMroRebuild) {
    mro->funcReBuild();
    mroFunction = kMroRebuild;
  }
}

void ZAV_KVAGeNT::funcKVPurge() {
  if (mroFunction != kMroPurge) {
    managedResourceObject->funcPurge();
    mroFunction = kMroPurge;
  }
}

// An object that could not be written completely reaches the host as far as
// it got; the log says which.
void ZAV_KVAGeNT::checkResult(int rc, const ZAV_KVSystem* system, const char* cls) {
  if (rc == 0) return;
  const char* name = system && system->name ? system->name : "";
  zavLogError("ZAV_KVAGeNT::checkResult(int,ZAV_KVSystem*,char*)", 1, static_cast<uint16_t>(rc), __LINE__, 2,
              {"ZAV_KVAGeNT object not written completely", name, cls, rc});
}

// ---------------------------------------------------------------------------
// The walk.

void ZAV_KVAGeNT::buildKVGroups(const std::vector<ZAV_KVGroup*>& groups) {
  for (ZAV_KVGroup* group : groups) {
    funcKVBuild(buildType);
    checkResult(managedResourceObject->KorvalentGroupAggMRO(groupMyName(group), group->name), nullptr, "0812");
  }
}

// Four different name operations: each result stays valid over the call.
void ZAV_KVAGeNT::buildKVSystemAggFor(ZAV_KVSystem* system, ZAV_KVGroup* group) {
  const char* myName = systemMyName(system);
  const char* group1 = groupMyName(group);
  const char* other = systemOtherData(system);
  const char* ip = systemIPProtocol(system);
  checkResult(managedResourceObject->KorvalentSystemAggMRO(myName, group1, system->name, other, ip), system,
              "0803");
}

// The first membership is written under REBUILD, the others under BUILD.
// The REBUILD header is written before the groups are looked at, so a system
// in no group still has it (with nothing after it): peers may rely on the
// byte stream, and a host applying commands in order is not disturbed.
void ZAV_KVAGeNT::buildKVSystemAgg(ZAV_KVSystem* system, bool withGroups) {
  if (withGroups) buildKVGroups(groupsOf(system->groups));
  funcKVBuild(ZAV_REBUILD);
  bool first = true;
  system->groups.forEach([&](void* group) {
    if (!first) funcKVBuild(ZAV_BUILD);
    first = false;
    buildKVSystemAggFor(system, static_cast<ZAV_KVGroup*>(group));
  });
}

void ZAV_KVAGeNT::purgeObject(const char* cls, const char* name, const char* instance) {
  funcKVPurge();
  ZAV_ManagedResourceObject* mro = managedResourceObject.get();
  int rc = mro->targetObjectMRO(cls, name, instance);
  if (rc == 0) rc = mro->funcPurgeStatus(999);
  checkResult(rc, nullptr, cls);
}

void ZAV_KVAGeNT::buildKVSystemReal(ZAV_KVSystem* system, const ZAV_KVPolicy* newPolicy,
                                    const ZAV_KVPolicy* oldPolicy) {
  ZAV_SystemNames names;
  names.myName = systemMyName(system);
  names.myName2 = systemMyName2(system);
  names.otherData2 = systemOtherData2();
  ZAV_KVProtocol* protocol = system->findActiveProtocol();
  if (protocol == nullptr) {
    names.systemStatus = 130;
    names.applicationStatus = 132;
    protocol = static_cast<ZAV_KVProtocol*>(system->protocols.getFirst());
  }
  names.address = protocolAddress(protocol);
  names.ip = systemIPProtocol(system);

  if (newPolicy != nullptr && oldPolicy == nullptr) {
    using RealOp = int (ZAV_ManagedResourceObject::*)(const char*, const char*, const char*, const char*, const char*,
                                                      const char*, const char*, const char*, const char*, int);
    struct Variant {
      const char* os;
      RealOp op;
    };
    static const Variant variants[] = {
        {"VRL", &ZAV_ManagedResourceObject::VRLSystemMRO},
        {"WINDOWS", &ZAV_ManagedResourceObject::WinSystemMRO},
        {"WINDOWS_95", &ZAV_ManagedResourceObject::Win95SystemMRO},
        {"WINDOWS_NT", &ZAV_ManagedResourceObject::WinNTSystemMRO},
        {"NETWARE", &ZAV_ManagedResourceObject::NetWareSystemMRO},
    };
    // The header comes before the keyword is tested: a system of another
    // operating system gets the header and no real object after it.
    funcKVBuild(buildType);
    for (const Variant& v : variants) {
      if (std::strcmp(system->osName, v.os) != 0) continue;
      int rc = (managedResourceObject.get()->*v.op)(names.myName2, "System", system->name, names.otherData2,
                                                    system->macAddress, names.myName, systemProtocolList(system),
                                                    names.address, names.ip, names.systemStatus);
      checkResult(rc, system, "0813");
    }
  }
  static const ZAV_KVPolicy nothing{0, 0, 0};
  buildKVApplications(system, newPolicy ? *newPolicy : nothing, oldPolicy, names);
}

void ZAV_KVAGeNT::buildKVApplications(ZAV_KVSystem* system, const ZAV_KVPolicy& n, const ZAV_KVPolicy* o,
                                      const ZAV_SystemNames& names) {
  ZAV_ManagedResourceObject* mro = managedResourceObject.get();
  auto application = [&](const char* app, const char* display, const char* other, int status, const char* cls) {
    funcKVBuild(buildType);
    checkResult(mro->KVAPPLICATIONMRO(names.myName2, app, display, other, system->macAddress, names.myName,
                                      names.address, names.ip, status),
                system, cls);
  };
  const char* name2 = names.myName2;

  if (n.securityLevel == 1) {
    if (!(o && o->securityLevel != 0)) {
      application("SecurityMonitor", "Security Monitor", names.otherData2, names.applicationStatus, "0814");
    }
  } else if (o && o->securityLevel != 0) {
    purgeObject("0814", name2, "SecurityMonitor");
  }

  struct Layer {
    int32_t newLevel;
    int32_t oldLevel;
    bool hadOld;
    const char* manager;
    const char* managerDisplay;
    const char* managerClass;
    const char* memberClass;
    bool processes;
  };
  const Layer layers[] = {
      {n.processLevel, o ? o->processLevel : 0, o != nullptr, "ProcessManager", "Process Manager", "0815", "0816",
       true},
      {n.monitorLevel, o ? o->monitorLevel : 0, o != nullptr, "MonitorManager", "Monitor Manager", "0817", "0818",
       false},
  };
  for (const Layer& l : layers) {
    auto eachMember = [&](auto&& write) {
      if (l.processes) {
        for (auto* p : zavListSnapshot<ZAV_KorvalentProcess>(system->processes)) write(processMyName(p), p->processName);
      } else {
        for (auto* m : zavListSnapshot<ZAV_KorvalentMonitor>(system->monitors)) write(monitorMyName(m), m->monitorName);
      }
    };
    auto purgeMembers = [&] {
      eachMember([&](const char* instance, const char*) { purgeObject(l.memberClass, name2, instance); });
    };
    if (l.newLevel > 0) {
      if (!(l.hadOld && l.oldLevel != 0)) {
        application(l.manager, l.managerDisplay, names.otherData2, names.applicationStatus, l.managerClass);
      }
      if (l.newLevel == 2 && !(l.hadOld && l.oldLevel == 2)) {
        eachMember([&](const char* instance, const char* display) {
          std::string app = instance;
          application(app.c_str(), display, "", 129, l.memberClass);
        });
      } else if (l.newLevel == 1 && l.hadOld && l.oldLevel == 2) {
        purgeMembers();
      }
    } else if (l.hadOld) {
      if (l.oldLevel != 0) purgeObject(l.managerClass, name2, l.manager);
      if (l.oldLevel == 2) purgeMembers();
    }
  }
}

void ZAV_KVAGeNT::buildKVSystems(const ZAV_KVPolicy& policy) {
  for (ZAV_KVSystem* system : systemsOf(manager->systems)) {
    buildKVSystemAgg(system, false);
    buildKVSystemReal(system, &policy, nullptr);
  }
}

// The policy the system was last reported under to this domain, else the
// fallback (null when neither).
const ZAV_KVPolicy* ZAV_KVAGeNT::oldPolicyOf(ZAV_KVSystem* system, const ZAV_KVPolicy* fallback) {
  const ZAV_KVPolicy* old = policyTable.getPolicy(currentDomain, system);
  return old ? old : fallback;
}

void ZAV_KVAGeNT::buildKVSystems(const ZAV_KVPolicy& policy, const ZAV_KVPolicy* fallback) {
  for (ZAV_KVSystem* system : systemsOf(manager->systems)) {
    const ZAV_KVPolicy* old = oldPolicyOf(system, fallback);
    ZAV_KVPolicy copy = old ? *old : ZAV_KVPolicy{};  // the table may change below
    ZAV_KVPolicy n = policy;
    ZAV_KVPolicy::fillUnset(n, old ? copy : ZAV_PolicyTable::default_policy);
    if (old == nullptr) buildKVSystemAgg(system, false);
    buildKVSystemReal(system, &n, old ? &copy : nullptr);
  }
}

void ZAV_KVAGeNT::buildKVGroup(ZAV_KVGroup* group, const ZAV_KVPolicy& policy) {
  funcKVBuild(buildType);
  checkResult(managedResourceObject->KorvalentGroupAggMRO(groupMyName(group), group->name), nullptr, "0812");
  for (ZAV_KVSystem* system : systemsOf(group->systems)) {
    funcKVBuild(buildType);
    buildKVSystemAggFor(system, group);
    buildKVSystemReal(system, &policy, nullptr);
  }
}

void ZAV_KVAGeNT::buildKVGroup(ZAV_KVGroup* group, const ZAV_KVPolicy& policy, const ZAV_KVPolicy* fallback) {
  if (fallback == nullptr) {
    funcKVBuild(buildType);
    checkResult(managedResourceObject->KorvalentGroupAggMRO(groupMyName(group), group->name), nullptr, "0812");
  }
  for (ZAV_KVSystem* system : systemsOf(group->systems)) {
    const ZAV_KVPolicy* old = oldPolicyOf(system, fallback);
    ZAV_KVPolicy copy = old ? *old : ZAV_KVPolicy{};
    ZAV_KVPolicy n = policy;
    ZAV_KVPolicy::fillUnset(n, old ? copy : ZAV_PolicyTable::default_policy);
    if (old == nullptr) {
      funcKVBuild(buildType);
      buildKVSystemAggFor(system, group);
    }
    buildKVSystemReal(system, &n, old ? &copy : nullptr);
    policyTable.deleteSystemPolicy(currentDomain, system->name);
  }
}

void ZAV_KVAGeNT::buildKVSystem(ZAV_KVSystem* system, const ZAV_KVPolicy& policy) {
  manager->detectSystemInfo(system);
  buildKVSystemAgg(system, true);
  buildKVSystemReal(system, &policy, nullptr);
}

// A system the product no longer lists: its applications and real object are
// purged and its aggregate is unlinked from each of its groups.
void ZAV_KVAGeNT::purgeKVSystem(ZAV_KVSystem* system, const ZAV_KVPolicy* oldPolicy) {
  buildKVSystemReal(system, nullptr, oldPolicy);
  std::string myName2 = systemMyName2(system);
  purgeObject("0813", myName2.c_str(), "System");
  std::string myName = systemMyName(system);
  ZAV_ManagedResourceObject* mro = managedResourceObject.get();
  for (ZAV_KVGroup* group : groupsOf(system->groups)) {
    std::string group1 = groupMyName(group);
    for (int type : {5, 8, 10}) {
      mro->funcDelinkAB(type);
      mro->targetObjectMRO("0812", group1.c_str(), nullptr);
      checkResult(mro->targetObjectMRO("0803", myName.c_str(), nullptr), system, "0803");
    }
    mroFunction = kMroDelink;
  }
}
