// ZAV_PtxReader: strict PTX parsing.
#include "buffer/zavg_ptx_reader.h"

#include "buffer/zavg_hex_digits.h"

namespace {

// Stores the reason with its offset in *error when a string is given, and always returns false, so
// each check can end with return fail(...).
bool fail(std::string* error, std::string reason, size_t at) {
  if (error) *error = reason + " at offset " + std::to_string(at);
  return false;
}

// A four-digit length counting itself; returns the counted text length.
bool readLength(std::string_view text, size_t pos, size_t* textLength) {
  std::uint32_t value = 0;
  // A length counts its own four digits, so a value below 4 is rejected; "0007" gives a text
  // length of 3. The bounds check comes first so zavReadHex never reads past the text.
  if (pos + 4 > text.size() || !zavReadHex(text.data() + pos, 4, &value) || value < 4) return false;
  *textLength = value - 4;
  return true;
}

bool readField(std::string_view text, size_t* pos, ZAV_PtxField* field, std::string* error) {
  size_t at = *pos;
  size_t nameLength = 0;
  if (!readLength(text, at, &nameLength)) return fail(error, "bad name length", at);
  at += 4;
  // Checked against what remains rather than as a sum, so a large length cannot wrap; the 2 covers
  // the type characters that follow the name.
  if (nameLength + 2 > text.size() - at) return fail(error, "name runs past the end", at);
  field->name.assign(text.substr(at, nameLength));
  at += nameLength;
  field->type.assign(text.substr(at, 2));
  at += 2;
  size_t valueLength = 0;
  if (!readLength(text, at, &valueLength)) return fail(error, "bad value length", at);
  at += 4;
  if (valueLength > text.size() - at) return fail(error, "value runs past the end", at);
  field->value.assign(text.substr(at, valueLength));
  *pos = at + valueLength;
  return true;
}

}  // namespace

const ZAV_PtxField* ZAV_PtxBuffer::find(std::string_view name) const {
  for (const ZAV_PtxField& f : fields) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

std::string ZAV_PtxBuffer::closingFunction() const {
  if (fields.empty() || fields.back().name != "FUNC") return "";
  return fields.back().value;
}

bool ZAV_PtxReader::parsePrefix(std::string_view text, ZAV_PtxBuffer* out, size_t* consumed, std::string* error) {
  ZAV_PtxBuffer result;
  if (text.size() < 20) return fail(error, "text shorter than its header", 0);
  if (!zavReadHex(text.data(), 8, &result.length)) return fail(error, "bad buffer length", 0);
  if (!zavReadHex(text.data() + 8, 4, &result.protocolVersion)) return fail(error, "bad protocol version", 8);
  if (!zavReadHex(text.data() + 12, 8, &result.sequenceNumber)) return fail(error, "bad sequence number", 12);
  // Fields are read only inside the first `length` characters; a length shorter than the header or
  // longer than the text fails here.
  if (result.length < 20 || result.length > text.size()) return fail(error, "buffer length outside the text", 0);
  std::string_view body = text.substr(0, result.length);
  size_t pos = 20;
  // Each readField either fails or advances pos to at most body.size(), so the loop ends exactly
  // at the buffer's end.
  while (pos < body.size()) {
    ZAV_PtxField field;
    if (!readField(body, &pos, &field, error)) return false;
    result.fields.push_back(std::move(field));
  }
  // The result is built in a local, so *out is left as it was on any failure.
  if (out) *out = std::move(result);
  if (consumed) *consumed = body.size();
  return true;
}

bool ZAV_PtxReader::parse(std::string_view text, ZAV_PtxBuffer* out, std::string* error) {
  size_t consumed = 0;
  ZAV_PtxBuffer result;
  if (!parsePrefix(text, &result, &consumed, error)) return false;
  if (consumed != text.size()) return fail(error, "text continues after the buffer", consumed);
  if (out) *out = std::move(result);
  return true;
}
