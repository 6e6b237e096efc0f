// zavhnfc.cpp - response lines and alerts through the service point.
#include "kvagent/zavhnfc.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>

#include "buffer/zavg_hex_digits.h"
#include "platform/program_path.h"
#include "share/zavgtrc.h"

namespace {

// Module names given to zavLogError, so each error record names the routine that failed by its
// full signature.
const char* const kAlarmModule = "ZAV_KORVCommunications::sendAlarm(int,void*)";
const char* const kResponseModule = "ZAV_KORVCommunications::sendOpenResponse(buffstruct*)";

// Returns "" when the program's folder is unknown, and load() skips empty candidates. For example,
// "/opt/zav/bin" gives "/opt/zav/bin/../lib/libbrlxsv.so".
std::string libraryBesideProgram() {
  const std::string dir = zav::platform::programDir();
  return dir.empty() ? std::string() : dir + "/../lib/libbrlxsv.so";
}

}  // namespace

// Loads on the first call and again whenever the environment value differs from the one last
// loaded for. A failed load is remembered too, so later calls with the same setting return null
// and the same reason without retrying. The lock covers the check, the load and the copy of the
// reason.
ZAV_SnaServicesLibrary::Entry ZAV_SnaServicesLibrary::entry(std::string& why) {
  const char* env = std::getenv("ZAV_SNA_LIBRARY");
  const std::string setting = env ? env : "";
  std::lock_guard<std::mutex> lock(mutex_);
  if (!loaded_ || setting != loadedFor_) {
    loaded_ = true;
    loadedFor_ = setting;
    failure_.clear();
    entry_ = load(setting);
  }
  why = failure_;
  return entry_;
}

// $ZAV_SNA_LIBRARY when set; else the library beside the program, then the
// dynamic loader's search path.
ZAV_SnaServicesLibrary::Entry ZAV_SnaServicesLibrary::load(const std::string& setting) {
  // With no setting there are two candidates: the library beside the program, then the bare name
  // for the loader's search path. With a setting, only that path is tried. failure_ keeps the
  // reason from the last candidate that failed.
  const std::string candidates[2] = {setting.empty() ? libraryBesideProgram() : setting,
                                     setting.empty() ? "libbrlxsv.so" : ""};
  for (const std::string& candidate : candidates) {
    if (candidate.empty()) continue;
    // RTLD_NOW resolves every symbol here, so a library with unmet dependencies fails at load and
    // not at the first alert.
    void* handle = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* err = dlerror();
      failure_ = err ? err : "dlopen failed";
      continue;
    }
    if (auto entry = reinterpret_cast<Entry>(dlsym(handle, "BRLXSV"))) return entry;
    failure_ = "BRLXSV entry point missing in " + candidate;
  }
  return nullptr;
}

ZAV_KORVCommunications::ZAV_KORVCommunications(ZAV_BufferQueueManager* queueManager, int maxBufferSize,
                                               ZAV_CommunicationsAgent* agent, ZAV_ResponseLines& replies)
    : ZAV_SnaCommunications(queueManager, maxBufferSize, agent, kBigEndian), replies(replies) {}

// The first line starts "RP=NE,SQ=1,TX=(" and carries up to 203 characters; each later line starts
// ",TX=(" and carries up to 214. For example, 500 characters give lines of 203, 214 and 83. Empty
// text emits nothing.
void ZAV_KORVCommunications::forEachResponseLine(std::string_view text,
                                                 const std::function<void(const std::string&)>& emit) {
  std::string line = "RP=NE,SQ=1,TX=(";
  size_t position = 0;
  size_t chunk = kFirstLineChunk;
  while (position < text.size()) {
    if (position > 0) chunk = kNextLineChunk;
    const size_t take = std::min(chunk, text.size() - position);
    line.append(text.substr(position, take)).append(")\n");
    emit(line);
    line = ",TX=(";
    position += take;
  }
}

// The text starts with 8 hex digits giving its total length, which must lie between 20 and
// maxBufferSize. The whole length, hex prefix included, is sent. A bad length is logged but still
// returns 0.
int ZAV_KORVCommunications::sendOpenResponse(buffstruct* text) {
  ZAV_TraceScope trace("ZAV_KORVCommunications::sendOpenResponse", 2);
  const char* chars = zavBuffstructText(text);
  std::uint32_t length = 0;
  if (chars == nullptr || !zavReadHex(chars, 8, &length) || length < 20 ||
      length > static_cast<std::uint32_t>(maxBufferSize)) {
    zavLogError(kResponseModule, 0, 0, __LINE__, 2, {"Reply text has no valid length; nothing sent"});
    return 0;
  }
  forEachResponseLine(std::string_view(chars, length),
                      [this](const std::string& line) { replies.sendLine(line.c_str()); });
  trace.setResult(0);
  return 0;
}

int ZAV_KORVCommunications::sendNotification(ZAV_Buffer* buffer, domain_list domains) {
  return ZAV_SnaCommunications::sendNotification(buffer, domains);
}

// APPL is the agent name up to its first '.', so "AGT1.X" gives "AGT1". The domains are appended
// as given, directly before "RP=".
std::string ZAV_KORVCommunications::alertText(std::string_view domains, std::string_view control) {
  std::string_view appl = agent->queryAgentName();
  appl = appl.substr(0, appl.find('.'));
  std::string text = "HXDOMAIN=";
  text.append(domains).append("RP=SC,SP=").append(agent->queryServicePointName());
  text.append(",APPL=").append(appl).append(",CMD=ZAVHKORV,TX=(").append(control).append(")");
  return text;
}

// The application name is cut at the first '.' and then to 8 characters. The subvector lengths
// given to load05SV are those of "KAZOPEN" (7) and that name.
int ZAV_KORVCommunications::loadHierarchy(ZAV_NMVT& nmvt) {
  std::string appl = agent->queryAgentName();
  appl = appl.substr(0, appl.find('.')).substr(0, 8);
  const char* const open = "KAZOPEN";
  nmvt.load05SV(static_cast<unsigned short>(std::strlen(open)), static_cast<unsigned short>(appl.size()),
                0x05, 0x10, 0x80);
  nmvt.load10SF(open, 0x3C);
  nmvt.load10SF(appl.c_str(), 0x40);
  return nmvt.load11SF(open, 0x43);
}

// The verb is stored low byte first, so 0x001C gives bytes 0x1C,0x00. memcpy of 8 copies "REGINAM"
// with its terminating NUL. The data length and the bytes copied are length+8, so nmvt must hold
// that many bytes. For example, length 100 gives 0x6C,0x00 at bytes 20-21 and a 134-byte area.
std::string ZAV_KORVCommunications::verbBlock(int length, const void* nmvt) {
  const int dataLength = length + 8;
  std::string area(kVerbBlockSize, '\0');
  area[0] = static_cast<char>(kAlertVerb & 0xFF);
  area[1] = static_cast<char>(kAlertVerb >> 8);
  area[2] = 1;
  area[10] = static_cast<char>(0xC0);
  std::memcpy(&area[12], "REGINAM", 8);
  area[20] = static_cast<char>(dataLength & 0xFF);
  area[21] = static_cast<char>((dataLength >> 8) & 0xFF);
  area.append(static_cast<const char*>(nmvt), static_cast<size_t>(dataLength));
  return area;
}

int ZAV_KORVCommunications::sendAlarm(int length, void* nmvt) {
  ZAV_TraceScope trace("ZAV_KORVCommunications::sendAlarm", 2, {length});
  // length+8 must fit the 16-bit data length field, so length is at most 65527.
  if (nmvt == nullptr || length < 4 || length + 8 > 0xFFFF) {
    zavLogError(kAlarmModule, 0, kSendFailed, __LINE__, 2, {"Invalid NMVT given to sendAlarm"});
    return kSendFailed;
  }
  std::string why;
  const ZAV_SnaServicesLibrary::Entry entry = library.entry(why);
  if (entry == nullptr) {
    zavLogError(kAlarmModule, 1, kSendFailed, __LINE__, 2, {"SNA services library not loaded", why.c_str()});
    return kSendFailed;
  }
  std::string area = verbBlock(length, nmvt);
  entry(reinterpret_cast<unsigned char*>(area.data()));
  // The library writes its return codes into the block: primary at bytes 4-5 and secondary at 6-7,
  // both low byte first.
  const int primary = static_cast<unsigned char>(area[4]) | (static_cast<unsigned char>(area[5]) << 8);
  if (primary != 0) {
    const int secondary = static_cast<unsigned char>(area[6]) | (static_cast<unsigned char>(area[7]) << 8);
    zavLogError(kAlarmModule, 2, static_cast<uint16_t>(primary), __LINE__, 2,
                {"SNA services refused the alert", secondary});
    trace.setResult(kSendFailed);
    return kSendFailed;
  }
  trace.setResult(0);
  return 0;
}

// Clears both outputs, so callers see length 0 and no alarm.
int ZAV_KORVCommunications::buildAlarm(domain_list, int, int, void*, int* length, void*& alarm) {
  if (length) *length = 0;
  alarm = nullptr;
  return 0;
}
