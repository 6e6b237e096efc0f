// zavhplcy.cpp - agent parameters into policies; the per-domain policy table.
#include "kvagent/zavhplcy.h"

#include <strings.h>

#include <cstring>
#include <vector>

#include "share/zavgtrc.h"
#include "kvagent/zavhaprm.h"
#include "kvagent/zavhtmgr.h"
#include "share/zavg_field_copy.h"

namespace {


// Names are stored cut to their field; a lookup cuts its argument the same way
// so the same long name always finds its own entry.
template <std::size_t N>
bool sameName(const char (&stored)[N], const char* name) {
  // Compares at most N-1 bytes and also requires equal lengths after cutting. With name[33], a
  // stored 32-character cut and a 40-character argument match when their first 32 bytes agree,
  // because strnlen(name, 32) is then 32 as well. A null name never matches.
  return name != nullptr && std::strncmp(stored, name, N - 1) == 0 && strnlen(stored, N) == strnlen(name, N - 1);
}

// Walks the list in order and returns the first entry whose name matches; null when none does, and
// for a null name.
ZAV_NamedPolicy* findNamed(std::list<ZAV_NamedPolicy>& list, const char* name) {
  for (auto& entry : list) {
    if (sameName(entry.name, name)) return &entry;
  }
  return nullptr;
}

// Case does not matter: "a" gives 2, "al" gives 1, and any other text gives 0.
int32_t managerLevel(const char* value) {
  if (strcasecmp(value, "A") == 0) return 2;
  if (strcasecmp(value, "AL") == 0) return 1;
  return 0;
}

}  // namespace

// ---- policies -------------------------------------------------------------------

void ZAV_KVPolicy::fillUnset(ZAV_KVPolicy& target, const ZAV_KVPolicy& source) {
  // Only -1 counts as unset, and 0 is kept. Filling {-1, 2, -1} from {1, 0, 0} gives {1, 2, 0}.
  if (target.securityLevel == -1) target.securityLevel = source.securityLevel;
  if (target.processLevel == -1) target.processLevel = source.processLevel;
  if (target.monitorLevel == -1) target.monitorLevel = source.monitorLevel;
}

bool ZAV_KVPolicy::differs(const ZAV_KVPolicy& a, const ZAV_KVPolicy& b) {
  return a.securityLevel != b.securityLevel || a.processLevel != b.processLevel || a.monitorLevel != b.monitorLevel;
}

ZAV_PolicyRequest parsePolicy(const char* agentParm) {
  ZAV_TraceScope trace("ZAV_KVAGeNT::parsePolicy", 3, {agentParm});
  ZAV_PolicyRequest request;
  // A null text returns this default with no names and rebuild false.
  request.policy = ZAV_PolicyTable::default_policy;
  if (agentParm == nullptr) return request;
  // The reader trims the text in place: give it a copy. A value is never
  // longer than the whole text, so `value` never cuts one.
  std::vector<char> text(agentParm, agentParm + std::strlen(agentParm) + 1);
  // One byte larger than the copy with its terminator, so any value found in it fits whole.
  std::vector<char> value(text.size() + 1);
  ZAV_AgentParms parms(text.data());
  // Null when the parameter is absent. Otherwise `value` holds its text, so each line below reads
  // it at once, before the next call overwrites it.
  auto get = [&](const char* name) { return parms.getAgentParm(name, value.data(), value.size()); };

  if (get("KVWORKST") != nullptr) request.systemName = value.data();
  if (get("KVGROUP") != nullptr) request.groupName = value.data();
  // Only Y, in any case, sets rebuild. Any other value, or none, leaves it false.
  request.rebuild = get("KVR") != nullptr && strcasecmp(value.data(), "Y") == 0;
  // KVC is read before KVS, KVP and KVM, so "KVC=Y,KVP=A" gives {-1, 2, -1}, while "KVP=A" alone
  // gives {0, 2, 0}.
  if (get("KVC") != nullptr && strcasecmp(value.data(), "Y") == 0) request.policy = ZAV_KVPolicy{-1, -1, -1};
  // Any value other than Y turns the security level off.
  if (get("KVS") != nullptr) request.policy.securityLevel = strcasecmp(value.data(), "Y") == 0 ? 1 : 0;
  if (get("KVP") != nullptr) request.policy.processLevel = managerLevel(value.data());
  if (get("KVM") != nullptr) request.policy.monitorLevel = managerLevel(value.data());
  return request;
}

// ---- the table --------------------------------------------------------------------

const ZAV_KVPolicy ZAV_PolicyTable::default_policy{0, 0, 0};

// A linear walk over the domain records using the cut-name comparison; null for an unknown or null
// domain.
ZAV_AgentPolicy* ZAV_PolicyTable::getPolicy(const char* domain) {
  for (auto& record : records_) {
    if (sameName(record.domain, domain)) return &record;
  }
  return nullptr;
}

ZAV_NamedPolicy* ZAV_PolicyTable::getPolicy(const char* domain, const char* group) {
  ZAV_AgentPolicy* record = getPolicy(domain);
  return record != nullptr ? getGroupPolicy(record, group) : nullptr;
}

// Three steps: the system's own entry, then the domain's group entries, then null. The domain's
// global policy is never looked at here.
const ZAV_KVPolicy* ZAV_PolicyTable::getPolicy(const char* domain, ZAV_KVSystem* system) {
  ZAV_AgentPolicy* record = getPolicy(domain);
  if (record == nullptr || system == nullptr) return nullptr;
  if (ZAV_NamedPolicy* own = getSystemPolicy(record, system->name)) return &own->policy;
  // The group whose policy was set most recently wins.
  for (auto entry = record->groupPolicies.rbegin(); entry != record->groupPolicies.rend(); ++entry) {
    // The system's group names are compared whole with strcmp, not cut as sameName does.
    for (void* g = system->groups.getFirst(); g != nullptr; g = system->groups.getNext()) {
      if (std::strcmp(static_cast<ZAV_KVGroup*>(g)->name, entry->name) == 0) return &entry->policy;
    }
  }
  return nullptr;
}

ZAV_NamedPolicy* ZAV_PolicyTable::getGroupPolicy(ZAV_AgentPolicy* record, const char* name) {
  return record != nullptr ? findNamed(record->groupPolicies, name) : nullptr;
}

ZAV_NamedPolicy* ZAV_PolicyTable::getSystemPolicy(ZAV_AgentPolicy* record, const char* name) {
  return record != nullptr ? findNamed(record->systemPolicies, name) : nullptr;
}

// Get-or-create. A new record starts with hasGlobal 0, global {0, 0, 0} and no named entries.
ZAV_AgentPolicy& ZAV_PolicyTable::recordFor(const char* domain) {
  if (ZAV_AgentPolicy* record = getPolicy(domain)) return *record;
  ZAV_AgentPolicy& record = records_.emplace_back();
  zavCopyField(record.domain, domain);
  return record;
}

// A full topology supersedes every named entry, so both lists are emptied after the global policy
// is stored.
void ZAV_PolicyTable::setGlobalPolicy(const char* domain, const ZAV_KVPolicy& policy) {
  ZAV_AgentPolicy& record = recordFor(domain);
  record.global = policy;
  record.hasGlobal = 1;
  deleteGroupPolicies(&record);
  deleteSystemPolicies(&record);
}

void ZAV_PolicyTable::setGroupPolicy(const char* domain, const ZAV_KVPolicy& policy, const char* group) {
  ZAV_AgentPolicy& record = recordFor(domain);
  auto& list = record.groupPolicies;
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (sameName(it->name, group)) {
      it->policy = policy;
      // splice relinks the node without copying it, so pointers to this entry stay valid.
      list.splice(list.end(), list, it);  // most recently set last
      return;
    }
  }
  ZAV_NamedPolicy& entry = list.emplace_back();
  zavCopyField(entry.name, group);
  entry.policy = policy;
}

void ZAV_PolicyTable::setSystemPolicy(const char* domain, const ZAV_KVPolicy& policy, const char* system) {
  ZAV_AgentPolicy& record = recordFor(domain);
  // Unlike group entries, an updated system entry keeps its place in the list.
  if (ZAV_NamedPolicy* entry = findNamed(record.systemPolicies, system)) {
    entry->policy = policy;
    return;
  }
  ZAV_NamedPolicy& entry = record.systemPolicies.emplace_back();
  zavCopyField(entry.name, system);
  entry.policy = policy;
}

void ZAV_PolicyTable::deleteGroupPolicies(ZAV_AgentPolicy* record) {
  if (record != nullptr) record->groupPolicies.clear();
}

void ZAV_PolicyTable::deleteSystemPolicies(ZAV_AgentPolicy* record) {
  if (record != nullptr) record->systemPolicies.clear();
}

void ZAV_PolicyTable::deletePolicy(const char* domain) {
  // Drops every matching record together with its named entries. Pointers obtained earlier for
  // that domain are then no longer valid.
  records_.remove_if([&](const ZAV_AgentPolicy& r) { return sameName(r.domain, domain); });
}

void ZAV_PolicyTable::deleteSystemPolicy(const char* domain, const char* system) {
  if (ZAV_AgentPolicy* record = getPolicy(domain)) {
    // Removes every matching entry. An unknown domain is a no-op.
    record->systemPolicies.remove_if([&](const ZAV_NamedPolicy& e) { return sameName(e.name, system); });
  }
}
