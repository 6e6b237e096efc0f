// zavh_topology_requests.cpp - the two topology requests of ZAV_KVAGeNT: buildTopo (a full
// or fresh topology) and updateTopo (what changed against the recorded
// policies), for the whole inventory, one group or one system.
#include <cstdio>
#include <cstring>

#include "buffer/zavgbqm.h"
#include "mro/zavgmro.h"
#include "share/zavgtrc.h"
#include "kvagent/zavhagnt.h"

namespace {

enum : int { kMroNone = -1, kMroPurge = 0 };

// Owns the lists detectSystem hands back.
struct DetectedSystems {
  ZAV_DoubleLinkedList newSystems;
  ZAV_DoubleLinkedList oldSystems;
  std::unique_ptr<ZAV_DoubleLinkedList> sameName;
  ~DetectedSystems() { ZAV_KorvalentManager::freeSystems(&oldSystems); }
};

}  // namespace

// Reports failure `code` to the host: the generator is told the request ended
// (when it had begun), the domain's queue is emptied where the code asks for
// it, and the result is 1.
int ZAV_KVAGeNT::failRequest(int code, bool started, bool resetQueue) {
  if (started) managedResourceObject->agentFinished();
  if (resetQueue) bufferQueueManager->reset(currentDomain);
  fail(code, nullptr);
  return kFailed;
}

int ZAV_KVAGeNT::startRequest(const char* domain, const ZAV_PolicyRequest&) {
  domain_list domains;
  domains.count = 1;
  zavCopyField(domains.domainName[0], domain);
  managedResourceObject->agentStarted(&domains, servicePointName);
  mroFunction = kMroNone;
  return 0;
}

// Steps common to the end of every request: a REBUILD closes with PURGE_OLD,
// and a request that wrote nothing still tells the host it is complete.
void ZAV_KVAGeNT::finishRequest() {
  ZAV_ManagedResourceObject* mro = managedResourceObject.get();
  if (buildType == ZAV_REBUILD) {
    mro->funcPurgeOld();
    mroFunction = kMroPurge;
  }
  if (mroFunction == kMroNone) mro->setFieldValue("FUNC", 0, "COMPLETE");
  mro->agentFinished();
}

int ZAV_KVAGeNT::buildForSystem(const std::string& name, const ZAV_KVPolicy& policy) {
  DetectedSystems found;
  int rc = manager->detectSystem(name.c_str(), &found.newSystems, &found.oldSystems, &found.sameName);
  if (rc == 1) return failRequest(kBadRequest, true, false);
  if (rc != 0) {
    managedResourceObject->agentFinished();
    manager.reset();
    return failRequest(kNoInventory, false, true);
  }
  for (ZAV_KVSystem* system : systemsOf(found.newSystems)) buildKVSystem(system, policy);
  for (ZAV_KVSystem* old : systemsOf(found.oldSystems)) {
    if (ZAV_KVSystem* fresh = manager->getSystem(old->identity)) buildKVSystem(fresh, policy);
  }
  if (found.sameName) {
    for (ZAV_KVSystem* gone : systemsOf(*found.sameName)) manager->deleteSystem(gone->identity);
  }
  policyTable.deletePolicy(currentDomain);
  policyTable.setSystemPolicy(currentDomain, policy, name.c_str());
  return kBuilt;
}

int ZAV_KVAGeNT::buildTopo(char* domain, char* agentParm, int type) {
  ZAV_TraceScope trace("ZAV_KVAGeNT::buildTopo", 3, {domain, agentParm, type});
  zavCopyField(currentDomain, domain);
  buildType = type;
  ZAV_PolicyRequest request = parsePolicy(agentParm);
  ZAV_KVPolicy policy = request.policy;
  ZAV_KVPolicy::fillUnset(policy, ZAV_PolicyTable::default_policy);
  bool named = request.systemName || request.groupName;

  if (!request.rebuild && !manager) return failRequest(kNoInventory, false, true);
  // A rebuild for one system or group with no inventory left starts from a
  // new inventory rather than from nothing.
  if (request.rebuild && named && !manager && !replaceInventory()) return failRequest(kNoInventory, false, true);

  startRequest(currentDomain, request);
  if (request.systemName) {
    if (buildForSystem(*request.systemName, policy) != kBuilt) return kFailed;
  } else if (request.groupName) {
    std::unique_ptr<ZAV_DoubleLinkedList> groups = manager->findGroup(request.groupName->c_str());
    if (!groups || groups->getObjectCount() == 0) return failRequest(kBadRequest, true, false);
    for (ZAV_KVGroup* group : groupsOf(*groups)) buildKVGroup(group, policy);
    policyTable.deletePolicy(currentDomain);
    policyTable.setGroupPolicy(currentDomain, policy, request.groupName->c_str());
  } else {
    if (request.rebuild && !replaceInventory()) return failRequest(kNoInventory, true, true);
    if (buildType == ZAV_REBUILD) managedResourceObject->funcReset();
    buildKVGroups(groupsOf(manager->groups));
    buildKVSystems(policy);
    policyTable.setGlobalPolicy(currentDomain, policy);
  }
  finishRequest();
  trace.setResult(kBuilt);
  return kBuilt;
}

int ZAV_KVAGeNT::updateForSystem(const std::string& name, const ZAV_KVPolicy& policy, const ZAV_KVPolicy* global) {
  DetectedSystems found;
  int rc = manager->detectSystem(name.c_str(), &found.newSystems, &found.oldSystems, &found.sameName);
  if (rc == 1) return failRequest(kBadRequest, true, false);
  if (rc != 0) {
    managedResourceObject->agentFinished();
    manager.reset();
    return failRequest(kNoInventory, false, true);
  }
  // The policy the system was reported under, and the new one filled from it.
  auto policies = [&](ZAV_KVSystem* system, ZAV_KVPolicy& old, ZAV_KVPolicy& n) {
    const ZAV_KVPolicy* recorded = oldPolicyOf(system, global);
    old = recorded ? *recorded : ZAV_PolicyTable::default_policy;
    n = policy;
    ZAV_KVPolicy::fillUnset(n, old);
  };
  for (ZAV_KVSystem* system : systemsOf(found.newSystems)) {
    ZAV_KVPolicy old, n;
    policies(system, old, n);
    buildKVSystem(system, n);
    if (ZAV_KVPolicy::differs(n, old)) policyTable.setSystemPolicy(currentDomain, n, name.c_str());
  }
  for (ZAV_KVSystem* replaced : systemsOf(found.oldSystems)) {
    ZAV_KVSystem* fresh = manager->getSystem(replaced->identity);
    ZAV_KVPolicy old, n;
    policies(replaced, old, n);
    buildKVSystemReal(replaced, nullptr, &old);
    if (fresh) buildKVSystem(fresh, n);
    if (ZAV_KVPolicy::differs(n, old)) policyTable.setSystemPolicy(currentDomain, n, name.c_str());
  }
  if (found.sameName) {
    for (ZAV_KVSystem* gone : systemsOf(*found.sameName)) {
      const ZAV_KVPolicy* recorded = oldPolicyOf(gone, global);
      if (recorded) {
        ZAV_KVPolicy old = *recorded;
        purgeKVSystem(gone, &old);
      }
      manager->deleteSystem(gone->identity);
    }
  }
  return kBuilt;
}

int ZAV_KVAGeNT::updateTopo(char* domain, char* agentParm, char*, int, bool) {
  ZAV_TraceScope trace("ZAV_KVAGeNT::updateTopo", 3, {domain, agentParm});
  zavCopyField(currentDomain, domain);
  buildType = ZAV_BUILD;
  zavDiag("In updateTopo(), ready to call parsePolicy\n");
  ZAV_PolicyRequest request = parsePolicy(agentParm);
  ZAV_KVPolicy policy = request.policy;  // unset levels are inherited per system
  ZAV_AgentPolicy* record = policyTable.getPolicy(currentDomain);
  ZAV_KVPolicy globalCopy;
  const ZAV_KVPolicy* global = nullptr;
  if (record && record->hasGlobal) {
    globalCopy = record->global;
    global = &globalCopy;
  }
  bool named = request.systemName || request.groupName;

  if (!request.rebuild && !manager) return failRequest(kNoInventory, false, true);
  if (request.rebuild && named && !manager && !replaceInventory()) return failRequest(kNoInventory, false, true);

  startRequest(currentDomain, request);
  // What is recorded keeps no unset level: it is filled from the entry it
  // replaces (the group's, else the global one), else the default.
  ZAV_KVPolicy recorded = policy;
  if (request.systemName) {
    if (updateForSystem(*request.systemName, policy, global) != kBuilt) return kFailed;
  } else if (request.groupName) {
    std::unique_ptr<ZAV_DoubleLinkedList> groups = manager->findGroup(request.groupName->c_str());
    if (!groups || groups->getObjectCount() == 0) {
      zavDiag("Couldn't find any objects for grpname of %s\n", request.groupName->c_str());
      return failRequest(kBadRequest, true, false);
    }
    ZAV_NamedPolicy* groupEntry = policyTable.getPolicy(currentDomain, request.groupName->c_str());
    ZAV_KVPolicy::fillUnset(recorded, groupEntry ? groupEntry->policy
                                                 : (global ? *global : ZAV_PolicyTable::default_policy));
    for (ZAV_KVGroup* group : groupsOf(*groups)) buildKVGroup(group, policy, global);
    policyTable.setGroupPolicy(currentDomain, recorded, request.groupName->c_str());
  } else {
    ZAV_KVPolicy::fillUnset(recorded, global ? *global : ZAV_PolicyTable::default_policy);
    if (request.rebuild) {
      if (!replaceInventory()) return failRequest(kNoInventory, true, true);
      buildType = ZAV_REBUILD;
      managedResourceObject->funcReset();
      buildKVGroups(groupsOf(manager->groups));
      buildKVSystems(recorded);
    } else {
      if (global == nullptr) buildKVGroups(groupsOf(manager->groups));
      buildKVSystems(policy, global);
    }
    policyTable.setGlobalPolicy(currentDomain, recorded);
  }
  finishRequest();
  trace.setResult(kBuilt);
  return kBuilt;
}
