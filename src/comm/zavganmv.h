// zavganmv.h - ZAV_NMVT builds one SNA alert (an NMVT request unit carrying an
// Alert major vector) subvector by subvector into a byte area it owns, and
// patches the container lengths when it is finished.
//
// Every builder checks the room left in the area and every one-byte length it
// writes. A builder that would overrun the area or wrap a length writes nothing,
// returns ZAV_NMVT::kOverflow and marks the whole NMVT as failed (failed()), so
// a caller checks once, after the last builder, whether the alert may be sent.
// Texts handed to the builders are never changed: EBCDIC conversion works on
// copies (convertToebcidic itself converts the area it is given, by contract).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// The origin of the agent's SNA alerts: up to five hierarchy names with their
// resource types. The agent owns one (its alertHierarchy).
struct alert_hierarchy {
  unsigned short count;    // entries used, at most 5
  unsigned char flags;     // written as the hierarchy subfield's flags byte
  char names[5][9];        // NUL-terminated names of at most 8 characters
  unsigned char types[5];  // the resource type of each name
};

class ZAV_NMVT {
 public:
  static constexpr int kOverflow = -1;       // result of a refused builder
  static constexpr int kMaxTextLength = 237;  // longest text a 0x31 subvector holds
  static constexpr int kProductNameLength = 27;
  static constexpr int kProgramNumberLength = 7;

  // Allocates an area of `size` bytes (the agent uses 512); all positions 0.
  explicit ZAV_NMVT(int size);
  ~ZAV_NMVT();
  ZAV_NMVT(const ZAV_NMVT&) = delete;
  ZAV_NMVT& operator=(const ZAV_NMVT&) = delete;

  // REQUIRES: called first. Writes the 12 header bytes.
  int loadHeader(unsigned char key);
  int load31SV(const char* text);  // self-defining text, at most 237 characters
  int load31SVA(const char* text);
  int load05SV(unsigned short length1, unsigned short length2, unsigned char key,
               unsigned char subfieldKey, unsigned char flags);
  int load05SV(const alert_hierarchy* hierarchy);
  int load10SF(const char* name, unsigned char type);
  int load11SF(const char* name, unsigned char type);
  int loadDateTime();
  int load92SV(unsigned char alertType, unsigned char code1, unsigned char code2,
               const unsigned char* identifier);
  int load92RSV(unsigned char a, unsigned char b, unsigned char c);
  int loadProbableCauses(unsigned char key, const char* codePoints, int count);
  int load96SV(unsigned char key);
  int loadCausesSF(unsigned char key, const char* codePoints, int count);
  int load98SV(unsigned char key);
  int load85SF1(unsigned char a, unsigned char b, unsigned char c, unsigned char d);
  int load85SF2(unsigned char a, unsigned char b, unsigned char c, const char* hex12,
                unsigned char* out6);
  int load51ASV(unsigned char key, unsigned char a, unsigned char b, const char* hex12,
                unsigned char* out6);
  int load51SV(unsigned char key, const char* text, int length);
  int loadPSID();

  // Patches the container lengths and stores the major vector length at
  // offset 8: big-endian when `byteOrder` is 0, the workstation's own
  // (little-endian) order otherwise. Returns the major vector length, or
  // kOverflow when a builder was refused. The NMVT is that length + 8 bytes.
  int finishnmvt(int byteOrder);
  unsigned char* finishnmvt2() { return data.get(); }

  // Converts `length` bytes of `text` from ASCII to EBCDIC in place.
  static int convertToebcidic(char* text, short length);
  static unsigned char toEbcdic(unsigned char c);

  bool failed() const { return overflow; }
  int size() const { return areaSize; }
  int length() const { return offset; }  // bytes written so far

 private:
  bool reserve(int bytes);  // room check; marks the NMVT failed when short
  void put(unsigned char byte) { data[offset++] = byte; }
  void putEbcdic(const char* text, int length);
  void grow(int bytes) { majorVectorLength += bytes; }
  int refuse();

  std::unique_ptr<unsigned char[]> data;
  int areaSize = 0;
  int offset = 0;
  int majorVectorLength = 0;
  int causesLength = 0;
  int lanLength = 0;
  int subvector98Length = 0;
  int hierarchyLength = 0;
  int causesPosition = 0;
  int lanPosition = 0;
  int subvector98Position = 0;
  int hierarchyPosition = 0;
  bool overflow = false;
};

// The value with its two bytes swapped.
unsigned short INTSWAP(unsigned short value);
// Stores in *out the byte given by the two hexadecimal digits at `two`.
void HexToByte(const char* two, char* out);
// The value of one hexadecimal digit of either case; 0 for any other character.
int xtoi(char digit);
