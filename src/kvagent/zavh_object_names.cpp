// zavh_object_names.cpp - the names and texts ZAV_KVAGeNT derives from the inventory
// for the objects it writes. Each result lives in the agent until the next
// call of the same operation; every text is cut to its area, never overrun.
#include <cstdio>
#include <cstring>

#include "share/zavgtrc.h"
#include "kvagent/zavhagnt.h"

namespace {

bool keptByFilter(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return c != 0 && std::strchr("#@$_.,:;?()'\"-&+%*=<>/", c) != nullptr;
}

bool zeroMac(const char* mac) { return std::strncmp(mac, "000000000000", 12) == 0; }

// Appends `text` to `out` (of `size` bytes) at `*pos`, cut to fit.
void append(char* out, size_t size, size_t* pos, const char* text) {
  size_t length = std::strlen(text);
  if (*pos + length >= size) length = size - 1 - *pos;
  std::memcpy(out + *pos, text, length);
  *pos += length;
  out[*pos] = '\0';
}

}  // namespace

char* ZAV_KVAGeNT::filterMyName(char* text) {
  for (char* p = text; p && *p; ++p) {
    if (*p == '\\') {
      *p = '/';
    } else if (!keptByFilter(static_cast<unsigned char>(*p))) {
      *p = '_';
    }
  }
  return text;
}

const char* ZAV_KVAGeNT::groupMyName(const ZAV_KVGroup* group) {
  std::snprintf(groupName, sizeof groupName, "%x", static_cast<unsigned>(group->tag));
  return groupName;
}

const char* ZAV_KVAGeNT::systemMyName(ZAV_KVSystem* system) {
  auto* first = static_cast<ZAV_KVProtocol*>(system->protocols.getFirst());
  if (system->macAddress[0] != '\0' && !zeroMac(system->macAddress)) {
    std::snprintf(systemName, sizeof systemName, "%s", system->macAddress);
  } else if (first != nullptr && std::strcmp(first->protocolName, "TCPIP") != 0) {
    std::snprintf(systemName, sizeof systemName, "%s", first->address);
  } else {
    std::snprintf(systemName, sizeof systemName, "%s", system->name ? system->name : "");
    for (char* p = systemName; *p; ++p) {
      if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
    }
    filterMyName(systemName);
  }
  return systemName;
}

const char* ZAV_KVAGeNT::systemMyName2(ZAV_KVSystem* system) {
  if (system->macAddress[0] != '\0' && !zeroMac(system->macAddress)) {
    std::snprintf(systemName2, sizeof systemName2, "%s", system->macAddress);
  } else {
    std::snprintf(systemName2, sizeof systemName2, "%s", system->name ? system->name : "");
    for (char* p = systemName2; *p; ++p) {
      if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
    }
    filterMyName(systemName2);
  }
  return systemName2;
}

const char* ZAV_KVAGeNT::processMyName(const ZAV_KorvalentProcess* process) {
  std::snprintf(processName, sizeof processName, "Process.%.128s", process->processName);
  filterMyName(processName + 8);
  return processName;
}

const char* ZAV_KVAGeNT::monitorMyName(const ZAV_KorvalentMonitor* monitor) {
  std::snprintf(monitorName, sizeof monitorName, "Monitor.%s", monitor->monitorName);
  filterMyName(monitorName + 8);
  return monitorName;
}

const char* ZAV_KVAGeNT::systemOtherData(const ZAV_KVSystem* system) {
  size_t pos = 0;
  otherData[0] = '\0';
  if (system->macAddress[0] != '\0') {
    append(otherData, sizeof otherData, &pos, "MAC Address=");
    append(otherData, sizeof otherData, &pos, system->macAddress);
    append(otherData, sizeof otherData, &pos, ",");
  }
  append(otherData, sizeof otherData, &pos, "OS=");
  append(otherData, sizeof otherData, &pos, system->osName);
  append(otherData, sizeof otherData, &pos, ",OS Version=");
  append(otherData, sizeof otherData, &pos, system->osVersion);
  return otherData;
}

const char* ZAV_KVAGeNT::systemOtherData2() {
  std::snprintf(otherData2, sizeof otherData2, "Service Point=%s", servicePointName);
  return otherData2;
}

const char* ZAV_KVAGeNT::systemIPProtocol(ZAV_KVSystem* system) {
  ipAddress[0] = '\0';
  for (void* p = system->protocols.getFirst(); p != nullptr; p = system->protocols.getNext()) {
    auto* protocol = static_cast<ZAV_KVProtocol*>(p);
    if (std::strcmp(protocol->protocolName, "TCPIP") != 0) continue;
    zavDiag("IP address from Korvalent is %s\n", protocol->address);
    std::snprintf(ipAddress, sizeof ipAddress, "%s", protocol->address);
    zavDiag("Returning IP address of %s\n", ipAddress);
  }
  return ipAddress;
}

const char* ZAV_KVAGeNT::protocolAddress(const ZAV_KVProtocol* protocol) {
  address[0] = '\0';
  if (protocol) std::snprintf(address, sizeof address, "%s::%s", protocol->protocolName, protocol->address);
  return address;
}

// All protocols in one text of at most 255 characters: a header (whole
// length, number of online protocols) and per protocol its entry length,
// online flag and "name::address". Only whole entries are written, and the
// header counts exactly the online entries written (one hex digit: at most
// 15).
const char* ZAV_KVAGeNT::systemProtocolList(ZAV_KVSystem* system) {
  constexpr size_t kMax = sizeof protocolList - 1;
  size_t pos = 3;
  unsigned online = 0;
  for (void* p = system->protocols.getFirst(); p != nullptr; p = system->protocols.getNext()) {
    auto* protocol = static_cast<ZAV_KVProtocol*>(p);
    char entry[128];
    int length = std::snprintf(entry, sizeof entry, "%s::%s", protocol->protocolName, protocol->address);
    if (length < 0 || length > 0xFF || pos + 3 + static_cast<size_t>(length) > kMax) break;
    bool isOnline = protocol->online != 0;
    if (isOnline && online == 0xF) break;
    std::snprintf(protocolList + pos, sizeof protocolList - pos, "%02X%c%s", static_cast<unsigned>(length),
                  isOnline ? '1' : '0', entry);
    pos += 3 + static_cast<size_t>(length);
    online += isOnline;
  }
  char header[8];
  std::snprintf(header, sizeof header, "%02X%X", static_cast<unsigned>(pos), online);
  std::memcpy(protocolList, header, 3);
  protocolList[pos] = '\0';
  return protocolList;
}
