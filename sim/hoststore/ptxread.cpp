// ptxread.cpp - strict reading of topology buffer texts (see ptxread.h).
#include "ptxread.h"

#include <cstdio>

#include "buffer/zavg_ptx_reader.h"

namespace zavhost {
namespace {

// Reads `width` upper- or lower-case hexadecimal digits at `pos`; false when
// the text is too short or holds anything else.
bool readHex(std::string_view text, size_t pos, size_t width, uint32_t& out) {
  if (pos > text.size() || text.size() - pos < width) return false;
  uint32_t value = 0;
  for (size_t i = 0; i < width; ++i) {
    char c = text[pos + i];
    uint32_t digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<uint32_t>(c - '0');
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<uint32_t>(c - 'A' + 10);
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<uint32_t>(c - 'a' + 10);
    } else {
      return false;
    }
    value = value * 16 + digit;
  }
  out = value;
  return true;
}

// Reads one length-prefixed text whose length counts its own four digits.
bool readCounted(std::string_view text, size_t& pos, std::string& out) {
  uint32_t length = 0;
  if (!readHex(text, pos, 4, length) || length < 4) return false;
  size_t size = length - 4;
  if (text.size() - pos - 4 < size) return false;
  out.assign(text.substr(pos + 4, size));
  pos += 4 + size;
  return true;
}

}  // namespace

namespace {

void copyFields(const ZAV_PtxBuffer& in, std::vector<PtxField>& out) {
  out.clear();
  out.reserve(in.fields.size());
  for (const ZAV_PtxField& f : in.fields) out.push_back({f.name, f.type, f.value});
}

}  // namespace

bool readPtxBuffer(std::string_view text, PtxBuffer& out, std::string& error) {
  ZAV_PtxBuffer parsed;
  if (!ZAV_PtxReader::parse(text, &parsed, &error)) return false;
  out.length = parsed.length;
  out.version = parsed.protocolVersion;
  out.sequence = parsed.sequenceNumber;
  copyFields(parsed, out.fields);
  return true;
}

// The fields part alone: read behind a header made for it.
bool readPtxFields(std::string_view fields, std::vector<PtxField>& out, std::string& error) {
  char header[24];
  std::snprintf(header, sizeof header, "%08X%04X%08X", static_cast<unsigned>(fields.size() + 20), 2u, 0u);
  std::string text(header, 20);
  text.append(fields);
  ZAV_PtxBuffer parsed;
  if (!ZAV_PtxReader::parse(text, &parsed, &error)) return false;
  copyFields(parsed, out);
  return true;
}

bool readLinkParts(std::string_view value, std::vector<LinkPart>& out) {
  out.clear();
  size_t pos = 0;
  while (pos < value.size()) {
    LinkPart part;
    part.letter = value[pos++];
    if (part.letter != 'N' && part.letter != 'R') return false;
    if (!readCounted(value, pos, part.text)) return false;
    out.push_back(std::move(part));
  }
  return !out.empty();
}

}  // namespace zavhost
