// The queue manager's diagnostic report and the PTX dump.
//
// The dump reads lengths leniently (up to the field's width of hex digits,
// like the report always did) but never reads outside the text: a length
// below 4 or one that runs past the end stops the dump with its error line.
// Names and values are written straight from the text, never copied into
// work areas. The level-3 report dumps a finished copy of each buffer, so
// the report changes nothing in the queues.
#include <cinttypes>
#include <cstdint>
#include <cstring>

#include "buffer/zavg_hex_digits.h"
#include "buffer/zavgbqm.h"
#include "share/zavgtrc.h"

namespace {

// Up to `width` hex digits from text[0..available), at least one.
bool readLenient(const char* text, size_t available, int width, std::uint32_t* value) {
  // Reads digits until `width`, `available` or the first non-digit, whichever comes first: "00A Z"
  // with width 4 yields 0xA = 10 from three digits. Reading no digit at all is a failure.
  size_t n = 0;
  std::uint32_t v = 0;
  while (n < static_cast<size_t>(width) && n < available) {
    int d = zavHexDigitValue(text[n]);
    if (d < 0) break;
    v = (v << 4) | static_cast<std::uint32_t>(d);
    ++n;
  }
  if (n == 0) return false;
  *value = v;
  return true;
}

// Dumps the field at `pos`; returns the position of the next one, or 0 when
// the field could not be read (the error line is written).
size_t dumpField(FILE* file, const char* text, size_t length, size_t pos, int number) {
  std::fprintf(file, "            Field %d:\n", number);
  std::uint32_t nameLength = 0;
  // The name length counts its own four digits, so a value below 4 would make the printed width
  // negative, and one above what remains would run past `length`. pos is below length here, so
  // length - pos does not wrap.
  if (!readLenient(text + pos, length - pos, 4, &nameLength) || nameLength < 4 || nameLength > length - pos) {
    std::fprintf(file, "            ERROR in Reading Name Length, offset = %zu\n", pos);
    return 0;
  }
  std::fprintf(file, "              Name Length: %u\n", nameLength);
  // Printed with a precision straight from the text, which has no terminator.
  std::fprintf(file, "              Name: %.*s\n", static_cast<int>(nameLength - 4), text + pos + 4);
  size_t typePos = pos + nameLength;
  std::uint32_t type = 0;
  // The type's two characters are read as a hex number and printed in decimal, so type "0A" prints
  // as 10.
  if (typePos + 2 > length || !readLenient(text + typePos, 2, 2, &type)) {
    std::fprintf(file, "            ERROR in Reading Type, offset = %zu\n", typePos);
    return 0;
  }
  std::fprintf(file, "              Type: %u\n", type);
  size_t valuePos = typePos + 2;
  std::uint32_t valueLength = 0;
  // valuePos is at most length because typePos + 2 <= length; when nothing remains, readLenient
  // reads no digit and the field fails.
  if (!readLenient(text + valuePos, length - valuePos, 4, &valueLength) || valueLength < 4 ||
      valueLength > length - valuePos) {
    std::fprintf(file, "            ERROR in Reading Value Length, offset = %zu\n", valuePos);
    return 0;
  }
  std::fprintf(file, "              Value Length: %u\n", valueLength);
  std::fprintf(file, "              Value: %.*s\n", static_cast<int>(valueLength - 4), text + valuePos + 4);
  // The next field starts right after the value; 0 is free to signal an error since every field
  // starts at or past the header.
  return valuePos + valueLength;
}

const char* statusLine(int status) {
  switch (status) {
    case ZAV_Buffer::inUse: return "        Buffer Status = In Use (Not Yet Sent to Host)\n";
    case ZAV_Buffer::sent: return "        Buffer Status = Sent to Host\n";
    case ZAV_Buffer::invalid: return "        Buffer Status = Invalid\n";
    // Unknown statuses give null, and the caller prints the number instead.
    default: return nullptr;
  }
}

// Gives the address as an integer for the %lld fields.
long long addressNumber(const void* p) { return static_cast<long long>(reinterpret_cast<std::uintptr_t>(p)); }

}  // namespace

void ZAV_BufferQueueManager::printBuffer(FILE* file, const char* text, size_t available) {
  if (file == nullptr || text == nullptr) return;
  std::fputs("        Contents of PTX Buffer\n", file);
  std::fputs("          Buffer Header:\n", file);
  std::uint32_t length = 0, version = 0, sequence = 0;
  // Each header part is read within its fixed slot of the 8 + 4 + 8 characters, so a short digit
  // run in one part does not shift the next.
  if (available < ZAV_Buffer::kHeaderLength || !readLenient(text, 8, 8, &length) ||
      !readLenient(text + 8, 4, 4, &version) || !readLenient(text + 12, 8, 8, &sequence)) {
    std::fputs("          ERROR in Reading Buffer Header\n", file);
    return;
  }
  std::fprintf(file, "            Buffer Length = %u\n", length);
  std::fprintf(file, "            Protocol Version = %u\n", version);
  std::fprintf(file, "            Sequence Number = %u\n", sequence);
  std::fputs("          Buffer Fields:\n", file);
  // The dump stops at whichever is shorter, the header's length or the bytes available, so it
  // never reads past either.
  size_t end = length < available ? length : available;
  size_t pos = ZAV_Buffer::kHeaderLength;
  for (int number = 1; pos < end; ++number) {
    pos = dumpField(file, text, end, pos, number);
    if (pos == 0) return;
  }
  // A header that claims more than is available gets an error line at the point where the text ran
  // out, after the fields that fit.
  if (length > available) {
    std::fprintf(file, "            ERROR in Reading Name Length, offset = %zu\n", available);
  }
}

void ZAV_BufferQueueManager::printBuffer(FILE* file, buffstruct* text) {
  ZAV_TraceScope trace("ZAV_BufferQueueManager::printBuffer", 3);
  if (text == nullptr) return;
  std::uint32_t length = 0;
  const char* raw = zavBuffstructText(text);
  // The text's own header gives its available length; an unreadable or short length is raised to
  // the header length so the header lines are still attempted.
  if (!readLenient(raw, 8, 8, &length)) length = 0;
  printBuffer(file, raw, length < ZAV_Buffer::kHeaderLength ? ZAV_Buffer::kHeaderLength : length);
}

void ZAV_BufferQueueManager::printBufferStatus(FILE* file, int level) {
  ZAV_TraceScope trace("ZAV_BufferQueueManager::printBufferStatus", 3, {level});
  if (file == nullptr) return;
  switch (level) {
    case 1: std::fputs("  Processing Request to Print Buffer Status for Global Information\n", file); break;
    case 2:
      std::fputs("  Processing Request to Print Buffer Status for Global & Domain Queue Information\n", file);
      break;
    case 3:
      std::fputs("  Processing Request to Print Buffer Status for Global, Domain Queue, & Buffer Information\n", file);
      break;
    // Any level other than 1 to 3 is reported and treated as 1.
    default:
      std::fprintf(file, "  Detail level %d is not recognised\n", level);
      std::fputs("Defaulting to print Global Information only\n", file);
      level = 1;
  }
  std::fputs("\n          Buffer Queue Manager Global Information    \n\n", file);
  std::fputs("  CONTROL INFORMATION:\n", file);
  std::fprintf(file, "    User specified maximum size for all buffer queues = %lld\n", userMaxStorage);
  std::fprintf(file, "    Maximum buffer size for 1 buffer = %d\n", maxBufferSize);
  std::fprintf(file, "    Number of buffer queues (domains) = %d\n", numDomains);
  std::fprintf(file, "    Buffer increment = %d\n", increment);
  std::fputs("\n  DOMAIN INFORMATION\n", file);
  for (int r = 0; r < numDomains; ++r) printDomain(file, level, domainQueues[r]);
  std::fprintf(file, "\n  OVERFLOW BUFFER CHAIN, %d ENTRIES\n", static_cast<int>(overflowChain.size()));
  // The chain is listed from its back to its front.
  for (auto it = overflowChain.rbegin(); it != overflowChain.rend(); ++it) {
    std::fprintf(file, "    Buffer Address = %lld\n", addressNumber(*it));
    std::fprintf(file, "      Buffer Size = %d\n", (*it)->querySize());
  }
}

void ZAV_BufferQueueManager::printDomain(FILE* file, int level, ZAV_DomainQueue& q) {
  std::fprintf(file, "\n    DOMAIN NAME = %s\n", q.domainName);
  std::fprintf(file, "    Current sequence number = %" PRId64 "\n", q.currentSequenceNumber);
  std::fprintf(file, "    User defined storage limit = %lld\n", q.userStorageLimit);
  std::fprintf(file, "    Current queue storage limit = %lld\n", q.queueStorageLimit);
  std::fprintf(file, "    Current queue storage = %lld\n", q.current_queue_storage);
  std::fprintf(file, "    Initial buffer size = %d\n", q.initialBufferSize);
  std::fprintf(file, "    Latest buffers (used for dynamic adjustment) = %d\n", q.latestBuffers);
  std::fprintf(file, "    Latest buffer size (used for dynamic adjustment) = %lld\n", q.latestBufferSize);
  std::fprintf(file, "    Number of entries on buffer queue = %d\n", static_cast<int>(q.bufferQueue.size()));
  // Level 1 stops after the domain's counters; level 2 adds a set of lines per buffer, and level 3
  // also dumps each buffer's text.
  if (level < 2) return;
  std::fprintf(file, "\n    BUFFER QUEUE FOR DOMAIN %s\n", q.domainName);
  std::string copy;
  // Buffers are listed from the back of the queue to the front; `copy` is reused across them so
  // its storage can be reused.
  for (auto it = q.bufferQueue.rbegin(); it != q.bufferQueue.rend(); ++it) {
    ZAV_Buffer* buffer = *it;
    int status = buffer->queryStatus(q.domainName);
    std::fprintf(file, "      Sequence Number = %" PRId64 "\n", buffer->querySequenceNumber(q.domainName));
    std::fprintf(file, "        Buffer Address = %lld\n", addressNumber(buffer));
    std::fprintf(file, "        Buffer Size = %d\n", buffer->querySize());
    if (const char* line = statusLine(status)) {
      std::fputs(line, file);
    } else {
      std::fprintf(file, "      Buffer Status = %d", status);
    }
    if (level < 3) continue;
    // The dump works on a copy with its header written in, at protocol version 1, so the buffer's
    // own text and status are left as they were.
    if (buffer->copyFinishedText(1, q.domainName, &copy)) {
      printBuffer(file, copy.data(), copy.size());
    } else {
      std::fputs("Error in trying to finish Buffer in bqm::printBufferStatus()\n", file);
    }
  }
}
