// topology_fixture.h - an agent building from an inventory in memory, the
// buffers it queued read back, and the host store they give.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hoststore.h"
#include "ptxread.h"
#include "kvagent/zavhagnt.h"
#include "../share/recorded_lines.h"

using zavhost::PtxField;
using Fields = std::vector<PtxField>;

// One process or monitor list and the rest of a system, as the product lists it.
struct SystemSpec {
  std::string name;
  std::string mac;
  std::string os;
  std::string version;
  std::vector<std::string> protocols;  // "PROTO:address:online" (online 1 or 0)
  std::vector<uint32_t> groups;
  std::vector<std::string> processes;
  std::vector<std::string> monitors;
};

struct GroupSpec {
  uint32_t tag;
  std::string name;
};

// Builds a manager holding exactly the given groups and systems.
std::unique_ptr<ZAV_KorvalentManager> makeInventory(const std::vector<GroupSpec>& groups,
                                                    const std::vector<SystemSpec>& systems);

// Groups 1a "Servers" and 2b "Clients"; WS1 (MAC, VRL, online TCPIP, both
// groups, two processes and two monitors), WS2 (no MAC, WINDOWS_NT, offline
// NETBIOS then TCPIP, group 1a, one process), WS3 (MIRAQ, online TCPIP,
// group 2b).
std::vector<GroupSpec> smallGroups();
std::vector<SystemSpec> smallSystems();

class TestAgent : public ZAV_KVAGeNT {
 public:
  TestAgent(ZAV_ResponseLines& replies, InventoryFactory factory, int maxBufferSize = 26000);
};

class TopologyTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The agent over `factory` (the small inventory when none is given).
  void makeAgent(ZAV_KVAGeNT::InventoryFactory factory = nullptr, int maxBufferSize = 26000);
  int build(const std::string& parms, int type);
  int update(const std::string& parms);
  // Fields of each buffer queued since the last call.
  std::vector<Fields> newBuffers();
  Fields newFields();
  // Headers and object names only: "FUNC BUILD", "0812 <name>", ...
  static std::vector<std::string> skeleton(const Fields& fields);
  // Applies buffers to `store`, each on its own; every one must apply.
  void apply(const std::vector<Fields>& buffers);
  // Skeleton of the new buffers, which are also applied to `store`.
  std::vector<std::string> takeNew();
  // Points the inventory's product programs at scripts of this test: the
  // system listing prints `systemOutput` and exits with `systemExit`; the
  // process and monitor listings print nothing.
  void fakePrograms(ZAV_KorvalentManager* manager, const std::string& systemOutput, int systemExit);

  std::vector<std::string> replies;  // response lines sent to the host
  ZAV_RecordedLines replyChannel{replies};
  std::unique_ptr<TestAgent> agent;
  zavhost::ObjectStore store;
  std::string dir;                   // a fresh directory for the test
  long long seen = 0;
};

// Names as the host sees them (service point SPA).
std::string fullName(const std::string& name, const char* instance = nullptr);
std::string aggName(const std::string& name);
