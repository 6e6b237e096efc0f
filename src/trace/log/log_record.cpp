/*
 * Decodes the bytes of kernel logs into LogRecord values. RecordWalker::next reads the major
 * vector, steps by its length and hands the span to decodeAt. decodeAt picks the trace, error or
 * event decoder by record id. Each decoder checks sub-vector lengths against the bytes present,
 * fills the record and reads the trailing data items. A failed check sets damage and turns the
 * record Damaged, keeping any fields already filled. When the major length itself cannot be used,
 * resync scans forward one byte at a time for the next header that fits.
 */
#include "trace/log/log_record.h"

#include <cstdio>
#include <cstring>

#include "trace/kernel/zavgrasi.h"

namespace zav::logread {

namespace {

// This is the header that begins every record. A sub-vector placed right after it ends at kMajor
// plus its own length.
constexpr size_t kMajor = sizeof(ZRAS_MAJOR_VECT_DEF);

template <class T>
T readAt(std::string_view bytes, size_t pos) {
  T value{};
  // memcpy reads the layout from the byte stream without any alignment need. Callers make sure pos
  // plus the size stays inside bytes.
  std::memcpy(&value, bytes.data() + pos, sizeof value);
  return value;
}

void setWhen(LogRecord& r, const ZRAS_DATE_DEF& date, const ZRAS_TIME_DEF& time) {
  r.year = date.year;
  r.month = date.month;
  r.day = date.day;
  r.hour = time.hours;
  r.minute = time.minutes;
  r.second = time.seconds;
  r.hundredths = time.hundredths;
}

// The module name stored behind a fixed SV part: up to the NUL or the SV end.
std::string nameIn(std::string_view sv, size_t from) {
  if (from >= sv.size()) return {};
  std::string_view rest = sv.substr(from);
  // With no NUL, find gives npos, so the name stops at the SV end or at ZRAS_MODULE_NAME_MAX
  // bytes, whichever comes first.
  return std::string(rest.substr(0, std::min(rest.find('\0'), size_t{ZRAS_MODULE_NAME_MAX})));
}

// Data SVs from `pos` to the record's end; false (with `why`) when one does not fit.
bool readItems(std::string_view record, size_t pos, uint16_t svId, LogRecord& r) {
  while (pos < record.size()) {
    if (record.size() - pos < sizeof(ZRAS_DATA_SV_HDR_DEF)) {
      // The kernel zero-fills what no item reached when a record was cut.
      if (record.substr(pos).find_first_not_of('\0') == std::string_view::npos) return true;
      r.damage = "stray bytes after the data items";
      return false;
    }
    const auto hdr = readAt<ZRAS_DATA_SV_HDR_DEF>(record, pos);
    // A zero header followed only by zeros ends the items. Zeros followed by other bytes fall
    // through to the check below as damage.
    if (hdr.sv.len == 0 && hdr.sv.id == 0 &&
        record.substr(pos).find_first_not_of('\0') == std::string_view::npos) {
      return true;  // zero fill behind the last item
    }
    // Each len covers at least its own header, so pos always advances and the loop ends. A length
    // that runs past the record is damage.
    if (hdr.sv.id != svId || hdr.sv.len < sizeof hdr || hdr.sv.len > record.size() - pos) {
      r.damage = "data item at record offset " + std::to_string(pos) + " does not fit";
      return false;
    }
    // Items read before a later failure stay on the record.
    r.items.push_back({hdr.data_address, std::string(record.substr(pos + sizeof hdr, hdr.sv.len - sizeof hdr))});
    pos += hdr.sv.len;
  }
  return true;
}

bool decodeTrace(std::string_view rec, LogRecord& r) {
  if (rec.size() < sizeof(ZRAS_TRACE_BUFFER_HDR_DEF)) return r.damage = "trace record shorter than its header", false;
  const auto hdr = readAt<ZRAS_TRACE_BUFFER_HDR_DEF>(rec, 0);
  const size_t svEnd = kMajor + hdr.trace_sv.sv.len;
  if (hdr.trace_sv.sv.id != ZRAS_TRACE_SV_ID || hdr.trace_sv.sv.len < sizeof(ZRAS_EXTENDED_TRACE_SV) ||
      svEnd > rec.size()) {
    return r.damage = "trace sub-vector does not fit (a writer that never finished?)", false;
  }
  setWhen(r, hdr.trace_sv.date, hdr.trace_sv.time);
  r.pid = hdr.trace_sv.pid;
  r.tid = hdr.trace_sv.tid;
  r.detectPoint = hdr.trace_sv.detect_point;
  r.detectPointType = hdr.trace_sv.detect_point_type;
  // The name is cut at the SV end so it cannot run into the data items.
  r.module = nameIn(rec.substr(0, svEnd), sizeof hdr);
  // The SV ends behind the name, its NUL and three unused bytes.
  return readItems(rec, svEnd, ZRAS_TRACE_DATA_SV_ID, r);
}

bool decodeError(std::string_view rec, LogRecord& r) {
  if (rec.size() < sizeof(ZRAS_ERROR_BUFFER_HDR_DEF)) return r.damage = "error record shorter than its header", false;
  const auto hdr = readAt<ZRAS_ERROR_BUFFER_HDR_DEF>(rec, 0);
  const size_t svEnd = kMajor + hdr.error_sv.sv.len;
  if (hdr.error_sv.sv.id != ZRAS_ERROR_SV_ID || hdr.error_sv.sv.len < sizeof(ZRAS_EXTENDED_ERROR_SV) ||
      svEnd > rec.size()) {
    return r.damage = "error sub-vector does not fit", false;
  }
  setWhen(r, hdr.error_sv.date, hdr.error_sv.time);
  r.pid = hdr.error_sv.pid;
  r.tid = hdr.error_sv.tid;
  r.majorError = hdr.error_sv.major_error;
  r.minorError = hdr.error_sv.minor_error;
  r.detectPoint = hdr.error_sv.detect_point;
  r.module = nameIn(rec.substr(0, svEnd), sizeof hdr);
  return readItems(rec, svEnd, ZRAS_ERROR_DATA_SV_ID, r);
}

std::string textIn(std::string_view sv, size_t from) {
  if (from >= sv.size()) return {};
  std::string_view rest = sv.substr(from);
  return std::string(rest.substr(0, rest.find('\0')));
}

// What the event's own SV says, in words.
std::string describeEvent(std::string_view sv, uint16_t id) {
  if (id == ZRAS_EVENT_VIEW_SV_ID && sv.size() >= sizeof(ZRAS_EVENT_SV_VIEW)) {
    const auto v = readAt<ZRAS_EVENT_SV_VIEW>(sv, 0);
    return "view type " + std::to_string(v.EventType) + " xref " + std::to_string(v.Xref) + " id " +
           std::to_string(v.Id) + " " + textIn(sv, sizeof v);
  }
  if (id == ZRAS_EVENT_GDS_SV_ID && sv.size() >= sizeof(ZRAS_EVENT_SV_VIEW_GDS)) {
    const auto g = readAt<ZRAS_EVENT_SV_VIEW_GDS>(sv, 0);
    return "data stream type " + std::to_string(g.EventType) + " xref " + std::to_string(g.Xref) + " id " +
           std::to_string(g.Id) + " packets " + std::to_string(g.NumPackets) + " bytes " +
           std::to_string(g.TotBytes) + " correlator " + std::to_string(g.CorrId) + " " + textIn(sv, sizeof g);
  }
  return {};  // memory and data-flow events: the caller's own type; shown as data
}

bool decodeEvent(std::string_view rec, LogRecord& r) {
  if (rec.size() < kMajor + sizeof(ZRAS_EVENT_SV_COMMON)) return r.damage = "event record shorter than its header", false;
  const auto common = readAt<ZRAS_EVENT_SV_COMMON>(rec, kMajor);
  const size_t commonEnd = kMajor + common.sv.len;
  if (common.sv.id != ZRAS_EVENT_COMMON_SV_ID || common.sv.len < sizeof common || commonEnd > rec.size()) {
    return r.damage = "event common sub-vector does not fit", false;
  }
  setWhen(r, common.date, common.time);
  r.pid = common.pid;
  r.tid = common.tid;
  r.module = nameIn(rec.substr(0, commonEnd), kMajor + sizeof common);
  if (rec.size() - commonEnd < sizeof(ZRAS_SUB_VECT)) return true;  // cut to the buffer
  const auto sv = readAt<ZRAS_SUB_VECT>(rec, commonEnd);
  // A length running past the record is clamped, e.g. len 40 with 24 bytes left reads 24. Only a
  // length below the SV header counts as damage.
  const size_t len = std::min<size_t>(sv.len, rec.size() - commonEnd);
  if (len < sizeof sv) return r.damage = "event sub-vector does not fit", false;
  r.eventId = sv.id;
  const std::string_view body = rec.substr(commonEnd, len);
  r.eventText = describeEvent(body, sv.id);
  // An event SV that describeEvent does not describe becomes one item at address 0, holding its
  // bytes after the SV header.
  if (r.eventText.empty()) r.items.push_back({0, std::string(body.substr(sizeof sv))});
  return true;
}

}  // namespace

uint64_t LogRecord::stamp() const {
  // Minute is shifted four digits for seconds and hundredths, so 10:20:30.45 ends the number in
  // 10203045 and numeric order is time order.
  return ((((static_cast<uint64_t>(year) * 100 + month) * 100 + day) * 100 + hour) * 100 + minute) * 10000 +
         static_cast<uint64_t>(second) * 100 + hundredths;
}

const char* kindName(RecordKind kind) {
  switch (kind) {
    case RecordKind::Trace: return "trace";
    case RecordKind::Error: return "error";
    case RecordKind::Event: return "event";
    case RecordKind::Damaged: return "damaged";
  }
  return "?";
}

RecordWalker::RecordWalker(std::string_view bytes, uint64_t base, bool complete)
    : bytes_(bytes), base_(base), complete_(complete) {}

bool RecordWalker::plausibleAt(size_t pos) const {
  // There must be room for a major vector and one SV header. resync passes only positions below
  // the size, so the subtraction cannot wrap.
  if (bytes_.size() - pos < kMajor + sizeof(ZRAS_SUB_VECT)) return false;
  const auto major = readAt<ZRAS_MAJOR_VECT_DEF>(bytes_, pos);
  const auto sv = readAt<ZRAS_SUB_VECT>(bytes_, pos + kMajor);
  // The first SV must fit inside the announced record. Its id and minimum size must match what the
  // decoder for that record id requires.
  if (major.major_vect_length < kMajor + sv.len) return false;
  switch (major.major_vect_id) {
    case ZRAS_TRACE_RECORD_ID: return sv.id == ZRAS_TRACE_SV_ID && sv.len >= sizeof(ZRAS_EXTENDED_TRACE_SV);
    case ZRAS_ERROR_RECORD_ID: return sv.id == ZRAS_ERROR_SV_ID && sv.len >= sizeof(ZRAS_EXTENDED_ERROR_SV);
    case ZRAS_EVENT_RECORD_ID: return sv.id == ZRAS_EVENT_COMMON_SV_ID && sv.len >= sizeof(ZRAS_EVENT_SV_COMMON);
    default: return false;
  }
}

// The next offset after `from` where a whole record header plausibly starts,
// or the end of the input.
size_t RecordWalker::resync(size_t from) const {
  // Starting at from + 1 keeps the scan from finding the same bad offset again.
  for (size_t pos = from + 1; pos < bytes_.size(); ++pos) {
    if (plausibleAt(pos)) return pos;
  }
  return bytes_.size();
}

LogRecord RecordWalker::decodeAt(size_t pos, uint16_t length, uint16_t id) const {
  LogRecord r;
  r.offset = base_ + pos;
  r.length = length;
  // next calls this only after checking that the length fits in the bytes left.
  const std::string_view rec = bytes_.substr(pos, length);
  bool ok = false;
  switch (id) {
    case ZRAS_TRACE_RECORD_ID: r.kind = RecordKind::Trace; ok = decodeTrace(rec, r); break;
    case ZRAS_ERROR_RECORD_ID: r.kind = RecordKind::Error; ok = decodeError(rec, r); break;
    case ZRAS_EVENT_RECORD_ID: r.kind = RecordKind::Event; ok = decodeEvent(rec, r); break;
    default: r.damage = "unknown record id"; break;
  }
  // Fields set before the failing check, such as time, pid, module and earlier items, stay on the
  // damaged record.
  if (!ok) r.kind = RecordKind::Damaged;
  return r;
}

std::optional<LogRecord> RecordWalker::next() {
  const size_t left = bytes_.size() - pos_;
  if (left == 0) return std::nullopt;
  const size_t start = pos_;
  if (left < kMajor) {
    // While the file is still growing, these few bytes stay unread for the next walk.
    if (!complete_) return std::nullopt;
    pos_ = bytes_.size();
    // LogRecord defaults to Damaged, so only the position and the reason are set.
    LogRecord r;
    r.offset = base_ + start;
    r.length = static_cast<uint32_t>(left);
    r.damage = "truncated record at the end";
    return r;
  }
  const auto major = readAt<ZRAS_MAJOR_VECT_DEF>(bytes_, start);
  const bool knownId = major.major_vect_id == ZRAS_TRACE_RECORD_ID ||
                       major.major_vect_id == ZRAS_ERROR_RECORD_ID || major.major_vect_id == ZRAS_EVENT_RECORD_ID;
  // A known id whose length leaves room for a major vector and an SV header is taken at its word.
  if (knownId && major.major_vect_length >= kMajor + sizeof(ZRAS_SUB_VECT)) {
    if (major.major_vect_length > left) {
      if (!complete_) return std::nullopt;  // the rest is still being written
      pos_ = bytes_.size();
      LogRecord r;
      r.offset = base_ + start;
      r.length = static_cast<uint32_t>(left);
      r.damage = "truncated record at the end (" + std::to_string(major.major_vect_length) + " bytes announced, " +
                 std::to_string(left) + " present)";
      return r;
    }
    // pos_ moves before decoding, so a record that decodes as damaged is still stepped over whole.
    pos_ = start + major.major_vect_length;
    return decodeAt(start, major.major_vect_length, major.major_vect_id);
  }
  // The length itself cannot be trusted: skip to the next likely record.
  pos_ = resync(start);
  if (!complete_ && pos_ == bytes_.size()) {
    // More bytes may yet make a record here; report what is certain only.
    pos_ = start;
    // With fewer than 65536 bytes and no plausible header, the walk waits for more bytes. From
    // that size on, the whole rest is reported as one damaged record.
    if (left < 65536) return std::nullopt;
    pos_ = bytes_.size();
  }
  LogRecord r;
  r.offset = base_ + start;
  r.length = static_cast<uint32_t>(pos_ - start);
  // The reason separates a known id with a too-small length from bytes with no known id, shown in
  // hex, e.g. "id 0x00AB".
  r.damage = knownId ? "record length " + std::to_string(major.major_vect_length) + " too small"
                     : "no record starts here (id 0x" + [&] {
                         char hex[8];
                         std::snprintf(hex, sizeof hex, "%04X", major.major_vect_id);
                         return std::string(hex);
                       }() + ")";
  return r;
}

}  // namespace zav::logread
