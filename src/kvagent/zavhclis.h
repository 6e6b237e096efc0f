// zavhclis.h - ZAV_KVCLIstream: reads the keyword output of the product's
// command-line programs and assembles it into group, system, process and
// monitor records.
//
// The output is a sequence of records: an opening token, then entries
// (KEY=value, KEY="quoted value", "quoted", or a bare WORD) up to an entry
// whose keyword is "}". An entry whose value is "{" opens a block that ends
// at the next "}".
//
// Tokens of any length are read whole (up to a sanity cap; the rest of such a
// token is read and dropped) and only then cut to the documented widths, so a
// long value never spills into the next entry. A system's identity (unique id,
// else MAC address, else address) is kept uncut in `identity`, so two systems
// whose identities differ only beyond a field width are never merged.
//
// Records are returned as unique_ptrs owned by the caller. Every field starts
// initialised; a record missing a keyword keeps the initial value (a system
// without ONLINE is offline). Every read stops at the end of the output.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kvagent/zavhpstr.h"

struct ZAV_KorvalentGroup {
  uint32_t tag = 0;
  char name[33] = {};
  uint8_t combo = 0;  // "ALL" 0, "ANY" 1, "ONE" 2
  int32_t keywordCount = 0;
  char keywords[8][16] = {};
  uint32_t osMask = 0;
  uint32_t protocolMask = 0;
  int32_t autoDiscValue = -1;
  int32_t defOnlnValue = 0;
  int32_t defOfflnValue = 0;
  int32_t defPingValue = 0;
};

// One system over one protocol: a system reachable over two protocols is
// listed twice.
struct ZAV_KorvalentSystem {
  char uniqueId[20] = {};
  uint32_t systemTag = 0;
  char systemName[33] = {};
  char protocol[17] = {};
  char address[66] = {};
  int32_t online = 0;
  int32_t onlnValue = 0;
  int32_t offlnValue = 0;
  int32_t pingValue = 0;
  char macAddress[13] = {};
  char osName[32] = {};
  char osVersion[19] = {};
  uint32_t roles = 0;          // "MANGER" 0x1, "SERVER" 0x2
  uint32_t powerFeatures = 0;  // "SHUTDOWN" 0x1, "POWERDOWN" 0x2, "WAKEONLAN" 0x4
  int32_t webManager = 0;
  // Uncut identity: the unique id (without its first two characters) if any,
  // else the MAC address (without "0x") if any, else the address.
  std::string identity;
  // Uncut texts: the node argument and the host's requests use them whole.
  std::string fullName;
  std::string fullProtocol;
  std::string fullAddress;
};

struct ZAV_KorvalentProcess {
  uint32_t tag = 0;
  char processName[264] = {};
};

struct ZAV_KorvalentMonitor {
  uint32_t monitorId = 0;
  char monitorName[36] = {};
};

// Operating-system and protocol bits of group masks; 0 for an unknown name.
uint32_t zavhOsBit(const std::string& name);
uint32_t zavhProtocolBit(const std::string& name);

class ZAV_KVCLIstream : public ipstream {
 public:
  // Starts the program (see ipstream).
  ZAV_KVCLIstream(const char* program, const char* const argv[] = ipstream::noargs);
  ZAV_KVCLIstream(const std::string& program, const std::vector<std::string>& args);
  // Reads the given source instead of a program's output.
  explicit ZAV_KVCLIstream(std::unique_ptr<ZAV_ByteSource> source, int exitCode = 0);

  // Reads the next entry into `keyword` and `value`. Result: `keyword`, or null
  // (both buffers unchanged) when no token is left.
  char* readKwdVal();
  // Completes a quoted value whose first token is `text` (starting with the
  // opening quote). Stops at the end of the output. Result: `value`.
  char* readQuotedValue(const char* text);

  std::unique_ptr<ZAV_KorvalentGroup> readGroup();
  // Records without a name, without an OS or with the OS "UNKNOWN" are dropped
  // and the next record is read in their place. `groupTags`, when given,
  // receives the tags of the record's GRPLIST block in order.
  std::unique_ptr<ZAV_KorvalentSystem> readSystem(std::vector<uint32_t>* groupTags = nullptr);
  std::unique_ptr<ZAV_KorvalentProcess> readProcess();
  std::unique_ptr<ZAV_KorvalentMonitor> readMonitor();
  // The MONITOR_ID of the next monitor record as a signed number, or -1 when
  // no record with an id is left. Records without an id are skipped.
  int32_t readMonitorID();
  // The same without folding ids above 0x7fffffff into negatives.
  std::optional<uint32_t> readNextMonitorId();

  char keyword[33] = {};
  char value[263] = {};
  char word[296] = {};

  // The uncut texts of the current entry.
  const std::string& fullKeyword() const { return keyword_; }
  const std::string& fullValue() const { return value_; }

 private:
  bool openRecord();
  bool atRecordEnd() const;
  bool opensBlock() const;
  void skipBlock();
  void setEntry(std::string keyword, std::string value);
  void applyGroupEntry(ZAV_KorvalentGroup& group);
  void readGroupBlock(ZAV_KorvalentGroup& group);
  void applySystemEntry(ZAV_KorvalentSystem& sys, std::string& unique, std::string& mac);
  std::unique_ptr<ZAV_KorvalentSystem> readOneSystem(std::vector<uint32_t>& tags);

  std::string word_;
  std::string keyword_;
  std::string value_;
};
