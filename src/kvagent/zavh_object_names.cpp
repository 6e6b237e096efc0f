// zavh_object_names.cpp - the names and texts ZAV_KVAGeNT derives from the inventory
// for the objects it writes. Each result lives in the agent until the next
// call of the same operation; every text is cut to its area, never overrun.
#include <cstring>

#include "share/zavg_text_writer.h"
#include "share/zavgtrc.h"
#include "kvagent/zavhagnt.h"

namespace {

bool keptByFilter(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return c != 0 && std::strchr("#@$_.,:;?()'\"-&+%*=<>/", c) != nullptr;
}

bool zeroMac(const char* mac) { return std::strncmp(mac, "000000000000", 12) == 0; }

// Upper-cases a name in place and keeps only the characters a name may hold.
void upperAndFilter(char* name) {
  for (char* p = name; *p; ++p) {
    if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
  }
  ZAV_KVAGeNT::filterMyName(name);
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
  ZAV_TextWriter(groupName).lowerHex(static_cast<unsigned>(group->tag));
  return groupName;
}

const char* ZAV_KVAGeNT::systemMyName(ZAV_KVSystem* system) {
  auto* first = static_cast<ZAV_KVProtocol*>(system->protocols.getFirst());
  if (system->macAddress[0] != '\0' && !zeroMac(system->macAddress)) {
    ZAV_TextWriter(systemName).text(system->macAddress);
  } else if (first != nullptr && std::strcmp(first->protocolName, "TCPIP") != 0) {
    ZAV_TextWriter(systemName).text(first->address);
  } else {
    ZAV_TextWriter(systemName).text(system->name);
    upperAndFilter(systemName);
  }
  return systemName;
}

const char* ZAV_KVAGeNT::systemMyName2(ZAV_KVSystem* system) {
  if (system->macAddress[0] != '\0' && !zeroMac(system->macAddress)) {
    ZAV_TextWriter(systemName2).text(system->macAddress);
  } else {
    ZAV_TextWriter(systemName2).text(system->name);
    upperAndFilter(systemName2);
  }
  return systemName2;
}

const char* ZAV_KVAGeNT::processMyName(const ZAV_KorvalentProcess* process) {
  ZAV_TextWriter(processName).text("Process.").text(process->processName, 128);
  filterMyName(processName + 8);
  return processName;
}

const char* ZAV_KVAGeNT::monitorMyName(const ZAV_KorvalentMonitor* monitor) {
  ZAV_TextWriter(monitorName).text("Monitor.").text(monitor->monitorName);
  filterMyName(monitorName + 8);
  return monitorName;
}

const char* ZAV_KVAGeNT::systemOtherData(const ZAV_KVSystem* system) {
  ZAV_TextWriter text(otherData);
  if (system->macAddress[0] != '\0') text.text("MAC Address=").text(system->macAddress).ch(',');
  text.text("OS=").text(system->osName).text(",OS Version=").text(system->osVersion);
  return otherData;
}

const char* ZAV_KVAGeNT::systemOtherData2() {
  ZAV_TextWriter(otherData2).text("Service Point=").text(servicePointName);
  return otherData2;
}

const char* ZAV_KVAGeNT::systemIPProtocol(ZAV_KVSystem* system) {
  ipAddress[0] = '\0';
  for (void* p = system->protocols.getFirst(); p != nullptr; p = system->protocols.getNext()) {
    auto* protocol = static_cast<ZAV_KVProtocol*>(p);
    if (std::strcmp(protocol->protocolName, "TCPIP") != 0) continue;
    zavDiag("IP address from Korvalent is %s\n", protocol->address);
    ZAV_TextWriter(ipAddress).text(protocol->address);
    zavDiag("Returning IP address of %s\n", ipAddress);
  }
  return ipAddress;
}

const char* ZAV_KVAGeNT::protocolAddress(const ZAV_KVProtocol* protocol) {
  address[0] = '\0';
  if (protocol) ZAV_TextWriter(address).text(protocol->protocolName).text("::").text(protocol->address);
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
    ZAV_TextWriter entryText(entry);
    entryText.text(protocol->protocolName).text("::").text(protocol->address);
    size_t length = entryText.length();
    if (length > 0xFF || pos + 3 + length > kMax) break;
    bool isOnline = protocol->online != 0;
    if (isOnline && online == 0xF) break;
    ZAV_TextWriter(protocolList + pos, sizeof protocolList - pos)
        .hex(static_cast<unsigned>(length), 2)
        .ch(isOnline ? '1' : '0')
        .text(entry);
    pos += 3 + length;
    online += isOnline;
  }
  char header[8];
  ZAV_TextWriter(header).hex(static_cast<unsigned>(pos), 2).hex(online);
  std::memcpy(protocolList, header, 3);
  protocolList[pos] = '\0';
  return protocolList;
}
