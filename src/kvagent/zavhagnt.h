// zavhagnt.h - ZAV_KVAGeNT, the agent of the Korvalent product: answers the
// host's topology requests by walking the product inventory and writing the
// managed-resource-object commands for it (buildTopo for a full or fresh
// topology, updateTopo for what changed since the policies last reported).
//
// A request is about the whole inventory, one group or one system (agent
// parameters KVGROUP, KVWORKST), and KVR=Y refreshes the inventory first. The
// topology has three layers: group aggregates, a system aggregate per system
// and group, and under it the real system and its applications.
//
// Ownership: the agent owns the inventory (null after a failed refresh until a
// request with KVR=Y makes a new one), the policy table, the communications
// object and the alert origin record; the base owns the queue manager and the
// generator. Single-threaded: one request is built completely before the next.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "agent/zavgagnt.h"
#include "comm/zavg_response_lines.h"
#include "kvagent/zavhplcy.h"
#include "kvagent/zavhtmgr.h"

struct ZAV_SystemNames;  // the names of one system for the request being built

class ZAV_KVAGeNT : public ZAV_AGeNT {
 public:
  // Makes an inventory; throws ZAV_EXception like the manager's constructor.
  using InventoryFactory = std::function<std::unique_ptr<ZAV_KorvalentManager>()>;

  // Results of buildTopo and updateTopo.
  static constexpr int kBuilt = 0;
  static constexpr int kFailed = 1;
  // Failure codes reported to the host.
  static constexpr int kNoInventory = 2008;
  static constexpr int kBadRequest = 2048;
  // Attempts at the first inventory while the product is not ready, and the wait.
  static constexpr int kInventoryRetries = 9;
  static constexpr int kInventoryWaitSeconds = 60;

  // The agent's start-up: the inventory read from the product programs,
  // retried while the product is not ready. Replies to host commands go to
  // `replies`, which the caller owns and keeps alive as long as the agent.
  ZAV_KVAGeNT(int storageLimit, int maxBufferSize, ZAV_ResponseLines& replies);
  // The inventory (first and after each refresh) made by `factory`, with the
  // same retries; used by tests to build from an inventory in memory.
  ZAV_KVAGeNT(int storageLimit, int maxBufferSize, ZAV_ResponseLines& replies, InventoryFactory factory);
  ~ZAV_KVAGeNT() override;

  int process(int type, int length, void* data) override;
  int buildTopo(char* domain, char* agentParm, int buildType) override;
  int updateTopo(char* domain, char* agentParm, char* level, int sequence, bool flag) override;
  void unsolicitedTopoNotification(void* data) override;
  void PTXCommand(void* command) override;
  void changeNotification(void* change) override;

  // Names derived from the inventory; each result stays valid until the next
  // call of the same operation.
  static char* filterMyName(char* text);
  const char* groupMyName(const ZAV_KVGroup* group);
  const char* systemMyName(ZAV_KVSystem* system);
  const char* systemMyName2(ZAV_KVSystem* system);
  const char* processMyName(const ZAV_KorvalentProcess* process);
  const char* monitorMyName(const ZAV_KorvalentMonitor* monitor);
  const char* systemOtherData(const ZAV_KVSystem* system);
  const char* systemOtherData2();
  const char* systemIPProtocol(ZAV_KVSystem* system);
  const char* protocolAddress(const ZAV_KVProtocol* protocol);
  const char* systemProtocolList(ZAV_KVSystem* system);

  ZAV_KorvalentManager* getInventory() { return manager.get(); }
  ZAV_PolicyTable& getPolicyTable() { return policyTable; }

 private:
  void createInventory();
  void reserveQueueStorage();
  // What a full build under the default policy writes a system (its
  // aggregate, real object and security monitor; the group share included).
  static constexpr size_t kQueueBytesPerSystem = 1600;
  bool replaceInventory();
  void funcKVBuild(int type);
  void funcKVPurge();
  void buildKVGroups(const std::vector<ZAV_KVGroup*>& groups);
  void buildKVSystems(const ZAV_KVPolicy& policy);
  void buildKVSystems(const ZAV_KVPolicy& policy, const ZAV_KVPolicy* fallback);
  void buildKVSystemAgg(ZAV_KVSystem* system, bool withGroups);
  void buildKVSystemAggFor(ZAV_KVSystem* system, ZAV_KVGroup* group);
  void buildKVSystemReal(ZAV_KVSystem* system, const ZAV_KVPolicy* newPolicy, const ZAV_KVPolicy* oldPolicy);
  void buildKVApplications(ZAV_KVSystem* system, const ZAV_KVPolicy& n, const ZAV_KVPolicy* o,
                           const ZAV_SystemNames& names);
  void buildKVGroup(ZAV_KVGroup* group, const ZAV_KVPolicy& policy);
  void buildKVGroup(ZAV_KVGroup* group, const ZAV_KVPolicy& policy, const ZAV_KVPolicy* fallback);
  void buildKVSystem(ZAV_KVSystem* system, const ZAV_KVPolicy& policy);
  void purgeKVSystem(ZAV_KVSystem* system, const ZAV_KVPolicy* oldPolicy);
  void purgeObject(const char* cls, const char* name, const char* instance);
  const ZAV_KVPolicy* oldPolicyOf(ZAV_KVSystem* system, const ZAV_KVPolicy* fallback);

  int startRequest(const char* domain, const ZAV_PolicyRequest& request);
  int failRequest(int code, bool started, bool resetQueue);
  int buildForSystem(const std::string& name, const ZAV_KVPolicy& policy);
  int updateForSystem(const std::string& name, const ZAV_KVPolicy& policy, const ZAV_KVPolicy* global);
  void finishRequest();
  void checkResult(int rc, const ZAV_KVSystem* system, const char* cls);

  static std::vector<ZAV_KVGroup*> groupsOf(ZAV_DoubleLinkedList& list);
  static std::vector<ZAV_KVSystem*> systemsOf(ZAV_DoubleLinkedList& list);

  InventoryFactory factory;
  std::unique_ptr<ZAV_KorvalentManager> manager;
  ZAV_PolicyTable policyTable;
  char currentDomain[20] = {};
  int buildType = ZAV_BUILD;
  int mroFunction = -1;  // -1 none yet, 0 PURGE, 1 BUILD, 2 REBUILD, 3 after DELINKAB

  // Results of the name operations.
  char groupName[16] = {};
  char systemName[256] = {};
  char systemName2[256] = {};
  char processName[256] = {};
  char monitorName[256] = {};
  char otherData[256] = {};
  char otherData2[128] = {};
  char ipAddress[128] = {};
  char address[128] = {};
  char protocolList[256] = {};
};
