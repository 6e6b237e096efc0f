// zavgb.h - ZAV_Buffer, one PTX buffer: the hex-framed text the agent sends to
// its host domains, built field by field in one growable allocation.
//
// Text layout: an 8+4+8 hex-digit header (length, protocol version, sequence
// number) that is reserved at creation and written in place when the buffer is
// finished, then fields of name length, name, two-character type, value
// length, value (lengths are four upper-case hex digits counting themselves).
// 22 characters always stay free behind the last field for the closing FUNC
// field that finishing may append. Nothing ever writes a terminator: readers
// take the length from the header.
//
// The buffer owns its allocation: from the heap, or a block borrowed from its
// queue manager's ZAV_BufferStorage (as large as the buffer may grow, so
// growth only moves the limit; given back when the buffer is destroyed). It serves up to six host domains at once,
// each with its own sequence number and status (1 in use, 2 sent, 3 invalid);
// the queue manager that hands buffers out may listen to status changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "buffer/zavg_hex_digits.h"
#include "share/zavg_domain_list.h"
#include "share/zavg_field_copy.h"

class ZAV_BufferStorage;
// Sequence numbers are computed in 64 bits so that no host-supplied number can
// overflow the arithmetic; the wire carries the low 32 bits (8 hex digits).
using ZAV_SequenceNumber = std::int64_t;

// The domains a buffer serves and its number in each; entry i of the arrays
// belongs together. Names are NUL-terminated, at most 14 significant.
struct buffer_domains {
  int count = 0;  // 1 to 6
  char domainName[ZAV_MAX_DOMAINS][ZAV_DOMAIN_NAME_SIZE] = {};
  ZAV_SequenceNumber sequenceNumber[ZAV_MAX_DOMAINS] = {};
};

// The record view of a finished buffer text (no terminators anywhere). The
// fields follow the 20 header characters; the total length is the value of
// the first eight characters, never found from a NUL.
struct buffstruct {
  char bufferLength[8];
  char protocolVersion[4];
  char sequenceNumber[8];
};

inline const char* zavBuffstructText(const buffstruct* b) { return reinterpret_cast<const char*>(b); }
inline buffstruct* zavAsBuffstruct(char* text) { return reinterpret_cast<buffstruct*>(text); }

// Told of every per-domain status change of a buffer it listens to (not of
// re-initialisation, which the owner does itself).
class ZAV_BufferStatusListener {
 public:
  virtual void bufferStatusChanged(const char* domain, int oldStatus, int newStatus) = 0;

 protected:
  ~ZAV_BufferStatusListener() = default;
};

class ZAV_Buffer {
 public:
  static constexpr int kHeaderLength = 20;
  static constexpr int kReserve = 22;  // room kept for the closing FUNC field
  static constexpr int kMinSize = kHeaderLength + kReserve;
  static constexpr int kClosingFieldOverhead = 14;  // "0008FUNC00" + value length
  static constexpr int kMaxFunctionLength = kReserve - kClosingFieldOverhead;
  static constexpr int kMaxTextLength = 0xFFFF - 4;  // longest name or value a field can carry

  enum Status { inUse = 1, sent = 2, invalid = 3 };

  // Return codes (0 is success).
  static constexpr int kFull = 1282;              // storage would exceed maxSize
  static constexpr int kBadCheckpoint = 1283;     // checkpoint argument not valid
  static constexpr int kUnsetCheckpoint = 1284;   // return to a checkpoint never set
  static constexpr int kBadBlock = 1285;          // block length not positive (or no data)
  static constexpr int kUnknownDomain = 1286;     // domain not among the buffer's domains
  static constexpr int kBadStatus = 1287;         // status other than 1, 2 or 3
  static constexpr int kBadType = 1288;           // field type not exactly two characters

  // Allocates initialSize bytes (at least kMinSize, so the header and the
  // reserve always fit) and takes over the domains. Storage failure ends the
  // program with exit status -1 after an error record. With `storage`, the
  // text lives in one of its blocks when maxSize fits one (the storage must
  // outlive the buffer).
  ZAV_Buffer(int initialSize, int increment, int maxSize, const buffer_domains* domains,
             ZAV_BufferStorage* storage = nullptr);
  ~ZAV_Buffer();
  ZAV_Buffer(const ZAV_Buffer&) = delete;
  ZAV_Buffer& operator=(const ZAV_Buffer&) = delete;

  // Count, names and numbers copied; every status 1; empty; no checkpoints.
  void setInitialParms(const buffer_domains* domains);
  // Makes room for `needed` more characters plus the reserve; 0 or kFull.
  int checkStorage(int needed);
  // Appends one field. Null texts count as empty. `type` must be exactly two
  // characters (kBadType). A name or value too long for four hex digits is
  // refused like a full buffer (kFull). `checkpoint` bits 1, 2, 4 mark
  // checkpoints 1..3 at the field's start; other values give kBadCheckpoint
  // but the field stays written.
  int addField(const char* name, const char* type, const char* value, int checkpoint);
  // The same for counted texts.
  int addField(std::string_view name, const char* type, std::string_view value, int checkpoint);
  // The same with the value given in pieces, written one after the other
  // (a composed value needs no copy of its own first).
  int addField(std::string_view name, const char* type, std::initializer_list<std::string_view> value,
               int checkpoint);
  // The builder's way for a field of one to three pieces: written in line
  // when it fits the allocation as it is; anything else (growth, a bad type,
  // an empty name, too long a text, a bad checkpoint) takes addField's way,
  // with the same result.
  int appendField(std::string_view name, const char* type, std::string_view a, std::string_view b = {},
                  std::string_view c = {}, int checkpointBits = 0) {
    const std::string_view parts[3] = {a, b, c};
    return appendFieldParts(name, type, parts, 3, checkpointBits);
  }
  // The same for a value of `count` pieces.
  int appendFieldParts(std::string_view name, const char* type, const std::string_view* parts, size_t count,
                       int checkpointBits = 0) {
    size_t valueLen = 0;
    for (size_t i = 0; i < count; ++i) valueLen += parts[i].size();
    const size_t length = name.size() + valueLen + 10;
    if (name.empty() || name.size() > kMaxTextLength || valueLen > kMaxTextLength || type == nullptr || type[0] == '\0' ||
        type[1] == '\0' || type[2] != '\0' || static_cast<unsigned>(checkpointBits) > 7 ||
        static_cast<size_t>(bufsize - offset) < length + kReserve) {
      return addFieldOf(name, type, parts, count, checkpointBits);
    }
    char* out = bufferptr.get() + offset;
    if (checkpointBits != 0) markCheckpoints(checkpointBits, offset);
    zavWriteHex(out, name.size() + 4, 4);
    copyText(out + 4, name.data(), name.size());
    out += 4 + name.size();
    out[0] = type[0];
    out[1] = type[1];
    zavWriteHex(out + 2, valueLen + 4, 4);
    out += 6;
    for (size_t i = 0; i < count; ++i) {
      copyText(out, parts[i].data(), parts[i].size());
      out += parts[i].size();
    }
    offset += static_cast<int>(length);
    return 0;
  }
  // Appends exactly `length` characters of ready-made field text.
  int addBlock(int length, const char* data);
  // The fields part (position 20) and its length; null and 0 when empty.
  char* getBufferData(int* length);
  // Rolls back to checkpoint bit 1, 2 or 4; later checkpoints are cleared.
  int returnToLastCheckpoint(int which);

  // Write the header for `domain` (which is then marked sent) and return the
  // text, or null when the domain is not in the buffer (nothing written).
  char* finishBuffer(int version, const char* domain);
  // Also places the closing FUNC field in the reserve (offset not advanced,
  // so finishing again replaces it). A function longer than
  // kMaxFunctionLength is refused: null, nothing written.
  char* finishBuffer(int version, const char* domain, const char* function, ZAV_SequenceNumber sequence);
  // `sequence` 0 keeps the stored number for the domain.
  char* buildHeader(int version, const char* domain, int length, ZAV_SequenceNumber sequence);

  void abortBuffer();  // every domain's status 3
  int updateStatus(const char* domain, int status);
  int querySize() const { return bufsize; }
  int queryStatus(const char* domain);
  ZAV_SequenceNumber querySequenceNumber(const char* domain);
  int queryBufferGrowth() const { return bufsize - initialSize; }
  // Removes a domain; returns the number of domains left.
  int purgeDomain(const char* domain);
  // Empties the buffer for reuse with a new size, increment and domains.
  void reinitBuffer(int size, int increment, const buffer_domains* domains);
  // Index of the domain (exact, case-sensitive), or -1.
  int getDomain(const char* domain) const;

  // Makes `out` the text as finishBuffer(version, domain) would, without
  // touching the buffer (its header, statuses). False when the domain is
  // not in the buffer.
  bool copyFinishedText(int version, const char* domain, std::string* out) const;

  void setStatusListener(ZAV_BufferStatusListener* listener) { statusListener = listener; }

  // Read-only views for the owner, reports and tests.
  const char* queryText() const { return bufferptr.get(); }
  int queryOffset() const { return offset; }
  int queryInitialSize() const { return initialSize; }
  int queryIncrement() const { return increment; }
  int queryMaxSize() const { return maxSize; }
  int queryCheckpoint(int index) const { return checkpoint[index]; }  // index 0..2
  int queryNumDomains() const { return numDomains; }
  const char* queryDomainName(int index) const { return domainName[index]; }

 private:
  // Gives the text back to where it came from.
  struct FreeText {
    ZAV_BufferStorage* storage;  // null (value-initialised): the heap
    void operator()(char* p) const;
  };

  int addFieldOf(std::string_view name, const char* type, const std::string_view* value, size_t count,
                 int checkpoint);
  void resizeTo(int size, const char* module, const char* shortName, unsigned line);
  bool resizeText(int size);
  void adoptHeapText(char* heap);
  // Most names and values are short: up to 32 characters are moved in a few
  // fixed-size steps in line (two overlapping ones cover any length between)
  // instead of a library call each.
  static void copyText(char* out, const char* in, size_t n) {
    if (n > 32) {
      std::memcpy(out, in, n);
    } else if (n >= 16) {
      moveOverlapping<16>(out, in, n);
    } else if (n >= 8) {
      moveOverlapping<8>(out, in, n);
    } else if (n >= 4) {
      moveOverlapping<4>(out, in, n);
    } else if (n > 0) {
      const char first = in[0], middle = in[n / 2], last = in[n - 1];
      out[0] = first;
      out[n / 2] = middle;
      out[n - 1] = last;
    }
  }
  // W <= n <= 2W: the first and the last W characters (both read before
  // either is written).
  template <size_t W>
  static void moveOverlapping(char* out, const char* in, size_t n) {
    char head[W], tail[W];
    std::memcpy(head, in, W);
    std::memcpy(tail, in + n - W, W);
    std::memcpy(out, head, W);
    std::memcpy(out + n - W, tail, W);
  }
  void markCheckpoints(int bits, int at) {
    for (int i = 0; i < 3; ++i) {
      if (bits & (1 << i)) checkpoint[i] = at;
    }
  }
  void setStatus(int index, int status);
  void writeClosingField(const char* function, int length);

  std::unique_ptr<char, FreeText> bufferptr;
  int numDomains = 0;
  char domainName[ZAV_MAX_DOMAINS][ZAV_DOMAIN_NAME_SIZE] = {};
  ZAV_SequenceNumber sequenceNumber[ZAV_MAX_DOMAINS] = {};
  int bufsize = 0;
  int initialSize = 0;
  int increment = 0;
  int maxSize = 0;
  int status[ZAV_MAX_DOMAINS] = {};
  int offset = kHeaderLength;
  int checkpoint[3] = {};
  ZAV_BufferStatusListener* statusListener = nullptr;  // not owned
};
