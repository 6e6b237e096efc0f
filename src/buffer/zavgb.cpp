// ZAV_Buffer: fields are formatted straight into the allocation with
// fixed-width hex writers (no printf, no terminator), and the header is
// written last, in place. Invariant: offset + kReserve <= bufsize, so the
// header and a closing FUNC field always fit.
#include "buffer/zavgb.h"

#include <algorithm>
#include <cstring>

#include "buffer/zavg_buffer_storage.h"
#include "buffer/zavg_hex_digits.h"
#include "share/zavgstor.h"
#include "share/zavgtrc.h"

namespace {

constexpr char kUnknownDomainText[] = "Domain name not associated with this buffer";

size_t textLength(const char* text) { return text ? std::strlen(text) : 0; }

// Writes one field "LLLLnameTTLLLLvalue" at `out`; returns its length.
size_t writeField(char* out, const char* name, size_t nameLen, const char* type, const char* value,
                  size_t valueLen) {
  // Each length counts its own four digits, so the total is name + value + 10 (two lengths and two
  // type characters): FUNC with value "ab" gives 0008FUNC000006ab, 16 characters.
  zavWriteHex(out, nameLen + 4, 4);
  std::memcpy(out + 4, name, nameLen);
  char* p = out + 4 + nameLen;
  p[0] = type[0];
  p[1] = type[1];
  zavWriteHex(p + 2, valueLen + 4, 4);
  std::memcpy(p + 6, value, valueLen);
  return nameLen + valueLen + 10;
}

void writeHeader(char* out, int version, int length, ZAV_SequenceNumber sequence) {
  // The header is 8 digits of length, 4 of version and 8 of sequence; the sequence is cut to its
  // low 32 bits to fit its eight digits.
  zavWriteHex(out, static_cast<std::uint32_t>(length), 8);
  zavWriteHex(out + 8, static_cast<std::uint32_t>(version), 4);
  zavWriteHex(out + 12, static_cast<std::uint64_t>(sequence) & 0xFFFFFFFFu, 8);
}

}  // namespace

void ZAV_Buffer::FreeText::operator()(char* p) const {
  // A block from the storage goes back to it for reuse; a text without storage came from OS_Alloc
  // and is freed with OS_Free.
  if (storage != nullptr) {
    storage->release(p);
  } else {
    OS_Free(p);
  }
}

ZAV_Buffer::ZAV_Buffer(int initialSizeArg, int incrementArg, int maxSizeArg, const buffer_domains* domains,
                       ZAV_BufferStorage* storage) {
  ZAV_TraceScope trace("ZAV_Buffer::ZAV_Buffer", 3, {initialSizeArg, incrementArg, maxSizeArg});
  maxSize = maxSizeArg;
  initialSize = std::max(initialSizeArg, kMinSize);
  bufsize = initialSize;
  increment = incrementArg;
  setInitialParms(domains);
  char* block = nullptr;
  // The storage is used only when one block can hold the text up to maxSize, so growth stays
  // inside it; otherwise, or when acquire gives null, the text comes from the heap.
  if (storage != nullptr && static_cast<size_t>(std::max(maxSize, bufsize)) <= storage->blockSize()) {
    block = storage->acquire(static_cast<size_t>(bufsize));
  }
  if (block != nullptr) {
    bufferptr = std::unique_ptr<char, FreeText>(block, FreeText{storage});
  } else {
    bufferptr.reset(static_cast<char*>(OS_Alloc(bufsize)));
  }
  if (!bufferptr) {
    zavStorageExhausted("ZAV_Buffer::ZAV_Buffer(int,int,int,buffer_domains*)", "ZAV_Buffer",
                        "Failed to allocate storage for buffer", __LINE__);
  }
  // The header is filled with '0' characters until finishBuffer writes the real one.
  std::memset(bufferptr.get(), '0', kHeaderLength);
  zavDiag("Buffer object, in constructor, bufsize is %d\n", bufsize);
}

ZAV_Buffer::~ZAV_Buffer() {
  ZAV_TraceScope trace("ZAV_Buffer::~ZAV_Buffer", 3);
  zavDiag("Buffer object, destructor freeing bufferptr\n");
}

void ZAV_Buffer::setInitialParms(const buffer_domains* domains) {
  ZAV_TraceScope trace("ZAV_Buffer::setInitialParms", 3);
  // The count is clamped to 0..ZAV_MAX_DOMAINS; slots past it are cleared to an empty name,
  // sequence 0 and status 0.
  numDomains = domains ? std::clamp(domains->count, 0, ZAV_MAX_DOMAINS) : 0;
  for (int i = 0; i < ZAV_MAX_DOMAINS; ++i) {
    bool used = i < numDomains;
    zavCopyField(domainName[i], used ? domains->domainName[i] : "");
    sequenceNumber[i] = used ? domains->sequenceNumber[i] : 0;
    status[i] = used ? inUse : 0;
  }
  offset = kHeaderLength;
  // A checkpoint of 0 means unset; no field can start at 0, since fields begin at kHeaderLength.
  checkpoint[0] = checkpoint[1] = checkpoint[2] = 0;
}

// Reallocates to `size` bytes, keeping the contents; ends the program when
// the heap is exhausted.
void ZAV_Buffer::resizeTo(int size, const char* module, const char* shortName, unsigned line) {
  if (!resizeText(size)) zavStorageExhausted(module, shortName, "Failed to allocate storage for buffer", line);
  bufsize = size;
  zavDiag("Buffer object, after realloc buff_length is %d\n", bufsize);
}

// Makes the text's allocation `size` bytes, keeping the contents; false (the
// old allocation kept) when the heap is exhausted. A storage block only moves
// its limit; a text that outgrows its block moves to the heap.
bool ZAV_Buffer::resizeText(int size) {
  ZAV_BufferStorage* storage = bufferptr.get_deleter().storage;
  // A block already holds blockSize bytes, so growing within it only moves the AddressSanitizer
  // limit and copies nothing.
  if (storage != nullptr && static_cast<size_t>(size) <= storage->blockSize()) {
    storage->fit(bufferptr.get(), static_cast<size_t>(size));
    return true;
  }
  if (storage != nullptr) {
    void* heap = OS_Alloc(size);
    if (heap == nullptr) return false;
    // Copies the smaller of the old and new sizes, so shrinking works as well.
    std::memcpy(heap, bufferptr.get(), static_cast<size_t>(std::min(bufsize, size)));
    adoptHeapText(static_cast<char*>(heap));
    return true;
  }
  void* grown = OS_Realloc(bufferptr.get(), size);
  if (grown == nullptr) return false;
  (void)bufferptr.release();  // realloc took over the old block
  bufferptr.reset(static_cast<char*>(grown));
  return true;
}

// The text is now `heap`; the old one goes back where it came from.
void ZAV_Buffer::adoptHeapText(char* heap) {
  // Order matters: the first reset frees the old text while the deleter still names its storage,
  // so a block goes back to the storage; only then is the storage cleared, so the heap text is
  // later freed with OS_Free.
  bufferptr.reset();
  bufferptr.get_deleter().storage = nullptr;
  bufferptr.reset(heap);
}

int ZAV_Buffer::checkStorage(int needed) {
  ZAV_TraceScope trace("ZAV_Buffer::checkStorage", 3, {needed});
  static constexpr char kModule[] = "ZAV_Buffer::checkStorage(int)";
  if (needed < 0) return kFull;
  // The space needed keeps kReserve free after the new data for the closing field and header, as
  // the invariant requires.
  long long need = static_cast<long long>(needed) + offset + kReserve;
  if (bufsize >= need) return 0;
  // Growth normally adds one increment. With bufsize 100 and increment 50, a need of 130 grows to
  // 150 and a need of 170 grows straight to 170, both only if maxSize allows.
  long long step = static_cast<long long>(bufsize) + increment;
  if (maxSize < step) {  // a full step would pass the maximum: at most fill up to it
    // When a full step would pass maxSize, the text grows to maxSize at once if that covers the
    // need, else the buffer is full; with maxSize 120 and bufsize 100, a need of 110 grows to 120.
    if (bufsize >= maxSize || maxSize <= need) return kFull;
    resizeTo(maxSize, kModule, "checkStorage", __LINE__);
    return 0;
  }
  long long grown = step;
  if (need > step) {
    if (maxSize < need) return kFull;
    grown = need;
  }
  resizeTo(static_cast<int>(grown), kModule, "checkStorage", __LINE__);
  return 0;
}

int ZAV_Buffer::addField(const char* name, const char* type, const char* value, int checkpointBits) {
  return addField(std::string_view(name ? name : ""), type, std::string_view(value ? value : ""), checkpointBits);
}

int ZAV_Buffer::addField(std::string_view nameText, const char* type, std::string_view valueText,
                         int checkpointBits) {
  const std::string_view value[1] = {valueText};
  return addFieldOf(nameText, type, value, 1, checkpointBits);
}

int ZAV_Buffer::addField(std::string_view nameText, const char* type, std::initializer_list<std::string_view> value,
                         int checkpointBits) {
  // Several parts are written back to back as one value, so callers need not join them first.
  return addFieldOf(nameText, type, value.begin(), value.size(), checkpointBits);
}

int ZAV_Buffer::addFieldOf(std::string_view nameText, const char* type, const std::string_view* parts,
                           size_t count, int checkpointBits) {
  ZAV_TraceScope trace("ZAV_Buffer::addField", 3);
  static constexpr char kModule[] = "ZAV_Buffer::addField(char*,char*,char*,int)";
  // The type must be exactly two characters; each is tested before the next is read, so a shorter
  // string stops at its terminator.
  if (type == nullptr || type[0] == '\0' || type[1] == '\0' || type[2] != '\0') {
    zavLogError(kModule, 1, kBadType, __LINE__, 3, {"addField", "Field type is not two characters", type});
    return kBadType;
  }
  const char* name = nameText.data();
  size_t nameLen = nameText.size();
  size_t valueLen = 0;
  for (size_t i = 0; i < count; ++i) valueLen += parts[i].size();
  // Longer texts would not fit their four length digits, which zavWriteHex would cut to the low
  // bits.
  if (nameLen > kMaxTextLength || valueLen > kMaxTextLength) {
    zavLogError(kModule, 2, kFull, __LINE__, 3, {"addField", "Field text too long for its length digits"});
    return kFull;
  }
  // Same total as writeField: name, value, two four-digit lengths and two type characters.
  int length = static_cast<int>(nameLen + valueLen + 10);
  if (int rc = checkStorage(length); rc != 0) return rc;
  // An empty name is only logged; the field is still written.
  if (nameLen == 0) {
    zavLogError(kModule, 3, 0, __LINE__, 3,
                {"addField", "Found a null value for NAME", type,
                 {count > 0 ? parts[0].data() : "", static_cast<uint32_t>(count > 0 ? parts[0].size() : 0)}});
  }
  int start = offset;
  char* out = bufferptr.get() + offset;
  // The same layout as writeField, with the value copied part by part.
  zavWriteHex(out, nameLen + 4, 4);
  std::memcpy(out + 4, name, nameLen);
  out += 4 + nameLen;
  out[0] = type[0];
  out[1] = type[1];
  zavWriteHex(out + 2, valueLen + 4, 4);
  out += 6;
  for (size_t i = 0; i < count; ++i) {
    // Empty parts are skipped, so a part with a null data pointer never reaches memcpy.
    if (parts[i].empty()) continue;
    std::memcpy(out, parts[i].data(), parts[i].size());
    out += parts[i].size();
  }
  offset += length;
  if (checkpointBits < 0 || checkpointBits > 7) {
    zavLogError(kModule, 4, kBadCheckpoint, __LINE__, 3,
                {"addField", "Invalid value for checkpoint parameter", checkpointBits});
    return kBadCheckpoint;
  }
  // Bits 1, 2 and 4 set checkpoints 0, 1 and 2 to this field's start; checkpointBits 5 sets the
  // first and third.
  for (int i = 0; i < 3; ++i) {
    if (checkpointBits & (1 << i)) checkpoint[i] = start;
  }
  return 0;
}

int ZAV_Buffer::addBlock(int length, const char* data) {
  ZAV_TraceScope trace("ZAV_Buffer::addBlock", 3, {length});
  // Only a positive length with data is accepted; the block is copied as it is, with no field
  // framing.
  if (length <= 0 || data == nullptr) {
    zavLogError("ZAV_Buffer::addBlock(int,char*)", 1, kBadBlock, __LINE__, 3,
                {"addBlock", "Invalid block length", length});
    return kBadBlock;
  }
  if (int rc = checkStorage(length); rc != 0) return rc;
  std::memcpy(bufferptr.get() + offset, data, static_cast<size_t>(length));
  offset += length;
  return 0;
}

char* ZAV_Buffer::getBufferData(int* length) {
  ZAV_TraceScope trace("ZAV_Buffer::getBufferData", 3);
  // Returns the bytes after the header, or null when nothing has been added; the length is set
  // either way.
  int fields = offset - kHeaderLength;
  if (length) *length = fields;
  return fields > 0 ? bufferptr.get() + kHeaderLength : nullptr;
}

int ZAV_Buffer::returnToLastCheckpoint(int which) {
  ZAV_TraceScope trace("ZAV_Buffer::returnToLastCheckpoint", 3, {which});
  static constexpr char kModule[] = "ZAV_Buffer::returnToLastCheckpoint(int)";
  // Only a single bit is accepted: 1, 2 or 4 name checkpoints 0, 1 and 2; a combination such as 3
  // is rejected.
  int index = which == 1 ? 0 : which == 2 ? 1 : which == 4 ? 2 : -1;
  if (index < 0) {
    zavLogError(kModule, 1, kBadCheckpoint, __LINE__, 3, {"returnToLastCheckpoint", "Invalid checkpoint parameter"});
    return kBadCheckpoint;
  }
  if (checkpoint[index] == 0) {
    zavLogError(kModule, 2, kUnsetCheckpoint, __LINE__, 3,
                {"returnToLastCheckpoint", "Attempting to return to unset checkpoint"});
    return kUnsetCheckpoint;
  }
  offset = checkpoint[index];
  // Checkpoints past the restored offset mark fields that were just dropped, so they are cleared;
  // those at or before it stay valid.
  for (int& c : checkpoint) {
    if (c > offset) c = 0;
  }
  return 0;
}

char* ZAV_Buffer::finishBuffer(int version, const char* domain) {
  ZAV_TraceScope trace("ZAV_Buffer::finishBuffer", 3, {version, domain});
  zavDiag("Buffer object, in finishBuffer\n");
  // No closing field: the header's length is the offset, and sequence 0 keeps the domain's stored
  // number.
  return buildHeader(version, domain, offset, 0);
}

char* ZAV_Buffer::finishBuffer(int version, const char* domain, const char* function, ZAV_SequenceNumber sequence) {
  ZAV_TraceScope trace("ZAV_Buffer::finishBuffer", 3, {version, domain, function});
  static constexpr char kModule[] = "ZAV_Buffer::finishBuffer(int,char*,char*,int)";
  zavDiag("Buffer object, in finishBuffer\n");
  size_t length = textLength(function);
  // The function must not exceed kMaxFunctionLength and the closing field must end within bufsize.
  if (length > static_cast<size_t>(kMaxFunctionLength) ||
      offset + kClosingFieldOverhead + static_cast<int>(length) > bufsize) {
    zavLogError(kModule, 1, 0, __LINE__, 3, {"finishBuffer", "Function text longer than the reserve holds", function});
    return nullptr;
  }
  if (getDomain(domain) < 0) {
    zavLogError(kModule, 2, kUnknownDomain, __LINE__, 3, {"finishBuffer", kUnknownDomainText, domain});
    return nullptr;
  }
  // The closing field is written at offset but offset is not advanced, so a later finishBuffer or
  // addField writes over it.
  writeClosingField(function ? function : "", static_cast<int>(length));
  // The header's length includes the closing field: offset plus its overhead plus the function's
  // length.
  return buildHeader(version, domain, offset + kClosingFieldOverhead + static_cast<int>(length), sequence);
}

// The closing field lies in the reserve; offset stays, so it can be replaced.
void ZAV_Buffer::writeClosingField(const char* function, int length) {
  writeField(bufferptr.get() + offset, "FUNC", 4, "00", function, static_cast<size_t>(length));
}

char* ZAV_Buffer::buildHeader(int version, const char* domain, int length, ZAV_SequenceNumber sequence) {
  ZAV_TraceScope trace("ZAV_Buffer::buildHeader", 3, {version, domain, length});
  int index = getDomain(domain);
  if (index < 0) {
    zavLogError("ZAV_Buffer::buildHeader(int,char*,int,int)", 1, kUnknownDomain, __LINE__, 3,
                {"buildHeader", kUnknownDomainText, domain});
    return nullptr;
  }
  // Sequence 0 keeps the domain's stored number; any other value replaces it and is kept for later
  // headers.
  if (sequence != 0) sequenceNumber[index] = sequence;
  writeHeader(bufferptr.get(), version, length, sequenceNumber[index]);
  setStatus(index, sent);
  return bufferptr.get();
}

bool ZAV_Buffer::copyFinishedText(int version, const char* domain, std::string* out) const {
  int index = getDomain(domain);
  if (index < 0 || out == nullptr) return false;
  // Copies the fields without any closing field and writes a header into the copy, so the buffer's
  // text and status stay unchanged.
  out->assign(bufferptr.get(), static_cast<size_t>(offset));
  writeHeader(out->data(), version, offset, sequenceNumber[index]);
  return true;
}

void ZAV_Buffer::setStatus(int index, int newStatus) {
  int old = status[index];
  status[index] = newStatus;
  if (statusListener != nullptr && old != newStatus) {
    statusListener->bufferStatusChanged(domainName[index], old, newStatus);
  }
}

void ZAV_Buffer::abortBuffer() {
  ZAV_TraceScope trace("ZAV_Buffer::abortBuffer", 3);
  // Every domain this buffer serves is marked invalid, each with its own notification.
  for (int i = 0; i < numDomains; ++i) setStatus(i, invalid);
}

int ZAV_Buffer::updateStatus(const char* domain, int newStatus) {
  ZAV_TraceScope trace("ZAV_Buffer::updateStatus", 3, {domain, newStatus});
  static constexpr char kModule[] = "ZAV_Buffer::updateStatus(char*,int)";
  int index = getDomain(domain);
  if (index < 0) {
    zavLogError(kModule, 1, kUnknownDomain, __LINE__, 3, {"updateStatus", kUnknownDomainText, domain});
    return kUnknownDomain;
  }
  // Values outside inUse..invalid are rejected before any change.
  if (newStatus < inUse || newStatus > invalid) {
    zavLogError(kModule, 2, kBadStatus, __LINE__, 3, {"updateStatus", "Invalid value for status parameter", newStatus});
    return kBadStatus;
  }
  setStatus(index, newStatus);
  return 0;
}

int ZAV_Buffer::queryStatus(const char* domain) {
  ZAV_TraceScope trace("ZAV_Buffer::queryStatus", 3, {domain});
  int index = getDomain(domain);
  if (index < 0) {
    zavLogError("ZAV_Buffer::queryStatus(char*)", 1, kUnknownDomain, __LINE__, 3,
                {"queryStatus", kUnknownDomainText, domain});
    return 0;
  }
  return status[index];
}

ZAV_SequenceNumber ZAV_Buffer::querySequenceNumber(const char* domain) {
  ZAV_TraceScope trace("ZAV_Buffer::querySequenceNumber", 3, {domain});
  int index = getDomain(domain);
  if (index < 0) {
    zavLogError("ZAV_Buffer::querySequenceNumber(char*)", 1, kUnknownDomain, __LINE__, 3,
                {"querySequenceNumber", kUnknownDomainText, domain});
    return 0;
  }
  return sequenceNumber[index];
}

int ZAV_Buffer::purgeDomain(const char* domain) {
  ZAV_TraceScope trace("ZAV_Buffer::purgeDomain", 3, {domain});
  int index = getDomain(domain);
  if (index < 0) {
    zavLogError("ZAV_Buffer::purgeDomain(char*)", 1, kUnknownDomain, __LINE__, 3,
                {"purgeDomain", kUnknownDomainText, domain});
    return numDomains;
  }
  // Later domains move down one slot so the used slots stay contiguous for getDomain's scan; the
  // last slot is then cleared.
  for (int i = index; i + 1 < numDomains; ++i) {
    std::memcpy(domainName[i], domainName[i + 1], sizeof domainName[i]);
    sequenceNumber[i] = sequenceNumber[i + 1];
    status[i] = status[i + 1];
  }
  --numDomains;
  std::memset(domainName[numDomains], 0, sizeof domainName[numDomains]);
  sequenceNumber[numDomains] = 0;
  status[numDomains] = 0;
  return numDomains;
}

void ZAV_Buffer::reinitBuffer(int size, int incrementArg, const buffer_domains* domains) {
  ZAV_TraceScope trace("ZAV_Buffer::reinitBuffer", 3, {size, incrementArg});
  size = std::max(size, kMinSize);
  // resizeText keeps the old text when it fails; the fallback takes a fresh block without copying,
  // since the contents are reset below anyway.
  if (size != bufsize && !resizeText(size)) {
    zavDiag("realloc() FAILED, trying malloc()\n");
    void* fresh = OS_Alloc(size);
    if (fresh == nullptr) {
      zavDiag("Failed to allocate buffer storage in reinitBuffer(), terminating!\n");
      zavStorageExhausted("ZAV_Buffer::reinitBuffer(int,int,buffer_domains*)", "reinitBuffer",
                          "Unable to obtain storage for buffer", __LINE__);
    }
    adoptHeapText(static_cast<char*>(fresh));
  }
  bufsize = size;
  initialSize = size;
  increment = incrementArg;
  setInitialParms(domains);
  std::memset(bufferptr.get(), '0', kHeaderLength);
  zavDiag("Buffer object, in reinit buffer, bufsize is %d\n", bufsize);
}

int ZAV_Buffer::getDomain(const char* domain) const {
  if (domain == nullptr) return -1;
  for (int i = 0; i < numDomains; ++i) {
    if (std::strcmp(domainName[i], domain) == 0) return i;
  }
  return -1;
}
