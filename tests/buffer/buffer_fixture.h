// Small helpers shared by the buffer tests.
#pragma once

#include <string>

#include "buffer/zavgb.h"
#include "share/zavgtrc.h"

inline buffer_domains domainsOf(std::initializer_list<std::pair<const char*, ZAV_SequenceNumber>> entries) {
  buffer_domains d;
  for (const auto& [name, number] : entries) {
    zavCopyField(d.domainName[d.count], name);
    d.sequenceNumber[d.count] = number;
    ++d.count;
  }
  return d;
}

inline domain_list listOf(std::initializer_list<const char*> names) {
  domain_list d;
  for (const char* name : names) zavCopyField(d.domainName[d.count++], name);
  return d;
}

// The finished text of a buffer, its length taken from its header.
inline std::string finishedText(const char* text) {
  if (text == nullptr) return "<null>";
  return std::string(text, std::stoul(std::string(text, 8), nullptr, 16));
}

// Text currently written in the buffer (header reserve included).
inline std::string writtenText(const ZAV_Buffer& b) { return std::string(b.queryText(), b.queryOffset()); }

// Adds one field whose whole field text is exactly `fieldLength` characters.
inline int addFieldOfLength(ZAV_Buffer& b, int fieldLength) {
  return b.addField("N", "00", std::string(fieldLength - 11, 'x').c_str(), 0);
}

struct QuietDiagnostics {
  QuietDiagnostics() { zavSetDiagnostics(false); }
};
