// kvinventory.h - the product inventory database shared by the product
// stand-ins (KVRSYSCL, KVPROCCL, KVSMONCL), the generator kvinvgen and tests.
//
// One SQLite file, named by $ZAV_KV_INVENTORY, holds groups, systems (one row
// per system), their protocols (one row per system and protocol, each with
// its address), group membership, processes, monitors and the fault table
// through which a test asks a stand-in to misbehave. Values are stored as the
// product prints them (a unique id with its two-character prefix, a MAC
// address with "0x").
//
// KvInventory owns its connection; statements are prepared and finalised
// within each call.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kvsim {

// The tables and indexes; executed by create(), which also marks the
// database header with the application id and the schema's version, the
// mark by which a read-only open knows an inventory without reading its
// schema. A change of the tables is a new version.
extern const char* const kSchema;
constexpr int64_t kApplicationId = 0x4B56494E;  // "KVIN"
constexpr int64_t kSchemaVersion = 1;

struct GroupRow {
  uint32_t tag = 0;
  std::string name;
  std::string combo = "ALL";
  std::string keywords;   // blank-separated
  std::string osMask;     // blank-separated operating-system keywords
  std::string protoMask;  // blank-separated protocol keywords
  std::string autodisc = "NONE";
  std::string defonln = "DISABLED";
  std::string defoffln = "DISABLED";
  std::string defping = "NONE";
};

struct ProtocolRow {
  uint32_t tag = 0;
  std::string proto;
  std::string addr;
  bool online = true;
  std::string onln = "DISABLED";
  std::string offln = "60";
  std::string ping = "30";
};

struct SystemRow {
  int64_t id = 0;
  std::string name;
  std::string uniqueId;  // as printed, prefix included; may be empty
  std::string mac;       // as printed, "0x" included; may be empty
  std::string os;
  std::string osVer;
  std::string flags;  // blank-separated flag words (SERVER, MANGER, ...)
  std::vector<ProtocolRow> protocols;
  std::vector<uint32_t> groups;
  std::vector<std::pair<uint32_t, std::string>> processes;  // tag, name
  std::vector<std::pair<uint32_t, std::string>> monitors;   // id, name
};

class KvInventory {
 public:
  KvInventory() = default;
  ~KvInventory();
  KvInventory(const KvInventory&) = delete;
  KvInventory& operator=(const KvInventory&) = delete;

  // Opens an existing inventory read-only (the stand-ins) or read-write.
  // A read-only open also checks that the file is an inventory (a readable
  // database with the inventory's mark). On failure error() says why.
  bool open(const std::string& path, bool writable);
  // True when `path` opens read-only as an inventory.
  static bool isInventory(const std::string& path);
  // Creates a new inventory (replacing a file of that name).
  bool create(const std::string& path);
  const std::string& error() const { return error_; }
  sqlite3* db() { return db_; }

  bool exec(const std::string& sql);
  bool addGroup(const GroupRow& g);
  bool addSystem(SystemRow& s);  // assigns s.id when 0
  // kind: exit, cut, slow, stall, hold, crash, missing; args "*" matches any.
  bool addFault(const std::string& program, const std::string& args, const std::string& kind, long value);

 private:
  bool verify(const std::string& path);
  int64_t headerNumber(const char* pragma);

  sqlite3* db_ = nullptr;
  std::string error_;
};

// Lower-case hexadecimal without leading zeros, as the agent writes tags.
std::string hex(uint32_t v);

}  // namespace kvsim
