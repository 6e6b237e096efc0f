// Arbitrary bytes as a database file: the library must refuse or load it, a
// loaded database must survive its own JSON form unchanged, and the lister
// must read it (as the names database and, when the first byte is odd, as the
// events database too) and report within its limits, never crashing.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "qntdb.h"
#include "thrdump/thrlister.h"
#include "thrdump/thrvalue.h"

namespace {

std::string g_dir;
std::FILE* g_null = nullptr;

void writeFile(const std::string& name, const uint8_t* data, size_t size) {
  std::FILE* f = std::fopen((g_dir + "/" + name).c_str(), "wb");
  if (!f) __builtin_trap();
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char tmpl[] = "/tmp/thrdump-fuzz.XXXXXX";
  if (!mkdtemp(tmpl)) __builtin_trap();
  g_dir = tmpl;
  setenv("ZAV_QNT_DATA", g_dir.c_str(), 1);
  g_null = std::fopen("/dev/null", "w");
  if (!std::freopen("/dev/null", "w", stdout)) __builtin_trap();  // the report is not looked at
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  if (auto db = qnt::fromJson(text); db.ok()) {
    std::string json = qnt::toJson(*db);
    auto back = qnt::fromJson(json);
    if (!back.ok() || qnt::toJson(*back) != json) __builtin_trap();
  }
  writeFile("NAMES.LGD", data, size);
  if (size && (data[0] & 1)) writeFile("EVENTS4.LGD", data, size);
  else std::remove((g_dir + "/EVENTS4.LGD").c_str());

  zav::thrdump::ThrLister lister(g_null);
  if (lister.readDatabases()) lister.printReport();
  for (const auto& e : lister.events())
    if (e.method.size() > zav::thrdump::kMethodLimit || e.name.size() > zav::thrdump::kNameLimit) __builtin_trap();
  return 0;
}
