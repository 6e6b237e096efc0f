// zavganmv.cpp - the NMVT builder. Each builder first reserves the bytes it is
// about to write; a refused reservation leaves the area as it was.
#include "comm/zavganmv.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include "trace/kernel/zavgras.h"

namespace {

// Module name passed to ZAVGLOGERROR when a builder is refused.
const char* const kModule = "ZAV_NMVT";

// ASCII 0x00..0x7F to EBCDIC code page 037, with the workstation's own
// exceptions: 0x1C->0x22, 0x1E->0x35, '['->0xAD, ']'->0xBD, '^'->0x5F, '|'->0x6A.
constexpr unsigned char kEbcdic[128] = {
    0x00, 0x01, 0x02, 0x03, 0x37, 0x2D, 0x2E, 0x2F, 0x16, 0x05, 0x25, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
    0x10, 0x11, 0x12, 0x13, 0x3C, 0x3D, 0x32, 0x26, 0x18, 0x19, 0x3F, 0x27, 0x22, 0x1D, 0x35, 0x1F,
    0x40, 0x5A, 0x7F, 0x7B, 0x5B, 0x6C, 0x50, 0x7D, 0x4D, 0x5D, 0x5C, 0x4E, 0x6B, 0x60, 0x4B, 0x61,
    0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0x7A, 0x5E, 0x4C, 0x7E, 0x6E, 0x6F,
    0x7C, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6,
    0xD7, 0xD8, 0xD9, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xAD, 0xE0, 0xBD, 0x5F, 0x6D,
    0x79, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96,
    0x97, 0x98, 0x99, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xC0, 0x6A, 0xD0, 0xA1, 0x07,
};

// The product set identification names this agent; padded with blanks.
const char kProductName[] = "ZAV KORVALENT TOPOLOGY AGNT";  // 27 characters
const char kProgramNumber[] = "ZAVH230";                   // 7 characters
// These checks keep the name lengths equal to what loadPSID reserves: its 71 bytes are 8 fixed +
// 27 name + 10 fixed + 7 number + 6 fixed + 13 fill.
static_assert(sizeof(kProductName) - 1 == ZAV_NMVT::kProductNameLength);
static_assert(sizeof(kProgramNumber) - 1 == ZAV_NMVT::kProgramNumberLength);

// Counts characters up to the first NUL, but never more than `limit`, so a full 8-character name
// in a 9-byte slot still gives 8.
int nameLength(const char* name, int limit) {
  int n = 0;
  while (n < limit && name[n] != '\0') ++n;
  return n;
}

// Six bytes from (up to) twelve hexadecimal digits; missing digits count as 0,
// so a short text is never read past its terminator.
void hexBytes(const char* hex12, unsigned char* out6) {
  // The 13th byte is the terminator, and padding with '0' means missing digits count as zero:
  // "1A2B" becomes 0x1A, 0x2B, 0, 0, 0, 0.
  char digits[13] = "000000000000";
  std::memcpy(digits, hex12, strnlen(hex12, 12));
  for (int i = 0; i < 6; ++i) {
    char byte = 0;
    HexToByte(digits + 2 * i, &byte);
    out6[i] = static_cast<unsigned char>(byte);
  }
}

}  // namespace

// A size of 0 or less, or a failed allocation, leaves areaSize at 0 with overflow already set, so
// every later builder is refused.
ZAV_NMVT::ZAV_NMVT(int size) {
  if (size > 0) data.reset(new (std::nothrow) unsigned char[size]());
  if (!data) {
    std::printf("ZAV_NMVT: cannot allocate an area of %d bytes\n", size);
    overflow = true;
    return;
  }
  areaSize = size;
}

ZAV_NMVT::~ZAV_NMVT() = default;

// Only the first refusal writes an error record; the flag then stays set, so later refusals return
// kOverflow silently.
int ZAV_NMVT::refuse() {
  if (!overflow) {
    static const char msg[] = "NMVT area or subvector length exceeded; alert not built";
    ZAVGLOGERROR(kModule, 1, static_cast<uint16_t>(offset), __LINE__, 3, 1, msg,
                 static_cast<uint32_t>(sizeof msg - 1));
  }
  overflow = true;
  return kOverflow;
}

bool ZAV_NMVT::reserve(int bytes) {
  // Once any builder has been refused, every later reserve fails too, so a half-built alert never
  // gets more bytes appended.
  if (overflow || bytes < 0 || offset + bytes > areaSize) {
    refuse();
    return false;
  }
  return true;
}

// Bytes at or above 0x80 have no entry in the table and become 0xFF.
unsigned char ZAV_NMVT::toEbcdic(unsigned char c) { return c < 0x80 ? kEbcdic[c] : 0xFF; }

// A zero or negative length converts nothing; the result is always 0.
int ZAV_NMVT::convertToebcidic(char* text, short length) {
  for (short i = 0; i < length; ++i) {
    text[i] = static_cast<char>(toEbcdic(static_cast<unsigned char>(text[i])));
  }
  return 0;
}

void ZAV_NMVT::putEbcdic(const char* text, int length) {
  for (int i = 0; i < length; ++i) put(toEbcdic(static_cast<unsigned char>(text[i])));
}

// Writes at the start of the area and sets offset to 12. The major vector length starts at 4,
// counting the last four header bytes, which is why finishnmvt's length plus 8 gives the whole
// NMVT.
int ZAV_NMVT::loadHeader(unsigned char key) {
  if (!reserve(12)) return kOverflow;
  static const unsigned char header[12] = {0x41, 0x03, 0x8D, 0, 0, 0, 0, 0, 0, 0, 0x00, 0};
  std::memcpy(&data[0], header, sizeof header);
  data[11] = key;
  offset = 12;
  majorVectorLength = 4;
  return 0;
}

// The subvector is 18 bytes plus the text: its length byte and key, 14 fixed bytes, then the text
// subfield's length byte and key. A 10-character text therefore gives a length byte of 28.
int ZAV_NMVT::load31SV(const char* text) {
  const size_t n = std::strlen(text);
  if (n > static_cast<size_t>(kMaxTextLength)) return refuse();
  const int len = static_cast<int>(n);
  if (!reserve(len + 18)) return kOverflow;
  static const unsigned char fixed[] = {0x06, 0x02, 0x02, 0x80, 0x00, 0x00,  // coded character set
                                        0x05, 0x12, 0xC5, 0xD5, 0xE4,        // language: ENU
                                        0x03, 0x21, 0x11};
  put(static_cast<unsigned char>(len + 18));
  put(0x31);
  for (unsigned char b : fixed) put(b);
  put(static_cast<unsigned char>(len + 2));
  put(0x30);
  putEbcdic(text, len);
  grow(len + 18);
  return 0;
}

// The short form without the fixed bytes: 4 bytes plus the text, with the text limited to 251 so
// that len + 4 fits in one byte.
int ZAV_NMVT::load31SVA(const char* text) {
  const size_t n = std::strlen(text);
  if (n > 251) return refuse();
  const int len = static_cast<int>(n);
  if (!reserve(len + 4)) return kOverflow;
  put(static_cast<unsigned char>(len + 4));
  put(0x31);
  put(static_cast<unsigned char>(len + 2));
  put(0x30);
  putEbcdic(text, len);
  grow(len + 4);
  return 0;
}

// The byte written at hierarchyPosition is a placeholder. finishnmvt overwrites it with
// hierarchyLength, which starts at 5 here.
int ZAV_NMVT::load05SV(unsigned short length1, unsigned short length2, unsigned char key,
                       unsigned char subfieldKey, unsigned char flags) {
  if (length1 + length2 + 9 > 255) return refuse();
  if (!reserve(5)) return kOverflow;
  hierarchyPosition = offset;
  hierarchyLength = 5;
  put(0);  // patched by finishnmvt
  put(key);
  put(static_cast<unsigned char>(length1 + length2 + 9));
  put(subfieldKey);
  put(flags);
  grow(5);
  return 0;
}

// The third byte is computed ahead of time from the names to be loaded. For "NETA" and "PU1" it is
// 3 + 7 + 6 = 16, and after the two load10SF calls hierarchyLength is 5 + 7 + 6 = 18. At most five
// entries are used, whatever count says.
int ZAV_NMVT::load05SV(const alert_hierarchy* hierarchy) {
  const int count = hierarchy->count > 5 ? 5 : hierarchy->count;
  int subfield = 3;
  for (int i = 0; i < count; ++i) subfield += nameLength(hierarchy->names[i], 8) + 3;
  if (!reserve(5)) return kOverflow;
  hierarchyPosition = offset;
  hierarchyLength = 5;
  put(0);
  put(0x05);
  put(static_cast<unsigned char>(subfield));
  put(0x10);
  put(hierarchy->flags);
  grow(5);
  for (int i = 0; i < count; ++i) {
    if (load10SF(hierarchy->names[i], hierarchy->types[i]) != 0) return kOverflow;
  }
  return 0;
}

// Each name adds its length byte, the name, a zero byte and the type (m + 3 bytes). A name that
// would push the hierarchy container past 255 is refused before anything is written.
int ZAV_NMVT::load10SF(const char* name, unsigned char type) {
  const int m = nameLength(name, 8);
  if (hierarchyLength + m + 3 > 255) return refuse();
  if (!reserve(m + 3)) return kOverflow;
  put(static_cast<unsigned char>(m + 1));
  putEbcdic(name, m);
  put(0x00);
  put(type);
  hierarchyLength += m + 3;
  grow(m + 3);
  return 0;
}

// Adds 6 + n bytes to the open hierarchy container. The first length byte covers the whole
// subfield; the inner one covers the name and the zero byte after it.
int ZAV_NMVT::load11SF(const char* name, unsigned char type) {
  const size_t len = std::strlen(name);
  if (len > 249 || hierarchyLength + static_cast<int>(len) + 6 > 255) return refuse();
  const int n = static_cast<int>(len);
  if (!reserve(n + 6)) return kOverflow;
  put(static_cast<unsigned char>(n + 6));
  put(0x11);
  put(0x00);
  put(static_cast<unsigned char>(n + 1));
  putEbcdic(name, n);
  put(0x00);
  put(type);
  hierarchyLength += n + 6;
  grow(n + 6);
  return 0;
}

// Local time goes in as binary bytes. A leap second (tm_sec 60) is written as 59.
int ZAV_NMVT::loadDateTime() {
  if (!reserve(15)) return kOverflow;
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  put(0x0F);
  put(0x01);
  put(0x09);
  put(0x10);
  // tm_year counts years since 1900, so 2024 is stored as 124.
  put(static_cast<unsigned char>(local.tm_year));  // years since 1900
  put(static_cast<unsigned char>(local.tm_mon + 1));
  put(static_cast<unsigned char>(local.tm_mday));
  put(static_cast<unsigned char>(local.tm_hour));
  put(static_cast<unsigned char>(local.tm_min));
  put(static_cast<unsigned char>(local.tm_sec > 59 ? 59 : local.tm_sec));
  put(0x00);
  put(0x04);
  put(0x20);
  put(0x00);
  put(0x00);
  grow(15);
  return 0;
}

int ZAV_NMVT::load92SV(unsigned char alertType, unsigned char code1, unsigned char code2,
                       const unsigned char* identifier) {
  if (!reserve(11)) return kOverflow;
  put(0x0B);
  put(0x92);
  put(0x00);
  put(0x00);
  put(alertType);
  put(code1);
  put(code2);
  for (int i = 0; i < 4; ++i) put(identifier[i]);
  grow(11);
  return 0;
}

// Seven bytes: length 0x07, key 0x92, the three given bytes and two zero bytes.
int ZAV_NMVT::load92RSV(unsigned char a, unsigned char b, unsigned char c) {
  if (!reserve(7)) return kOverflow;
  for (unsigned char byte : {static_cast<unsigned char>(0x07), static_cast<unsigned char>(0x92), a, b,
                             c, static_cast<unsigned char>(0), static_cast<unsigned char>(0)}) {
    put(byte);
  }
  grow(7);
  return 0;
}

// `count` is a number of two-byte code points, so 2 * count bytes are read from codePoints. A
// count of 2 writes 6 bytes. These bytes do not go into any container length.
int ZAV_NMVT::loadProbableCauses(unsigned char key, const char* codePoints, int count) {
  if (count < 0 || 2 * count + 2 > 255) return refuse();
  if (!reserve(2 * count + 2)) return kOverflow;
  put(static_cast<unsigned char>(2 * count + 2));
  put(key);
  for (int i = 0; i < 2 * count; ++i) put(static_cast<unsigned char>(codePoints[i]));
  grow(2 * count + 2);
  return 0;
}

// Opens the causes container. loadCausesSF adds to causesLength, and finishnmvt writes the total
// into the placeholder.
int ZAV_NMVT::load96SV(unsigned char key) {
  if (!reserve(2)) return kOverflow;
  causesPosition = offset;
  causesLength = 2;
  put(0);  // patched by finishnmvt
  put(key);
  grow(2);
  return 0;
}

int ZAV_NMVT::loadCausesSF(unsigned char key, const char* codePoints, int count) {
  if (count < 0 || causesLength + 2 * count + 2 > 255) return refuse();
  if (!reserve(2 * count + 2)) return kOverflow;
  put(static_cast<unsigned char>(2 * count + 2));
  put(key);
  for (int i = 0; i < 2 * count; ++i) put(static_cast<unsigned char>(codePoints[i]));
  causesLength += 2 * count + 2;
  grow(2 * count + 2);
  return 0;
}

// Opens the 0x98 container. Only load85SF1 and load85SF2 add to subvector98Length.
int ZAV_NMVT::load98SV(unsigned char key) {
  if (!reserve(2)) return kOverflow;
  subvector98Position = offset;
  subvector98Length = 2;
  put(0);
  put(key);
  grow(2);
  return 0;
}

int ZAV_NMVT::load85SF1(unsigned char a, unsigned char b, unsigned char c, unsigned char d) {
  if (subvector98Length + 8 > 255) return refuse();
  if (!reserve(8)) return kOverflow;
  for (unsigned char byte : {static_cast<unsigned char>(0x08), static_cast<unsigned char>(0x85),
                             static_cast<unsigned char>(0), static_cast<unsigned char>(0), a, b, c, d}) {
    put(byte);
  }
  subvector98Length += 8;
  grow(8);
  return 0;
}

// The six bytes decoded from hex12 are written to the area and also returned through out6.
int ZAV_NMVT::load85SF2(unsigned char a, unsigned char b, unsigned char c, const char* hex12,
                        unsigned char* out6) {
  if (subvector98Length + 13 > 255) return refuse();
  if (!reserve(13)) return kOverflow;
  for (unsigned char byte : {static_cast<unsigned char>(0x0D), static_cast<unsigned char>(0x85),
                             static_cast<unsigned char>(0), static_cast<unsigned char>(0), a, b, c}) {
    put(byte);
  }
  hexBytes(hex12, out6);
  for (int i = 0; i < 6; ++i) put(out6[i]);
  subvector98Length += 13;
  grow(13);
  return 0;
}

// Opens the LAN container with a fixed length byte of 0x0A. Because lanPosition is recorded,
// finishnmvt replaces that byte with lanLength once load51SV calls have added to it.
int ZAV_NMVT::load51ASV(unsigned char key, unsigned char a, unsigned char b, const char* hex12,
                        unsigned char* out6) {
  if (!reserve(10)) return kOverflow;
  lanPosition = offset;
  lanLength = 10;
  put(0x0A);
  put(key);
  put(a);
  put(b);
  hexBytes(hex12, out6);
  for (int i = 0; i < 6; ++i) put(out6[i]);
  grow(10);
  return 0;
}

// `length` bytes of `text` are converted, so the text need not be NUL-terminated. Both the
// subvector and the LAN container it grows must stay within 255.
int ZAV_NMVT::load51SV(unsigned char key, const char* text, int length) {
  if (length < 0 || length + 2 > 255 || lanLength + length + 2 > 255) return refuse();
  if (!reserve(length + 2)) return kOverflow;
  put(static_cast<unsigned char>(length + 2));
  put(key);
  putEbcdic(text, length);
  lanLength += length + 2;
  grow(length + 2);
  return 0;
}

// Always the same 71 bytes: the fixed names from this file and thirteen 0xF0 fill bytes.
int ZAV_NMVT::loadPSID() {
  if (!reserve(71)) return kOverflow;
  for (unsigned char b : {0x47, 0x10, 0x00, 0x31, 0x11, 0x04, 0x1D, 0x06}) put(b);
  putEbcdic(kProductName, kProductNameLength);
  for (unsigned char b : {0x08, 0x04, 0xF0, 0xF1, 0xF0, 0xF1, 0xF0, 0xF0, 0x09, 0x08}) put(b);
  putEbcdic(kProgramNumber, kProgramNumberLength);
  for (unsigned char b : {0x13, 0x11, 0x03, 0x10, 0x00, 0x10}) put(b);
  for (int i = 0; i < 13; ++i) put(0xF0);
  grow(71);
  return 0;
}

// An offset below 12 means loadHeader never ran, so there is nothing to finish.
int ZAV_NMVT::finishnmvt(int byteOrder) {
  if (overflow || offset < 12) return kOverflow;
  const struct {
    int position, length;
  } containers[] = {{hierarchyPosition, hierarchyLength},
                    {causesPosition, causesLength},
                    {lanPosition, lanLength},
                    {subvector98Position, subvector98Length}};
  // A position of 0 means that container was never opened, since the header occupies bytes 0 to
  // 11. Only opened containers get their length patched.
  for (const auto& c : containers) {
    if (c.position != 0) data[c.position] = static_cast<unsigned char>(c.length & 0xFF);
  }
  // For a header plus load31SVA("AB") the length is 4 + 6 = 10. With byteOrder 0, byte 8 is 0 and
  // byte 9 is 10, and the NMVT is 18 bytes long.
  const unsigned hi = (majorVectorLength >> 8) & 0xFF, lo = majorVectorLength & 0xFF;
  data[8] = static_cast<unsigned char>(byteOrder == 0 ? hi : lo);
  data[9] = static_cast<unsigned char>(byteOrder == 0 ? lo : hi);
  return majorVectorLength;
}

// 0x1234 becomes 0x3412.
unsigned short INTSWAP(unsigned short value) {
  return static_cast<unsigned short>(((value & 0xFF) << 8) | (value >> 8));
}

// A non-hex character counts as 0, so "G1" decodes to 0x01.
int xtoi(char digit) {
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
  if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
  return 0;
}

void HexToByte(const char* two, char* out) {
  // Stop at a terminator so a short text is never read past its end.
  const int high = xtoi(two[0]);
  // When the first character is the terminator, the second is not read and both digits count as 0.
  const int low = two[0] != '\0' ? xtoi(two[1]) : 0;
  *out = static_cast<char>((high << 4) | low);
}
