// zavg_ptx_reader.h - ZAV_PtxReader: parses a PTX buffer text back into its header
// and fields with strict framing checks, for whoever receives the agent's
// buffers (the host stand-in, tests).
//
// Strict means: the header is 20 characters of hex digits, its length equals
// the text's length, every length has exactly four hex digits and is at
// least 4, every field lies wholly inside the text, and nothing follows the
// last field. Results own copies of everything; the text is not kept.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct ZAV_PtxField {
  std::string name;
  std::string type;  // two characters
  std::string value;
};

struct ZAV_PtxBuffer {
  std::uint32_t length = 0;
  std::uint32_t protocolVersion = 0;
  std::uint32_t sequenceNumber = 0;
  std::vector<ZAV_PtxField> fields;

  // The first field called `name`, or null.
  const ZAV_PtxField* find(std::string_view name) const;
  // The value of the last field when it is a closing FUNC field, else "".
  std::string closingFunction() const;
};

class ZAV_PtxReader {
 public:
  // Parses exactly `text`; false with a reason in *error on any framing fault.
  static bool parse(std::string_view text, ZAV_PtxBuffer* out, std::string* error);
  // Parses the buffer at the start of `text` (its header's length may be less
  // than text.size()); on success *consumed is that length.
  static bool parsePrefix(std::string_view text, ZAV_PtxBuffer* out, size_t* consumed, std::string* error);
};
