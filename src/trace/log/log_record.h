// LogRecord and RecordWalker: the records of the kernel's trace and error
// logs (and of the live trace buffer), decoded with the kernel's own layouts
// (trace/kernel/zavgrasi.h).
//
// The walker steps from record to record by each record's own length. A
// record whose length or sub-vectors do not add up is returned as a damaged
// record naming its offset and the reason; the walk then goes on behind it
// (or, when even its length cannot be trusted, at the next place that looks
// like the start of a record). The walker only reads the bytes it is given;
// the caller owns them and keeps them alive while walking.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zav::logread {

enum class RecordKind { Trace, Error, Event, Damaged };

// One data item of a trace or error record: the caller's address and bytes.
struct DataItem {
  uint32_t address = 0;
  std::string bytes;
};

struct LogRecord {
  RecordKind kind = RecordKind::Damaged;
  uint64_t offset = 0;   // of the record's first byte in its file (or buffer)
  uint32_t length = 0;   // bytes the record takes (what the walk stepped over)
  // When: local date and time as written by the kernel.
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, hundredths = 0;
  uint32_t pid = 0;
  uint32_t tid = 0;
  std::string module;
  uint32_t detectPoint = 0;
  uint32_t detectPointType = 0;         // trace: 1 entry, 2 exit, other values as given
  uint16_t majorError = 0, minorError = 0;  // error records
  uint16_t eventId = 0;                 // event records: the event SV's id
  std::string eventText;                // event records: what the event SV says
  std::vector<DataItem> items;
  std::string damage;                   // damaged records: what did not add up

  // Sortable time stamp: yyyymmddhhmmsscc as a number.
  uint64_t stamp() const;
};

class RecordWalker {
 public:
  // `bytes` are records one after another starting at file offset `base`.
  // With `complete` false the bytes may end inside a record (a file that is
  // still being written): the walk then stops before it instead of calling
  // it damaged, and consumed() tells where to resume.
  RecordWalker(std::string_view bytes, uint64_t base, bool complete);

  // The next record, or nothing at the end.
  std::optional<LogRecord> next();
  // Bytes of the input walked so far.
  size_t consumed() const { return pos_; }

 private:
  LogRecord decodeAt(size_t pos, uint16_t length, uint16_t id) const;
  size_t resync(size_t from) const;
  bool plausibleAt(size_t pos) const;

  std::string_view bytes_;
  uint64_t base_;
  bool complete_;
  size_t pos_ = 0;
};

const char* kindName(RecordKind kind);

}  // namespace zav::logread
