// hostproto.cpp - strict readers for response lines and alerts.
#include "hostproto.h"

#include "buffer/zavg_ptx_reader.h"
#include "ntservice/service_texts.h"

#include <array>
#include <cstring>

namespace zavhost {

namespace {
// Declared ahead because decodeAlert and decodeNmvt, defined above it, both hand their NMVT bytes
// on to it.
bool decodeNmvtInto(const unsigned char* nmvt, size_t n, DecodedAlert* out, std::string* error);
}  // namespace

namespace {

// Prefix of a reply's first response line; what follows it up to the closing ")" is the chunk
// appended to the reply text.
constexpr std::string_view kFirst = "RP=NE,SQ=1,TX=(";
constexpr std::string_view kNext = ",TX=(";
// Most text characters a first line may carry; a continuation line may carry kNextChunk. A line
// before a reply's last must be exactly full, or addLine rejects the following continuation.
constexpr size_t kFirstChunk = 203;
constexpr size_t kNextChunk = 214;

// ASCII 0x00..0x7F as the workstation writes them in EBCDIC.
constexpr unsigned char kToEbcdic[128] = {
    0x00, 0x01, 0x02, 0x03, 0x37, 0x2D, 0x2E, 0x2F, 0x16, 0x05, 0x25, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
    0x10, 0x11, 0x12, 0x13, 0x3C, 0x3D, 0x32, 0x26, 0x18, 0x19, 0x3F, 0x27, 0x22, 0x1D, 0x35, 0x1F,
    0x40, 0x5A, 0x7F, 0x7B, 0x5B, 0x6C, 0x50, 0x7D, 0x4D, 0x5D, 0x5C, 0x4E, 0x6B, 0x60, 0x4B, 0x61,
    0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0x7A, 0x5E, 0x4C, 0x7E, 0x6E, 0x6F,
    0x7C, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6,
    0xD7, 0xD8, 0xD9, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xAD, 0xE0, 0xBD, 0x5F, 0x6D,
    0x79, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96,
    0x97, 0x98, 0x99, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xC0, 0x6A, 0xD0, 0xA1, 0x07,
};

// Built once as the inverse of kToEbcdic: each byte that table writes maps back to its ASCII
// character, and every other byte reads as '?'.
const std::array<char, 256>& fromEbcdic() {
  static const std::array<char, 256> table = [] {
    std::array<char, 256> t;
    t.fill('?');
    for (int c = 0; c < 128; ++c) t[kToEbcdic[c]] = static_cast<char>(c);
    return t;
  }();
  return table;
}

// Reads exactly `width` leading characters as a hex number. Only digits and uppercase A-F count,
// so "0000012c" fails where "0000012C" gives 300. Characters after `width` are ignored, and *value
// is left untouched on failure.
bool hexField(std::string_view text, size_t width, size_t* value) {
  if (text.size() < width) return false;
  size_t v = 0;
  for (size_t i = 0; i < width; ++i) {
    const char c = text[i];
    const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) return false;
    v = v * 16 + static_cast<size_t>(d);
  }
  *value = v;
  return true;
}

// Converts n EBCDIC bytes one by one, so a byte no ASCII character maps to becomes '?' instead of
// stopping the conversion.
std::string ascii(const unsigned char* p, size_t n) {
  std::string s;
  s.reserve(n);
  for (size_t i = 0; i < n; ++i) s += ebcdicToAscii(p[i]);
  return s;
}

// One subvector's bytes (its length byte first).
struct Span {
  const unsigned char* p;
  size_t n;
};

// Always returns false, so a caller can report and fail in one return statement.
bool chainError(std::string* error, const char* what, size_t len, size_t pos) {
  *error = std::string(what) + ": length " + std::to_string(len) + " at " + std::to_string(pos) +
           " breaks the chain";
  return false;
}

// Subfields start at offset 2, after the subvector's own length and key bytes. Each subfield's
// length byte counts itself and its key, so a length below 2 would stop the walk from advancing.
// If several 0x30 subfields appear, the last one's text is kept.
bool decodeTextSubvector(Span sv, DecodedAlert* out, std::string* error) {
  bool found = false;
  for (size_t pos = 2; pos < sv.n;) {
    const size_t len = sv.p[pos];
    if (len < 2 || pos + len > sv.n) return chainError(error, "text subvector 0x31", len, pos);
    if (sv.p[pos + 1] == 0x30) {
      out->text = ascii(sv.p + pos + 2, len - 2);
      found = true;
    }
    pos += len;
  }
  if (!found) *error = "text subvector 0x31 has no text subfield 0x30";
  return found;
}

// Subfield layout: length, key, flags byte, then entries of m + 2 bytes each: the byte m, m - 1
// name bytes, a 0x00, and a type byte. For m = 5 the name is 4 bytes at e+1..e+4, the zero at e+5,
// the type at e+6, and the next entry starts at e+7. Since m runs 1 to 9, names hold 0 to 8
// characters.
bool decodeHierarchyNames(Span sv, size_t pos, size_t len, DecodedAlert* out, std::string* error) {
  if (len < 3) return *error = "hierarchy subfield 0x10 too short", false;
  out->hierarchyFlags = sv.p[pos + 2];
  for (size_t e = pos + 3; e < pos + len;) {
    const size_t m = sv.p[e];  // name length + 1; the entry is m + 2 bytes
    if (m < 1 || m > 9 || e + m + 2 > pos + len || sv.p[e + m] != 0x00) {
      *error = "hierarchy entry at " + std::to_string(e) + " is malformed";
      return false;
    }
    // Entries are appended, so a second 0x10 subfield adds to the same hierarchy list.
    out->hierarchy.push_back({ascii(sv.p + e + 1, m - 1), sv.p[e + m + 1]});
    e += m + 2;
  }
  return true;
}

bool decodeHierarchy(Span sv, DecodedAlert* out, std::string* error) {
  for (size_t pos = 2; pos < sv.n;) {
    const size_t len = sv.p[pos];
    if (len < 2 || pos + len > sv.n) return chainError(error, "hierarchy subvector 0x05", len, pos);
    const unsigned key = sv.p[pos + 1];
    if (key == 0x10 && !decodeHierarchyNames(sv, pos, len, out, error)) return false;
    // Layout: length, key, 0x00, a count byte c, c - 1 name bytes, 0x00, type byte, so len = c +
    // 5. For a 4-character name c is 5 and len is 10; the name starts at pos + 4 and is len - 6
    // bytes long.
    if (key == 0x11) {
      if (len < 6 || sv.p[pos + 2] != 0x00 || sv.p[pos + 3] + 5u != len || sv.p[pos + len - 2] != 0x00) {
        *error = "associated resource subfield 0x11 is malformed";
        return false;
      }
      out->associated.push_back({ascii(sv.p + pos + 4, len - 6), sv.p[pos + len - 1]});
    }
    pos += len;
  }
  return true;
}

// Exactly 15 bytes, with fixed bytes at offsets 2, 3, 11 and 12 around the six one-byte fields at
// offsets 4 to 9.
bool decodeDateTime(Span sv, DecodedAlert* out, std::string* error) {
  if (sv.n != 15 || sv.p[2] != 0x09 || sv.p[3] != 0x10 || sv.p[11] != 0x04 || sv.p[12] != 0x20) {
    *error = "date and time subvector 0x01 is malformed";
    return false;
  }
  // The year is stored as an offset from 1900 in one byte, so it can only range from 1900 to 2155.
  out->year = 1900 + sv.p[4];
  out->month = sv.p[5];
  out->day = sv.p[6];
  out->hour = sv.p[7];
  out->minute = sv.p[8];
  out->second = sv.p[9];
  // Only the ranges are checked. Day 31 passes in any month, and byte 10 is not read.
  if (out->month < 1 || out->month > 12 || out->day < 1 || out->day > 31 || out->hour > 23 ||
      out->minute > 59 || out->second > 59) {
    *error = "date and time subvector 0x01 holds an impossible date";
    return false;
  }
  return true;
}

// Checks only that the subfield lengths from `from` land exactly on the subvector's end; no
// contents are kept.
bool subfieldChain(Span sv, size_t from, const char* what, std::string* error) {
  for (size_t pos = from; pos < sv.n;) {
    const size_t len = sv.p[pos];
    if (len < 2 || pos + len > sv.n) return chainError(error, what, len, pos);
    pos += len;
  }
  return true;
}

// sv.n is at least 2 here (decodeNmvtInto rejects shorter lengths), so the key byte at p[1]
// exists. Keys not listed here pass unchecked.
bool decodeSubvector(Span sv, DecodedAlert* out, std::string* error) {
  switch (sv.p[1]) {
    case 0x31: return decodeTextSubvector(sv, out, error);
    case 0x05: return decodeHierarchy(sv, out, error);
    case 0x01: return decodeDateTime(sv, out, error);
    case 0x92:
      if (sv.n != 11) return *error = "generic alert data 0x92 is not 11 bytes", false;
      return true;
    case 0x93:
      if (sv.n % 2 != 0) return *error = "probable causes 0x93 has an odd length", false;
      return true;
    case 0x96: return subfieldChain(sv, 2, "failure causes 0x96", error);
    case 0x10:
      if (sv.n != 71) return *error = "product set identification 0x10 is not 71 bytes", false;
      // Here the subfield chain starts at offset 3, one byte later than for the other subvectors.
      return subfieldChain(sv, 3, "product set identification 0x10", error);
    default: return true;
  }
}

}  // namespace

char ebcdicToAscii(unsigned char c) { return fromEbcdic()[c]; }

// Bytes from 0x80 up have no entry in kToEbcdic, so each one becomes 0xFF.
std::string asciiToEbcdic(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) out.push_back(static_cast<char>(c < 0x80 ? kToEbcdic[c] : 0xFF));
  return out;
}

// Discards the partial reply, so the next first line can open a fresh one; errors accumulate in
// problems and replies already completed are kept.
bool ResponseAssembler::fail(std::string what) {
  problems.push_back(std::move(what));
  current.clear();
  open = false;
  expected = 0;
  return false;
}

bool ResponseAssembler::addLine(std::string_view line) {
  // Only one trailing newline is stripped. The prefix checks below ensure the line is non-empty
  // before line.back() is read.
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  const bool first = line.substr(0, kFirst.size()) == kFirst;
  const bool next = !first && line.substr(0, kNext.size()) == kNext;
  if (!first && !next) return fail("line is not a response line: " + std::string(line.substr(0, 60)));
  if (line.back() != ')') return fail("response line does not end in ')'");
  const size_t prefix = first ? kFirst.size() : kNext.size();
  const std::string_view chunk = line.substr(prefix, line.size() - prefix - 1);
  if (first && open) return fail("a new reply began before the last one was complete");
  if (next && !open) return fail("continuation line without a reply to continue");
  const size_t limit = first ? kFirstChunk : kNextChunk;
  if (chunk.empty() || chunk.size() > limit) {
    return fail("response line carries " + std::to_string(chunk.size()) + " characters (limit " +
                std::to_string(limit) + ")");
  }
  // lastChunk and lastLimit describe the previous line. A continuation is accepted only if that
  // line filled its limit, 203 for a first line and 214 for a continuation.
  if (next && lastChunk != lastLimit) return fail("a line before the last one was not full");
  if (first) {
    size_t length = 0;
    // The 8 hex digits at the start of the text give its whole length, header included. "0000012C"
    // means 300 characters: a full first line of 203, then a continuation of 97.
    if (!hexField(chunk, 8, &length) || length < 20) return fail("reply does not start with a PTX length");
    expected = length;
    open = true;
  }
  current.append(chunk);
  lastChunk = chunk.size();
  lastLimit = limit;
  // The reply may not run past its header length; it is closed as soon as the length is reached
  // exactly.
  if (current.size() > expected) {
    return fail("reply carries " + std::to_string(current.size()) + " characters, header says " +
                std::to_string(expected));
  }
  if (current.size() == expected) {
    complete.push_back(std::move(current));
    current.clear();
    open = false;
  }
  return true;
}

// Only an open reply is an error here. Errors from earlier lines are not repeated, and finish
// returns true despite them.
bool ResponseAssembler::finish() {
  if (open) {
    return fail("reply ended after " + std::to_string(current.size()) + " of " + std::to_string(expected) +
                " characters");
  }
  return true;
}

bool parseAlertText(std::string_view text, DecodedAlert* out, std::string* error) {
  // Checks that `text` starts with `key`, copies everything up to the first `end`, and leaves
  // `text` starting at `end`. So each following key must begin with the previous call's end
  // marker, as ",APPL=" does.
  auto take = [&](std::string_view key, std::string_view end, std::string* value) {
    if (text.substr(0, key.size()) != key) return false;
    text.remove_prefix(key.size());
    const size_t stop = text.find(end);
    if (stop == std::string_view::npos) return false;
    *value = std::string(text.substr(0, stop));
    text.remove_prefix(stop);
    return true;
  };
  std::string domains;
  // For "HXDOMAIN=A,B,RP=SC,SP=X,APPL=Y,TX=(Z)" the domains part is "A,B,", which must end in a
  // comma.
  if (!take("HXDOMAIN=", "RP=SC,", &domains) || domains.empty() || domains.back() != ',') {
    *error = "alert text does not start with HXDOMAIN=<domains>,RP=SC";
    return false;
  }
  out->domains.clear();
  // Because the domains part ends in a comma, find never fails. "A,B," gives "A" and "B", and
  // "A,,B," gives an empty entry between them.
  for (size_t start = 0; start < domains.size();) {
    const size_t comma = domains.find(',', start);
    out->domains.push_back(domains.substr(start, comma - start));
    start = comma + 1;
  }
  // APPL's value ends at its first comma, so it can hold none.
  if (!take("RP=SC,SP=", ",APPL=", &out->servicePoint) || !take(",APPL=", ",", &out->appl)) {
    *error = "alert text lacks SP= or APPL=";
    return false;
  }
  out->hasCmd = text.substr(0, 5) == ",CMD=";
  // CMD's value runs to the first ",TX=(", so it may itself contain commas.
  if (out->hasCmd && !take(",CMD=", ",TX=(", &out->cmd)) return *error = "alert text has a bad CMD=", false;
  if (text.substr(0, 5) != ",TX=(" || text.size() < 6 || text.back() != ')') {
    *error = "alert text does not end in TX=(...)";
    return false;
  }
  // tx is everything between ",TX=(" and the final ')', including any parentheses inside it.
  out->tx = std::string(text.substr(5, text.size() - 6));
  return true;
}

// The datagram is a 26-byte verb control block followed by the NMVT, which needs at least 12 bytes
// of its own. The fixed bytes are compared as given, and the 16-bit fields are little-endian.
bool decodeAlert(const unsigned char* data, size_t size, DecodedAlert* out, std::string* error) {
  *out = DecodedAlert{};
  if (size < 26 + 12) return *error = "datagram of " + std::to_string(size) + " bytes is too short", false;
  auto le16 = [&](size_t at) { return static_cast<unsigned>(data[at] | (data[at + 1] << 8)); };
  if (le16(0) != 0x001C || data[2] != 1 || data[3] != 0 || data[10] != 0xC0 || data[11] != 0) {
    *error = "verb control block: wrong verb code or fixed bytes";
    return false;
  }
  if (std::memcmp(data + 12, "REGINAM", 8) != 0) return *error = "verb control block lacks REGINAM", false;
  // The length field at offset 20 must equal exactly the bytes after the control block.
  if (le16(20) != size - 26) {
    *error = "verb control block: data length " + std::to_string(le16(20)) + " but " +
             std::to_string(size - 26) + " bytes follow";
    return false;
  }
  if (data[22] || data[23] || data[24] || data[25]) return *error = "verb control block: address not zero", false;
  out->primaryRc = static_cast<uint16_t>(le16(4));
  // The low half is at offset 6 and the high half at offset 8: bytes 01 00 02 00 give 0x00020001.
  out->secondaryRc = static_cast<uint32_t>(le16(6) | (le16(8) << 16));
  return decodeNmvtInto(data + 26, size - 26, out, error);
}

bool decodeNmvt(const unsigned char* nmvt, size_t n, DecodedAlert* out, std::string* error) {
  *out = DecodedAlert{};
  return decodeNmvtInto(nmvt, n, out, error);
}

namespace {

// The NMVT is 8 fixed header bytes, a big-endian length at 8-9 counting from byte 8 to the end (n
// = 40 gives 32), a zero byte, the major vector key, then subvectors from offset 12.
bool decodeNmvtInto(const unsigned char* nmvt, size_t n, DecodedAlert* out, std::string* error) {
  if (n < 12) return *error = "NMVT of " + std::to_string(n) + " bytes is too short", false;
  static const unsigned char header[8] = {0x41, 0x03, 0x8D, 0, 0, 0, 0, 0};
  if (std::memcmp(nmvt, header, 8) != 0) return *error = "NMVT request code or reserved bytes wrong", false;
  out->majorVectorLength = static_cast<unsigned>((nmvt[8] << 8) | nmvt[9]);
  if (out->majorVectorLength + 8 != n) {
    *error = "major vector length " + std::to_string(out->majorVectorLength) + " (big-endian) but NMVT is " +
             std::to_string(n) + " bytes";
    return false;
  }
  if (nmvt[10] != 0) return *error = "major vector key does not start with 0x00", false;
  out->majorVectorKey = nmvt[11];
  for (size_t pos = 12; pos < n;) {
    const size_t len = nmvt[pos];
    if (len < 2 || pos + len > n) return chainError(error, "NMVT subvector", len, pos);
    // The key is recorded before the subvector is checked, so on failure subvectorKeys ends with
    // the failing key.
    out->subvectorKeys.push_back(nmvt[pos + 1]);
    if (!decodeSubvector(Span{nmvt + pos, len}, out, error)) return false;
    pos += len;
  }
  // Only a 0x31 subvector sets text, so an alert without one fails here before any parsing.
  if (out->text.empty()) return *error = "alert carries no text", false;
  return parseAlertText(out->text, out, error);
}

}  // namespace

namespace {

// Whether a byte is one the workstation's conversion writes: the image of an
// ASCII character, or 0xFF for every byte above 0x7F.
bool ebcdicWritten(unsigned char c) {
  // Marks every byte kToEbcdic can produce, plus 0xFF, which asciiToEbcdic writes for bytes from
  // 0x80 up.
  static const std::array<bool, 256> written = [] {
    std::array<bool, 256> w{};
    for (unsigned char e : kToEbcdic) w[e] = true;
    w[0xFF] = true;
    return w;
  }();
  return written[c];
}

enum class BufferKind { kControl, kTopology, kNeither };

// The control test runs first. A buffer that starts with its only FUNC is control even if it would
// also pass the topology test.
BufferKind kindOf(const ZAV_PtxBuffer& buffer) {
  size_t funcs = 0;
  for (const ZAV_PtxField& f : buffer.fields) funcs += f.name == "FUNC" ? 1 : 0;
  if (!buffer.fields.empty() && buffer.fields.front().name == "FUNC" && funcs == 1) return BufferKind::kControl;
  const std::string closing = buffer.closingFunction();
  if (buffer.fields.size() >= 2 && (closing == "HAVEDATA" || closing == "COMPLETE")) return BufferKind::kTopology;
  return BufferKind::kNeither;
}

}  // namespace

bool takeServiceReply(std::string_view payload, std::string* ptx, std::string* error) {
  const std::string_view prefix = zavsvc::kReplyPrefix;
  // The prefix alone decides how the payload is read; kindOf below then rejects a payload whose
  // buffer does not match that form.
  const bool framed = payload.substr(0, prefix.size()) == prefix;
  ptx->clear();
  if (framed) {
    if (payload.size() < prefix.size() + 1 || payload.back() != zavsvc::kReplyTrailer) {
      return *error = "control reply does not end with its trailer", false;
    }
    // The prefix and the one-character trailer are removed; the PTX text between them is taken as
    // it is.
    ptx->assign(payload.substr(prefix.size(), payload.size() - prefix.size() - 1));
  } else {
    for (size_t i = 0; i < payload.size(); ++i) {
      const auto c = static_cast<unsigned char>(payload[i]);
      // The bytes are checked one at a time, so the first byte the conversion never writes is
      // reported by its hex value and offset.
      if (!ebcdicWritten(c)) {
        *error = "reply without the control prefix is not EBCDIC: byte 0x" + std::string(1, "0123456789ABCDEF"[c >> 4]) +
                 std::string(1, "0123456789ABCDEF"[c & 15]) + " at " + std::to_string(i);
        return false;
      }
      ptx->push_back(ebcdicToAscii(c));
    }
  }
  ZAV_PtxBuffer buffer;
  std::string why;
  if (!ZAV_PtxReader::parse(*ptx, &buffer, &why)) {
    *error = std::string(framed ? "control" : "topology") + " reply is no PTX buffer: " + why;
    return false;
  }
  const BufferKind kind = kindOf(buffer);
  if (framed && kind != BufferKind::kControl) {
    return *error = "a reply with the control prefix is not a control buffer (a topology reply must be EBCDIC)", false;
  }
  if (!framed && kind != BufferKind::kTopology) {
    return *error = "an EBCDIC reply is not a topology buffer (a control reply must carry the prefix)", false;
  }
  return true;
}

// An exact, whole-payload match against the service's fixed answers; a prefix match does not
// count.
bool isServiceFixedText(std::string_view payload) {
  for (const char* text : {zavsvc::kStartingText, zavsvc::kNotReadyText, zavsvc::kAgentRefusal,
                           zavsvc::kReplyStoreRefusal, zavsvc::kStoppedText}) {
    if (payload == text) return true;
  }
  return false;
}

// A control reply's 8 hex digits come after the prefix, and its total adds the prefix and one
// trailer byte. With "00000040" the total is prefix + 64 + 1. A raw reply's first 8 bytes are
// EBCDIC, so they are converted before being read, giving 64. Fewer than 8 bytes, or a non-hex
// digit, gives 0.
size_t serviceReplyLength(std::string_view received) {
  const std::string_view prefix = zavsvc::kReplyPrefix;
  const bool control = received.substr(0, prefix.size()) == prefix;
  const size_t at = control ? prefix.size() : 0;
  if (received.size() < at + 8) return 0;
  size_t length = 0;
  for (size_t i = at; i < at + 8; ++i) {
    const char c = control ? received[i] : ebcdicToAscii(static_cast<unsigned char>(received[i]));
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (digit < 0) return 0;
    length = length * 16 + static_cast<size_t>(digit);
  }
  return at + length + (control ? 1 : 0);
}

}  // namespace zavhost
