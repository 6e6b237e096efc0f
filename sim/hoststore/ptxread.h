// ptxread.h - the host side's view of topology buffer texts: buffers and
// fields read with the agent's strict reader (ZAV_PtxReader), and the parts
// of link values.
//
// The host never trusts what arrives: a text that does not parse completely
// is refused as a whole. Nothing here keeps a pointer into the caller's text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zavhost {

// One field of a buffer: name, two-character type, value.
struct PtxField {
  std::string name;
  std::string type;
  std::string value;
  bool operator==(const PtxField&) const = default;
};

struct PtxBuffer {
  uint32_t length = 0;    // from the header; equals the text's length
  uint32_t version = 0;   // protocol version
  uint32_t sequence = 0;  // sequence number
  std::vector<PtxField> fields;
};

// Parses a whole buffer text (20-character header and fields). Returns false
// with a reason in `error` when the header, a length or a field is malformed or
// the header's length differs from the text's.
bool readPtxBuffer(std::string_view text, PtxBuffer& out, std::string& error);

// Parses only the fields part (what follows the header). Same rules.
bool readPtxFields(std::string_view fields, std::vector<PtxField>& out, std::string& error);

// One part of a link value: a letter ("N" class or field identifier, "R" name)
// and its text.
struct LinkPart {
  char letter = 0;
  std::string text;
};

// Splits a link value into its parts; false when a part is malformed.
bool readLinkParts(std::string_view value, std::vector<LinkPart>& out);

}  // namespace zavhost
