// zavhplcy.h - reporting policies: how much topology to report about each
// system, parsed from a host's agent parameters (parsePolicy), and the table
// of the policies under which topology was last sent to each host domain
// (ZAV_PolicyTable): one for the whole inventory, one per group, one per
// system.
//
// Ownership: the table owns its domain records and their named entries; every
// set operation copies the policy it is given. Pointers returned by lookups
// stay valid until that entry (or its domain record) is deleted. Names are
// compared exactly; group and system names keep all 32 characters the
// inventory allows, domain names 19.
#pragma once

#include <cstdint>
#include <list>
#include <optional>
#include <string>

class ZAV_KVSystem;

// Three levels; -1 in any of them means "not given" (inherited later).
struct ZAV_KVPolicy {
  int32_t securityLevel = 0;  // 1: report the security monitor; 0: do not
  int32_t processLevel = 0;   // 0 nothing, 1 the process manager, 2 it and every process
  int32_t monitorLevel = 0;   // 0 nothing, 1 the monitor manager, 2 it and every monitor

  // Every field of `target` that is -1 takes the field of `source`.
  static void fillUnset(ZAV_KVPolicy& target, const ZAV_KVPolicy& source);
  // True unless all three fields are equal.
  static bool differs(const ZAV_KVPolicy& a, const ZAV_KVPolicy& b);
};

// What one agent parameter text asks for.
struct ZAV_PolicyRequest {
  ZAV_KVPolicy policy;
  std::optional<std::string> systemName;  // KVWORKST: the request is about that system
  std::optional<std::string> groupName;   // KVGROUP: the request is about that group
  bool rebuild = false;                   // KVR=Y: rebuild the inventory first
};

// Reads KVWORKST, KVGROUP, KVR, KVC, KVS, KVP and KVM from the comma-separated
// agent parameters (names without regard to case; a null or empty text asks
// for the default policy {0, 0, 0}). KVC=Y starts from {-1, -1, -1} so only
// the levels named are fixed. The caller's text is not changed; names are
// returned whole.
ZAV_PolicyRequest parsePolicy(const char* agentParm);

// The policy of one group or one system, by name.
struct ZAV_NamedPolicy {
  char name[33] = {};
  ZAV_KVPolicy policy;
};

// What was reported to one host domain.
struct ZAV_AgentPolicy {
  char domain[20] = {};
  int32_t hasGlobal = 0;  // 1: `global` holds the policy of a full topology
  ZAV_KVPolicy global;
  std::list<ZAV_NamedPolicy> groupPolicies;  // the most recently set last
  std::list<ZAV_NamedPolicy> systemPolicies;
};

class ZAV_PolicyTable {
 public:
  static const ZAV_KVPolicy default_policy;  // {0, 0, 0}

  ZAV_AgentPolicy* getPolicy(const char* domain);
  ZAV_NamedPolicy* getPolicy(const char* domain, const char* group);
  // The policy the system was last reported under: its own entry, else the
  // entry of the most recently set group it belongs to; null otherwise (the
  // caller falls back to the domain's global policy).
  const ZAV_KVPolicy* getPolicy(const char* domain, ZAV_KVSystem* system);
  static ZAV_NamedPolicy* getGroupPolicy(ZAV_AgentPolicy* record, const char* name);
  static ZAV_NamedPolicy* getSystemPolicy(ZAV_AgentPolicy* record, const char* name);

  // A full topology: sets `global` and drops every group and system entry.
  void setGlobalPolicy(const char* domain, const ZAV_KVPolicy& policy);
  // Updates (and moves to the end) or appends the group's entry.
  void setGroupPolicy(const char* domain, const ZAV_KVPolicy& policy, const char* group);
  // Updates in place or appends the system's entry.
  void setSystemPolicy(const char* domain, const ZAV_KVPolicy& policy, const char* system);

  static void deleteGroupPolicies(ZAV_AgentPolicy* record);
  static void deleteSystemPolicies(ZAV_AgentPolicy* record);
  void deletePolicy(const char* domain);
  void deleteSystemPolicy(const char* domain, const char* system);

  std::size_t domainCount() const { return records_.size(); }

 private:
  ZAV_AgentPolicy& recordFor(const char* domain);
  std::list<ZAV_AgentPolicy> records_;
};
