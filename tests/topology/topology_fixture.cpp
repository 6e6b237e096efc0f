/*
 * Builds topology-test agents over an inventory held in memory, reads back the buffers they queue,
 * and applies those buffers to a host object store. makeInventory turns group and system specs
 * into a manager, and makeAgent hands a factory for it to a TestAgent. build and update drive the
 * agent. newBuffers drains the queue for domain NETA, starting after the last sequence number
 * seen, and takeNew applies those buffers to `store` and reduces them to a skeleton. SetUp gives
 * each test a fresh temporary runtime directory, which TearDown deletes once the agent is gone.
 */
#include "topology_fixture.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "buffer/zavgb.h"
#include "buffer/zavgbqm.h"
#include "share/zavgtrc.h"
#include "kvagent/zavhnfc.h"

// One system record per protocol entry, all with the same name, MAC, OS and identity. `system`
// keeps what the last addSystem returned, and groups, processes and monitors are attached to it.
std::unique_ptr<ZAV_KorvalentManager> makeInventory(const std::vector<GroupSpec>& groups,
                                                    const std::vector<SystemSpec>& systems) {
  auto manager = std::make_unique<ZAV_KorvalentManager>(ZAV_KorvalentManager::Detect::later);
  for (const GroupSpec& g : groups) {
    auto record = std::make_unique<ZAV_KorvalentGroup>();
    record->tag = g.tag;
    // snprintf with "%s" cuts the name to the field's size and always terminates it.
    std::snprintf(record->name, sizeof record->name, "%s", g.name.c_str());
    manager->addGroup(std::move(record));
  }
  for (const SystemSpec& s : systems) {
    ZAV_KVSystem* system = nullptr;
    for (const std::string& p : s.protocols) {
      auto record = std::make_unique<ZAV_KorvalentSystem>();
      size_t a = p.find(':'), b = p.rfind(':');
      std::snprintf(record->systemName, sizeof record->systemName, "%s", s.name.c_str());
      std::snprintf(record->protocol, sizeof record->protocol, "%s", p.substr(0, a).c_str());
      std::snprintf(record->address, sizeof record->address, "%s", p.substr(a + 1, b - a - 1).c_str());
      record->online = p.substr(b + 1) == "1";
      std::snprintf(record->macAddress, sizeof record->macAddress, "%s", s.mac.c_str());
      std::snprintf(record->osName, sizeof record->osName, "%s", s.os.c_str());
      std::snprintf(record->osVersion, sizeof record->osVersion, "%s", s.version.c_str());
      // Identity as the product gives it: the MAC address, else the address
      // of the system's first record.
      std::string first = s.protocols.front();
      // For WS2, which has no MAC, this yields "WS2NB" from "NETBIOS:WS2NB:0", so both of its
      // records get that identity.
      first = first.substr(first.find(':') + 1);
      first = first.substr(0, first.rfind(':'));
      record->identity = s.mac.empty() ? first : s.mac;
      record->fullName = s.name;
      system = manager->addSystem(std::move(record));
    }
    // Each group tag is linked both ways: the system is added to the group, and the group to the
    // system.
    for (uint32_t tag : s.groups) {
      ZAV_KVGroup* group = manager->getGroup(tag);
      group->systems.addObjectToEnd(system);
      system->groups.addObjectToEnd(group);
    }
    for (const std::string& name : s.processes) {
      auto* process = new ZAV_KorvalentProcess;
      std::snprintf(process->processName, sizeof process->processName, "%s", name.c_str());
      system->processes.addObjectToEnd(process);
    }
    // Monitor ids restart at 1 for each system, so ws1's "cpu" is 1 and "disk" is 2.
    uint32_t id = 1;
    for (const std::string& name : s.monitors) {
      auto* monitor = new ZAV_KorvalentMonitor;
      monitor->monitorId = id++;
      std::snprintf(monitor->monitorName, sizeof monitor->monitorName, "%s", name.c_str());
      system->monitors.addObjectToEnd(monitor);
    }
  }
  return manager;
}

std::vector<GroupSpec> smallGroups() { return {{0x1a, "Servers"}, {0x2b, "Clients"}}; }

std::vector<SystemSpec> smallSystems() {
  return {
      {"ws1", "0800200C9A66", "VRL", "4", {"TCPIP:9.1.2.3:1"}, {0x1a, 0x2b}, {"init", "db2"}, {"cpu", "disk"}},
      {"WS2", "", "WINDOWS_NT", "4.0", {"NETBIOS:WS2NB:0", "TCPIP:9.1.2.4:0"}, {0x1a}, {"svc"}, {}},
      {"WS3", "", "MIRAQ", "1", {"TCPIP:9.1.2.5:1"}, {0x2b}, {}, {}},
  };
}

// Sets the service point to SPA, the value fullName() puts in its first component.
TestAgent::TestAgent(ZAV_ResponseLines& replies, InventoryFactory factory, int maxBufferSize)
    : ZAV_KVAGeNT(-1, maxBufferSize, replies, std::move(factory)) {
  std::strcpy(servicePointName, "SPA");
}

void TopologyTest::SetUp() {
  // mkdtemp replaces the XXXXXX in place, which is why the pattern is a writable array. setenv's
  // third argument 1 overwrites any earlier ZAV_RUNTIME_DIR.
  zavSetDiagnostics(false);
  char pattern[] = "/tmp/zavtopoXXXXXX";
  dir = mkdtemp(pattern);
  setenv("ZAV_RUNTIME_DIR", dir.c_str(), 1);
}

void TopologyTest::TearDown() {
  // The agent is destroyed first, while its runtime directory still exists.
  agent.reset();
  std::filesystem::remove_all(dir);
}

void TopologyTest::makeAgent(ZAV_KVAGeNT::InventoryFactory factory, int maxBufferSize) {
  if (!factory) factory = [] { return makeInventory(smallGroups(), smallSystems()); };
  agent = std::make_unique<TestAgent>(replyChannel, std::move(factory), maxBufferSize);
  // A new agent starts a new queue, so reading restarts from sequence 0.
  seen = 0;
}

int TopologyTest::build(const std::string& parms, int type) {
  // buildTopo and updateTopo take non-const char*, so the arguments are copied into local strings.
  std::string domain = "NETA", p = parms;
  return agent->buildTopo(domain.data(), p.data(), type);
}

int TopologyTest::update(const std::string& parms) {
  std::string domain = "NETA", p = parms, level = "";
  return agent->updateTopo(domain.data(), p.data(), level.data(), 0, false);
}

std::vector<Fields> TopologyTest::newBuffers() {
  std::vector<Fields> out;
  ZAV_SequenceNumber number = seen;
  // Asked for the buffer after `number`, getNextBuffer writes the returned buffer's number back
  // into `number`. The loop ends when it returns null.
  while (ZAV_Buffer* buffer = agent->getBufferQueueManager()->getNextBuffer("NETA", number, &number)) {
    int length = 0;
    char* data = buffer->getBufferData(&length);
    Fields fields;
    std::string error;
    // Null data is read as empty. An unreadable buffer is reported as a failure, but whatever
    // fields it gave are still pushed, so there is still one entry per buffer.
    if (!zavhost::readPtxFields(std::string(data ? data : "", static_cast<size_t>(length)), fields, error)) {
      ADD_FAILURE() << "unreadable buffer " << number << ": " << error;
    }
    out.push_back(std::move(fields));
    // `seen` advances, so the next call returns only buffers queued after this one.
    seen = number;
  }
  return out;
}

Fields TopologyTest::newFields() {
  Fields out;
  for (auto& b : newBuffers()) out.insert(out.end(), b.begin(), b.end());
  return out;
}

std::vector<std::string> TopologyTest::skeleton(const Fields& fields) {
  std::vector<std::string> out;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].name == "FUNC") out.push_back("FUNC " + fields[i].value);
    // A CN field is joined with the value of the field after it, the NR: CN 0812 and NR G give
    // "0812 G". P_S is kept as a bare marker without its value.
    if (fields[i].name == "CN" && i + 1 < fields.size()) out.push_back(fields[i].value + " " + fields[i + 1].value);
    if (fields[i].name == "P_S") out.push_back("P_S");
  }
  return out;
}

void TopologyTest::apply(const std::vector<Fields>& buffers) {
  for (const Fields& b : buffers) {
    // Each buffer is applied on its own, so a buffer refused in the middle does not stop the ones
    // after it.
    auto result = store.applyFields(b);
    EXPECT_TRUE(result.applied) << result.error;
  }
}

std::string fullName(const std::string& name, const char* instance) {
  // fullName("ws1", "x") gives the SPA and ZAVHKORV components, then "=ws1", then
  // ",2.999.2.1.240=x"; with no instance the last component is left out.
  std::string out = "2.9.3.2.7.4=SPA,2.999.1.0.0.3519=BLYTHMOR.ZAVHKORV,2.999.1.0.0.2216=" + name;
  if (instance) out += std::string(",2.999.2.1.240=") + instance;
  return out;
}
std::string aggName(const std::string& name) { return "2.999.1.0.0.3519=Dravimet,2.999.1.0.0.6467=" + name; }

std::vector<std::string> TopologyTest::takeNew() {
  std::vector<Fields> buffers = newBuffers();
  apply(buffers);
  Fields all;
  // The skeleton covers every new buffer in queue order, as one list.
  for (auto& b : buffers) all.insert(all.end(), b.begin(), b.end());
  return skeleton(all);
}

void TopologyTest::fakePrograms(ZAV_KorvalentManager* manager, const std::string& systemOutput, int systemExit) {
  auto write = [&](const std::string& name, const std::string& text) {
    std::string path = dir + "/" + name;
    FILE* f = std::fopen(path.c_str(), "w");
    std::fputs(text.c_str(), f);
    std::fclose(f);
    return path;
  };
  std::string out = write("sys.out", systemOutput);
  // The path is quoted with single quotes, so the shell passes it to cat as a single word.
  std::string sys = write("kvrsys.sh", "#!/bin/sh\ncat '" + out + "'\nexit " + std::to_string(systemExit) + "\n");
  std::string none = write("none.sh", "#!/bin/sh\nexit 0\n");
  // owner_all replaces the mode with read, write and execute for the owner only, which makes the
  // scripts runnable.
  std::filesystem::permissions(sys, std::filesystem::perms::owner_all);
  std::filesystem::permissions(none, std::filesystem::perms::owner_all);
  manager->sysProgram = sys;
  manager->procProgram = none;
  manager->monProgram = none;
}
