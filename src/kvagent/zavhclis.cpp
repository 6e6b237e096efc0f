// zavhclis.cpp - entries, blocks and the four record readers.
#include "kvagent/zavhclis.h"

#include <strings.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "share/zavgtrc.h"
#include "share/zavg_field_copy.h"

namespace {

// A quoted value that runs on without a closing quote keeps this much.
constexpr std::size_t kMaxValue = 64 * 1024;


// Keywords and words are compared without regard to case, so "sysname" and "SYSNAME" are the same.
bool same(const std::string& a, const char* b) { return ::strcasecmp(a.c_str(), b) == 0; }

// Keeps only the text before the first comma: "TRUE," gives "TRUE", and text without a comma is
// kept whole.
std::string cutAtComma(const std::string& text) { return text.substr(0, text.find(',')); }

// Hexadecimal with an optional "0x"; false when there is no digit at all.
bool parseHex(const std::string& text, uint32_t* out) {
  const char* s = text.c_str();
  char* end = nullptr;
  // Base 16 with strtoull accepts an optional "0x" and stops at the first non-hex character, so
  // "0x1Az" reads as 26. When end == s no digit was read and `out` is left unchanged.
  unsigned long long v = std::strtoull(s, &end, 16);
  if (end == s) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

// Starts at 0, so a value with no hex digit yields 0.
uint32_t hexValue(const std::string& text) {
  uint32_t v = 0;
  parseHex(text, &v);
  return v;
}

// Decimal, "0x" hexadecimal or leading-zero octal, held to 32 bits.
int32_t numberValue(const std::string& text) {
  // Base 0 picks the base from the prefix: "10" gives 10, "0x10" gives 16 and "010" gives 8.
  // Results beyond the int32 range are clamped to INT32_MAX or INT32_MIN.
  long long v = std::strtoll(text.c_str(), nullptr, 0);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// "DISABLED" -2, "NONE" -1, else a number.
int32_t limitValue(const std::string& text, bool disabledAllowed) {
  // "DISABLED" maps to -2 only when the caller allows it. Otherwise the text goes on to
  // numberValue like any other value.
  if (disabledAllowed && same(text, "DISABLED")) return -2;
  if (same(text, "NONE")) return -1;
  return numberValue(text);
}

struct NamedBit {
  const char* name;
  uint32_t bit;
};

// Each name owns one bit, so a mask is the OR of the bits of the names listed in an OS_MASK block.
constexpr NamedBit kOsBits[] = {{"VRL", 0x001},     {"WINDOWS", 0x002}, {"NETWARE", 0x004},    {"WINDOWS_NT", 0x008},
                                {"MIRAQ", 0x010},   {"VINES", 0x020},   {"DOS", 0x040},        {"UNIX", 0x080},
                                {"TARVOS", 0x100},  {"WINDOWS_95", 0x200}};
constexpr NamedBit kProtocolBits[] = {
    {"NETBIOS", 0x01}, {"TCPIP", 0x02}, {"IPX", 0x04}, {"SERIPC", 0x08}, {"SNA", 0x10}};
constexpr NamedBit kRoleBits[] = {{"MANGER", 0x1}, {"SERVER", 0x2}};
constexpr NamedBit kPowerBits[] = {{"SHUTDOWN", 0x1}, {"POWERDOWN", 0x2}, {"WAKEONLAN", 0x4}};

template <std::size_t N>
uint32_t bitOf(const NamedBit (&table)[N], const std::string& name) {
  // A linear, case-insensitive search. An unknown name gives 0, so OR-ing it into a mask leaves
  // the mask unchanged.
  for (const auto& e : table) {
    if (same(name, e.name)) return e.bit;
  }
  return 0;
}

}  // namespace

uint32_t zavhOsBit(const std::string& name) { return bitOf(kOsBits, name); }
uint32_t zavhProtocolBit(const std::string& name) { return bitOf(kProtocolBits, name); }

ZAV_KVCLIstream::ZAV_KVCLIstream(const char* program, const char* const argv[]) : ipstream(program, argv) {}

ZAV_KVCLIstream::ZAV_KVCLIstream(const std::string& program, const std::vector<std::string>& args)
    : ipstream(program, args) {}

ZAV_KVCLIstream::ZAV_KVCLIstream(std::unique_ptr<ZAV_ByteSource> source, int exitCode)
    : ipstream(std::move(source), exitCode) {}

// ---- entries ---------------------------------------------------------------

void ZAV_KVCLIstream::setEntry(std::string kw, std::string val) {
  // Keeps the uncut strings for parsing and copies them into the fixed-width public buffers, where
  // they may be cut.
  keyword_ = std::move(kw);
  value_ = std::move(val);
  zavCopyField(keyword, keyword_);
  zavCopyField(value, value_);
}

char* ZAV_KVCLIstream::readKwdVal() {
  if (!readWord(word_)) return nullptr;
  zavCopyField(word, word_);
  // A token that starts with a quote is a value with no keyword. The value may take in further
  // tokens, and the keyword comes out empty.
  if (word_[0] == '"') {
    readQuotedValue(word_.c_str());
    keyword_.clear();
    keyword[0] = '\0';
    return keyword;
  }
  std::size_t eq = word_.find('=');
  // A bare word is a keyword with an empty value, with a trailing comma dropped: "WEBMGR," gives
  // the keyword "WEBMGR". A lone "}" comes out this way too, which is how record ends are found.
  if (eq == std::string::npos) {
    setEntry(cutAtComma(word_), std::string());
    return keyword;
  }
  std::string kw = word_.substr(0, eq);
  // A value that opens with a quote may span several tokens. Only the value is completed here; the
  // keyword is stored after it.
  if (eq + 1 < word_.size() && word_[eq + 1] == '"') {
    readQuotedValue(word_.c_str() + eq + 1);
  } else {
    value_ = cutAtComma(word_.substr(eq + 1));
    zavCopyField(value, value_);
  }
  keyword_ = std::move(kw);
  zavCopyField(keyword, keyword_);
  return keyword;
}

// Joins tokens with single blanks up to the closing quote, or up to the end of
// the output when the quote never comes.
char* ZAV_KVCLIstream::readQuotedValue(const char* text) {
  // Drops the opening quote. If the closing quote sits in the same token, as in "\"abc\"", the
  // find below locates it and no further token is read.
  std::string val = (text != nullptr && *text == '"') ? std::string(text + 1) : std::string(text ? text : "");
  std::size_t quote = val.find('"');
  std::string next;
  // Trace for the tokens "\"My", "big", "box\",": val is "My", then "My big"; then the blank makes
  // it 7 long, so quote = 7 + 3 = 10. val becomes "My big box\"," and the resize cuts it to "My
  // big box".
  while (quote == std::string::npos && readWord(next)) {
    std::size_t q = next.find('"');
    if (val.size() < kMaxValue) {
      val += ' ';
      if (q != std::string::npos) quote = val.size() + q;
      val += next;
    } else if (q != std::string::npos) {
      quote = val.size();
    }
  }
  if (quote != std::string::npos) val.resize(quote);
  // A value with no closing quote that grew past the cap through one long token is cut back to
  // kMaxValue.
  if (val.size() > kMaxValue) val.resize(kMaxValue);
  value_ = std::move(val);
  zavCopyField(value, value_);
  return value;
}

// ---- structure -------------------------------------------------------------

bool ZAV_KVCLIstream::openRecord() { return readWord(word_); }

// An entry ends a record or block only when its keyword is exactly "}".
bool ZAV_KVCLIstream::atRecordEnd() const { return keyword_ == "}"; }

bool ZAV_KVCLIstream::opensBlock() const { return value_ == "{"; }

// Skips the rest of a block whose opening entry was just read, blocks nested
// in it included.
void ZAV_KVCLIstream::skipBlock() {
  // Depth counts the blocks still open. For "A={", "}", "}" it goes 1, 2, 1, 0. Running out of
  // output also ends the skip.
  int depth = 1;
  while (depth > 0 && readKwdVal() != nullptr) {
    if (atRecordEnd()) --depth;
    else if (opensBlock()) ++depth;
  }
}

// ---- groups ----------------------------------------------------------------

void ZAV_KVCLIstream::readGroupBlock(ZAV_KorvalentGroup& group) {
  // KWD matches in any case, but OS_MASK and PROTO_MASK must match exactly; any other block is
  // skipped whole.
  enum { kwd, os, proto, other } kind = other;
  if (same(keyword_, "KWD")) kind = kwd;
  else if (keyword_ == "OS_MASK") kind = os;
  else if (keyword_ == "PROTO_MASK") kind = proto;
  if (kind == other) {
    skipBlock();
    return;
  }
  while (readKwdVal() != nullptr && !atRecordEnd()) {
    if (opensBlock()) {
      skipBlock();
    } else if (kind == kwd) {
      // The values of at most 8 KWD entries are kept; any after the eighth are dropped.
      if (group.keywordCount < 8) zavCopyField(group.keywords[group.keywordCount++], value_);
    } else if (kind == os) {
      // Inside mask blocks the keywords themselves name the bits, so "UNIX" sets 0x080.
      group.osMask |= zavhOsBit(keyword_);
    } else {
      group.protocolMask |= zavhProtocolBit(keyword_);
    }
  }
}

void ZAV_KVCLIstream::applyGroupEntry(ZAV_KorvalentGroup& group) {
  const std::string& v = value_;
  if (same(keyword_, "GRPTAG")) {
    group.tag = hexValue(v);
  } else if (same(keyword_, "GRPNAME")) {
    zavCopyField(group.name, v);
    zavDiag("Adding group named %s\n", group.name);
  } else if (same(keyword_, "COMBO")) {
    // A COMBO value other than ALL, ANY or ONE leaves the value already held.
    if (same(v, "ALL")) group.combo = 0;
    else if (same(v, "ANY")) group.combo = 1;
    else if (same(v, "ONE")) group.combo = 2;
  } else if (same(keyword_, "AUTODISC")) {
    group.autoDiscValue = same(v, "NONE") ? -1 : numberValue(v);
  } else if (same(keyword_, "DEFONLN")) {
    group.defOnlnValue = limitValue(v, true);
  } else if (same(keyword_, "DEFOFFLN")) {
    group.defOfflnValue = limitValue(v, true);
  } else if (same(keyword_, "DEFPING")) {
    group.defPingValue = limitValue(v, false);
  }
}

std::unique_ptr<ZAV_KorvalentGroup> ZAV_KVCLIstream::readGroup() {
  // The opening token of the record is read and thrown away. If there is none, the output has
  // ended and the result is null.
  if (!openRecord()) return nullptr;
  auto group = std::make_unique<ZAV_KorvalentGroup>();
  while (readKwdVal() != nullptr && !atRecordEnd()) {
    if (opensBlock()) readGroupBlock(*group);
    else if (!value_.empty()) applyGroupEntry(*group);
  }
  return group;
}

// ---- systems ---------------------------------------------------------------

void ZAV_KVCLIstream::applySystemEntry(ZAV_KorvalentSystem& sys, std::string& unique, std::string& mac) {
  const std::string& k = keyword_;
  const std::string& v = value_;
  if (same(k, "UNIQUE_ID")) {
    // Drops the first two characters: "0x00AB" gives "00AB". A value of two characters or fewer
    // gives an empty id, so the identity falls back to the MAC address.
    unique = v.size() > 2 ? v.substr(2) : std::string();
    zavCopyField(sys.uniqueId, unique);
  } else if (same(k, "SYSTAG")) {
    sys.systemTag = hexValue(v);
  } else if (same(k, "SYSNAME")) {
    sys.fullName = v;
    zavCopyField(sys.systemName, v);
  } else if (same(k, "PROTO")) {
    sys.fullProtocol = v;
    zavCopyField(sys.protocol, v);
  } else if (same(k, "ADDR")) {
    sys.fullAddress = v;
    zavCopyField(sys.address, v);
  } else if (same(k, "ONLINE")) {
    if (same(v, "TRUE")) sys.online = 1;
    else if (same(v, "FALSE")) sys.online = 0;
  } else if (same(k, "ONLN")) {
    sys.onlnValue = limitValue(v, true);
  } else if (same(k, "OFFLN")) {
    sys.offlnValue = limitValue(v, true);
  } else if (same(k, "PING")) {
    sys.pingValue = numberValue(v);
  } else if (same(k, "OS")) {
    zavCopyField(sys.osName, v);
  } else if (same(k, "OS_VER")) {
    zavCopyField(sys.osVersion, v);
  } else if (same(k, "MAC")) {
    // The "0x" prefix is dropped only when present, so "0x0011AABB" gives "0011AABB".
    mac = v.compare(0, 2, "0x") == 0 ? v.substr(2) : v;
    zavCopyField(sys.macAddress, mac);
  }
}

std::unique_ptr<ZAV_KorvalentSystem> ZAV_KVCLIstream::readOneSystem(std::vector<uint32_t>& tags) {
  if (!openRecord()) return nullptr;
  auto sys = std::make_unique<ZAV_KorvalentSystem>();
  std::string unique;
  std::string mac;
  while (readKwdVal() != nullptr && !atRecordEnd()) {
    if (opensBlock()) {
      // Only GRPLIST is read inside a system record. Its keywords that parse as hex become group
      // tags in order; other entries and nested blocks are passed over.
      if (!same(keyword_, "GRPLIST")) {
        skipBlock();
        continue;
      }
      while (readKwdVal() != nullptr && !atRecordEnd()) {
        uint32_t tag = 0;
        if (opensBlock()) skipBlock();
        else if (parseHex(keyword_, &tag)) tags.push_back(tag);
      }
    } else if (!value_.empty()) {
      applySystemEntry(*sys, unique, mac);
    } else {
      // A bare word can set a role, a power feature or the web-manager flag; an unknown word sets
      // nothing.
      sys->roles |= bitOf(kRoleBits, keyword_);
      sys->powerFeatures |= bitOf(kPowerBits, keyword_);
      if (same(keyword_, "WEBMGR")) sys->webManager = 1;
    }
  }
  // The identity is chosen in order: the unique id, then the MAC address, then the uncut address.
  // With neither of the first two, two records for the same address share one identity.
  sys->identity = !unique.empty() ? unique : !mac.empty() ? mac : sys->fullAddress;
  return sys;
}

std::unique_ptr<ZAV_KorvalentSystem> ZAV_KVCLIstream::readSystem(std::vector<uint32_t>* groupTags) {
  // The caller's vector is filled in place: a discovery reading thousands of
  // records reuses its storage.
  std::vector<uint32_t> unused;
  std::vector<uint32_t>& tags = groupTags != nullptr ? *groupTags : unused;
  std::unique_ptr<ZAV_KorvalentSystem> sys;
  // Records the inventory cannot use are dropped; read on until a usable one.
  for (;;) {
    // Cleared on every pass so that tags from a dropped record never reach the caller.
    tags.clear();
    sys = readOneSystem(tags);
    if (!sys) break;
    // Only a record with a name and an OS other than "UNKNOWN" ends the loop. The end of the
    // output ends it with a null system.
    if (sys->systemName[0] != '\0' && sys->osName[0] != '\0' && std::strcmp(sys->osName, "UNKNOWN") != 0) break;
  }
  return sys;
}

// ---- processes and monitors ------------------------------------------------

std::unique_ptr<ZAV_KorvalentProcess> ZAV_KVCLIstream::readProcess() {
  if (!openRecord()) return nullptr;
  auto proc = std::make_unique<ZAV_KorvalentProcess>();
  while (readKwdVal() != nullptr && !atRecordEnd()) {
    if (opensBlock()) skipBlock();
    else if (value_.empty()) continue;
    else if (same(keyword_, "TAG")) proc->tag = hexValue(value_);
    else if (same(keyword_, "PROCNAME")) zavCopyField(proc->processName, value_);
  }
  return proc;
}

std::unique_ptr<ZAV_KorvalentMonitor> ZAV_KVCLIstream::readMonitor() {
  if (!openRecord()) return nullptr;
  auto mon = std::make_unique<ZAV_KorvalentMonitor>();
  while (readKwdVal() != nullptr && !atRecordEnd()) {
    if (opensBlock()) skipBlock();
    else if (same(keyword_, "MONITOR_ID")) mon->monitorId = hexValue(value_);
    else if (same(keyword_, "NAME")) zavCopyField(mon->monitorName, value_);
  }
  return mon;
}

std::optional<uint32_t> ZAV_KVCLIstream::readNextMonitorId() {
  while (openRecord()) {
    std::optional<uint32_t> id;
    while (readKwdVal() != nullptr && !atRecordEnd()) {
      uint32_t v = 0;
      if (opensBlock()) skipBlock();
      else if (same(keyword_, "MONITOR_ID") && parseHex(value_, &v)) id = v;
    }
    if (id) return id;  // a record without an id is skipped, not the end
  }
  return std::nullopt;
}

int32_t ZAV_KVCLIstream::readMonitorID() {
  std::optional<uint32_t> id = readNextMonitorId();
  return id ? static_cast<int32_t>(*id) : -1;
}
