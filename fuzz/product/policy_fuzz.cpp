// Arbitrary agent parameters into parsePolicy and the policy table.
#include <cstddef>
#include <cstdint>
#include <string>

#include "kvagent/zavhplcy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.substr(0, text.find('\0'));
  ZAV_PolicyRequest r = parsePolicy(text.c_str());
  auto inRange = [](int32_t v, int32_t hi) { return v >= -1 && v <= hi; };
  if (!inRange(r.policy.securityLevel, 1) || !inRange(r.policy.processLevel, 2) || !inRange(r.policy.monitorLevel, 2)) {
    __builtin_trap();
  }
  ZAV_PolicyTable t;
  const char* domain = "D";
  if (r.groupName) t.setGroupPolicy(domain, r.policy, r.groupName->c_str());
  if (r.systemName) t.setSystemPolicy(domain, r.policy, r.systemName->c_str());
  if (r.systemName && ZAV_PolicyTable::getSystemPolicy(t.getPolicy(domain), r.systemName->c_str()) == nullptr) {
    __builtin_trap();  // what was set is found again by the same name
  }
  t.setGlobalPolicy(domain, r.policy);
  return 0;
}
