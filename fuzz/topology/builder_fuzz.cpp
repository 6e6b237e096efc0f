// Hostile group names, system names, MAC addresses, protocol addresses,
// process and monitor names through the topology builder. Whatever the
// inventory, every buffer must read back whole and apply at the host on its
// own, and buffers of any size must give the host the same objects as one
// large buffer.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "hoststore.h"
#include "ptxread.h"
#include "buffer/zavgb.h"
#include "buffer/zavgbqm.h"
#include "share/zavgtrc.h"
#include "kvagent/zavhagnt.h"

namespace {

// Reads the fuzz input as a stream of small numbers and texts.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  // Past the end of the input every byte reads as 0, so even a short input gives a full inventory
  // of one group, one system and one protocol record, with every text empty.
  uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  std::string text(size_t max) {
    // The length byte is taken modulo max + 1, so a text has at most max characters. For example,
    // max 12 and a length byte of 200 ask for 200 % 13 = 5 bytes. NUL bytes count against the
    // length but are dropped, so the text can come out shorter.
    size_t length = byte() % (max + 1);
    std::string out;
    while (out.size() < length && pos_ < size_) {
      char c = static_cast<char>(data_[pos_++]);
      if (c != '\0') out.push_back(c);
    }
    return out;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

template <size_t N>
void put(char (&field)[N], const std::string& text) {
  // snprintf cuts a text longer than N - 1 characters and always terminates the field, so hostile
  // lengths never overrun the record.
  std::snprintf(field, N, "%s", text.c_str());
}

// Every choice comes from the Input stream, so the same bytes always give the same inventory; this
// is what lets the two runs below be compared.
std::unique_ptr<ZAV_KorvalentManager> inventory(const std::vector<uint8_t>& bytes) {
  Input in(bytes.data(), bytes.size());
  auto manager = std::make_unique<ZAV_KorvalentManager>(ZAV_KorvalentManager::Detect::later);
  int groups = 1 + in.byte() % 3;
  for (int g = 0; g < groups; ++g) {
    auto record = std::make_unique<ZAV_KorvalentGroup>();
    // The tag is a byte shifted left by 0 to 24 bits. The getGroup check keeps the first group for
    // a tag and drops later groups with the same tag.
    record->tag = static_cast<uint32_t>(in.byte()) << (in.byte() % 25);
    put(record->name, in.text(32));
    if (!manager->getGroup(record->tag)) manager->addGroup(std::move(record));
  }
  static const char* const kOs[] = {"VRL", "WINDOWS", "WINDOWS_95", "WINDOWS_NT", "NETWARE", "MIRAQ"};
  int systems = 1 + in.byte() % 5;
  for (int s = 0; s < systems; ++s) {
    // These values are drawn once per system, so every protocol record of the system shares its
    // name, MAC, OS, version and identity "systemN". `system` keeps what the last addSystem
    // returns, and the loops below attach to it.
    std::string name = in.text(32), mac = in.text(12), os = kOs[in.byte() % 6], version = in.text(18);
    ZAV_KVSystem* system = nullptr;
    int protocols = 1 + in.byte() % 3;
    for (int p = 0; p < protocols; ++p) {
      auto record = std::make_unique<ZAV_KorvalentSystem>();
      put(record->systemName, name);
      // About half the records use TCPIP; the rest carry a hostile protocol text of up to 16
      // characters.
      put(record->protocol, in.byte() % 2 ? std::string("TCPIP") : in.text(16));
      put(record->address, in.text(65));
      record->online = in.byte() % 2;
      put(record->macAddress, mac);
      put(record->osName, os);
      put(record->osVersion, version);
      record->identity = "system" + std::to_string(s);
      system = manager->addSystem(std::move(record));
    }
    // Each group is linked to the system in both directions on a coin flip, so a system can belong
    // to none, some or all groups.
    for (void* g = manager->groups.getFirst(); g; g = manager->groups.getNext()) {
      if (in.byte() % 2 == 0) continue;
      auto* group = static_cast<ZAV_KVGroup*>(g);
      group->systems.addObjectToEnd(system);
      system->groups.addObjectToEnd(group);
    }
    // Zero to two processes and monitors per system; the monitor ids count down from m, so they
    // are 2 then 1, or just 1.
    for (int p = in.byte() % 3; p > 0; --p) {
      auto* process = new ZAV_KorvalentProcess;
      put(process->processName, in.text(263));
      system->processes.addObjectToEnd(process);
    }
    for (int m = in.byte() % 3; m > 0; --m) {
      auto* monitor = new ZAV_KorvalentMonitor;
      monitor->monitorId = static_cast<uint32_t>(m);
      put(monitor->monitorName, in.text(35));
      system->monitors.addObjectToEnd(monitor);
    }
  }
  return manager;
}

// Builds and then updates the topology with buffers of `size`; the host
// store they give. Aborts when a buffer does not read back or apply.
zavhost::ObjectStore run(const std::vector<uint8_t>& bytes, int size, const std::string& first,
                         const std::string& second) {
  struct : ZAV_ResponseLines {
    int sendLine(const char*) override { return 0; }  // a build sends no reply
  } noLines;
  // The factory captures a copy of the bytes, so it does not depend on the caller's vector.
  ZAV_KVAGeNT agent(-1, size, noLines, [bytes] { return inventory(bytes); });
  char domain[] = "NETA";
  // buildTopo and updateTopo take non-const pointers, so the policies are copied into strings the
  // calls may write to.
  std::string p1 = first, p2 = second;
  // A full rebuild with the first policy, then an update with the second; the buffers from both
  // calls queue for NETA and are drained below.
  agent.buildTopo(domain, p1.data(), ZAV_REBUILD);
  agent.updateTopo(domain, p2.data(), domain, 0, false);
  zavhost::ObjectStore store;
  ZAV_SequenceNumber number = 0;
  // getNextBuffer writes the number of the buffer it returns back into `number`, so the loop walks
  // the queue until it gets null.
  while (ZAV_Buffer* buffer = agent.getBufferQueueManager()->getNextBuffer("NETA", number, &number)) {
    int length = 0;
    char* data = buffer->getBufferData(&length);
    std::vector<zavhost::PtxField> fields;
    std::string error;
    // Each buffer must parse and apply on its own, without help from the buffers before it.
    if (!zavhost::readPtxFields(std::string(data ? data : "", static_cast<size_t>(length)), fields, error)) {
      std::fprintf(stderr, "buffer %lld does not read back: %s\n", static_cast<long long>(number), error.c_str());
      std::abort();
    }
    for (const auto& f : fields) {
      if (f.name == "NR" && f.value.size() > 254) std::abort();
    }
    // All buffers apply to one store, so the store ends up holding the build and the update
    // together.
    auto result = store.applyFields(fields);
    if (!result.applied) {
      std::fprintf(stderr, "size %d buffer %lld refused: %s\n", size, static_cast<long long>(number),
                   result.error.c_str());
      std::abort();
    }
  }
  return store;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zavSetDiagnostics(false);
  if (size < 2) return 0;
  static const char* const kPolicies[] = {"", "KVS=Y,KVP=A,KVM=A", "KVP=AL", "KVC=Y,KVM=A", "KVS=Y"};
  std::string first = kPolicies[data[0] % 5], second = kPolicies[data[1] % 5];
  // The small size runs from 700 to 2699. For example, first bytes 3 and 10 give 700 + (21 + 10) %
  // 2000 = 731.
  int small = 700 + (data[0] * 7 + data[1]) % 2000;
  std::vector<uint8_t> bytes(data + 2, data + size);
  zavhost::ObjectStore large = run(bytes, 26000, first, second);
  zavhost::ObjectStore split = run(bytes, small, first, second);
  // Splitting into small buffers must give the same objects with the same attributes, links and
  // named fields. On any difference, both versions are dumped to stderr before the abort.
  if (large.objects().size() != split.objects().size()) std::abort();
  for (const auto& [key, object] : large.objects()) {
    const zavhost::StoredObject* other = split.find(key.first, key.second);
    if (!other || other->attributes != object.attributes || other->links != object.links ||
        other->namedFields != object.namedFields) {
      std::fprintf(stderr, "size %d: object %s %s differs\n", small, key.first.c_str(), key.second.c_str());
      auto dump = [](const zavhost::StoredObject* o) {
        if (!o) return;
        for (const auto& [id, a] : o->attributes) std::fprintf(stderr, "  %s=%s\n", id.c_str(), a.data.c_str());
        for (const auto& [n, v] : o->namedFields) std::fprintf(stderr, "  %s:%s\n", n.c_str(), v.c_str());
        for (const auto& l : o->links) std::fprintf(stderr, "  %s -> %s\n", l.field.c_str(), l.otherName.c_str());
      };
      dump(&object);
      std::fprintf(stderr, "---\n");
      dump(other);
      std::abort();
    }
  }
  return 0;
}
