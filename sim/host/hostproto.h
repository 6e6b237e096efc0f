// hostproto.h - what the host stand-in reads from the workstation, checked
// strictly: RUNCMD response lines reassembled into PTX buffer texts, and SNA
// alert datagrams (verb control block + NMVT) decoded down to the alert text.
// Every framing rule that is broken is reported with what and where; nothing
// is guessed or repaired. Results own copies; no input is kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zavhost {

// Collects the response lines of one RUNCMD into PTX buffer texts. A reply
// starts with "RP=NE,SQ=1,TX=(" (at most 203 characters of text) and goes on
// with ",TX=(" lines (at most 214); every line ends in ")"; every line but a
// reply's last is full; the text's header length tells where it ends.
class ResponseAssembler {
 public:
  // One line as printed (a trailing "\n" is allowed). False and an error
  // (also kept in errors()) when the line breaks a rule.
  bool addLine(std::string_view line);
  // Call after the last line: an unfinished reply is an error.
  bool finish();
  const std::vector<std::string>& buffers() const { return complete; }
  const std::vector<std::string>& errors() const { return problems; }

 private:
  bool fail(std::string what);
  std::vector<std::string> complete;
  std::vector<std::string> problems;
  std::string current;
  size_t expected = 0;  // total length from the header, 0 while unknown
  size_t lastChunk = 0;
  size_t lastLimit = 0;
  bool open = false;
};

struct HierarchyEntry {
  std::string name;
  unsigned type = 0;
};

struct DecodedAlert {
  // Verb control block.
  uint16_t primaryRc = 0;
  uint32_t secondaryRc = 0;
  // NMVT.
  unsigned majorVectorKey = 0;
  unsigned majorVectorLength = 0;
  std::string text;                        // the self-defining text, in ASCII
  std::vector<HierarchyEntry> hierarchy;   // 0x10 entries
  std::vector<HierarchyEntry> associated;  // 0x11 subfields
  unsigned hierarchyFlags = 0;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  std::vector<unsigned> subvectorKeys;  // in order
  // The alert text taken apart.
  std::vector<std::string> domains;
  std::string servicePoint, appl, cmd, tx;
  bool hasCmd = false;
};

// Decodes one datagram; false with the broken rule in *error.
bool decodeAlert(const unsigned char* data, size_t size, DecodedAlert* out, std::string* error);
// Splits an alert text "HXDOMAIN=a,b,RP=SC,SP=..,APPL=..[,CMD=..],TX=(..)".
bool parseAlertText(std::string_view text, DecodedAlert* out, std::string* error);

// An NMVT without the verb control block (the service build's alerts arrive so).
bool decodeNmvt(const unsigned char* nmvt, size_t size, DecodedAlert* out, std::string* error);

// The PTX text of one reply of the service build, read as a host reads it.
// A control reply is the reply prefix, a control buffer (its first field
// FUNC, and no other FUNC field) and the trailer. A topology reply is a
// topology buffer (two fields or more, the last a closing FUNC of HAVEDATA or
// COMPLETE) converted to EBCDIC, every byte one the conversion writes.
// Anything else, a topology reply in ASCII or a control reply without its
// prefix included, is false with the broken rule in *error.
bool takeServiceReply(std::string_view payload, std::string* ptx, std::string* error);
// Whether `payload` is one of the service's fixed answers (not ready,
// unreachable, stopped).
bool isServiceFixedText(std::string_view payload);
// The whole length of a service reply from its first bytes (0 while unknown).
size_t serviceReplyLength(std::string_view received);

char ebcdicToAscii(unsigned char c);  // '?' for bytes no ASCII character maps to
// ASCII text as the workstation converts it for the host (0xFF above 0x7F).
std::string asciiToEbcdic(std::string_view text);

}  // namespace zavhost
