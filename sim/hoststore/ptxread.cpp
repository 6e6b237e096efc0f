// ptxread.cpp - strict reading of topology buffer texts (see ptxread.h).
#include "ptxread.h"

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

bool readPtxFields(std::string_view fields, std::vector<PtxField>& out, std::string& error) {
  out.clear();
  size_t pos = 0;
  while (pos < fields.size()) {
    PtxField field;
    if (!readCounted(fields, pos, field.name)) {
      error = "bad name length at offset " + std::to_string(pos);
      return false;
    }
    if (fields.size() - pos < 2) {
      error = "missing type at offset " + std::to_string(pos);
      return false;
    }
    field.type.assign(fields.substr(pos, 2));
    pos += 2;
    if (!readCounted(fields, pos, field.value)) {
      error = "bad value length at offset " + std::to_string(pos);
      return false;
    }
    out.push_back(std::move(field));
  }
  return true;
}

bool readPtxBuffer(std::string_view text, PtxBuffer& out, std::string& error) {
  if (text.size() < 20 || !readHex(text, 0, 8, out.length) || !readHex(text, 8, 4, out.version) ||
      !readHex(text, 12, 8, out.sequence)) {
    error = "malformed buffer header";
    return false;
  }
  if (out.length != text.size()) {
    error = "header length " + std::to_string(out.length) + " differs from text length " +
            std::to_string(text.size());
    return false;
  }
  return readPtxFields(text.substr(20), out.fields, error);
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
