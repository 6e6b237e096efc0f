// ZAVGLOGERROR: one binary error record appended to the error log.
//
// The log is opened (rotating it when full), written with one append so that
// records of several processes never interleave, and closed again for every
// record. Reports go through ZavgReport, which holds them back while this
// thread holds the trace-buffer lock.
#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <new>
#include <vector>

#include "trace/kernel/zavgrasi.h"

namespace {

constexpr const char* kModule = "ZAVGLOGE";

struct DataItem {
  const void* address;
  uint32_t length;
};

// The record: header, module name, NUL, three unused bytes, then one data SV
// per item. A record can never be longer than its 16-bit length field: the
// item that crosses that limit is cut and those after it are left out.
std::vector<uint8_t> buildRecord(const char* module, uint16_t major_error, uint16_t minor_error,
                                 ZRAS_DP detect_point, const std::vector<DataItem>& items) {
  const size_t n = module != nullptr ? strnlen(module, ZRAS_MODULE_NAME_MAX) : 0;
  const size_t sv_length = sizeof(ZRAS_EXTENDED_ERROR_SV) + n + 4;
  size_t length = sizeof(ZRAS_MAJOR_VECT_DEF) + sv_length;
  for (const DataItem& item : items) length += sizeof(ZRAS_DATA_SV_HDR_DEF) + item.length;
  length = std::min<size_t>(length, ZRAS_RECORD_MAX);

  std::vector<uint8_t> record(length, 0);
  ZRAS_ERROR_BUFFER_HDR_DEF hdr{};
  hdr.major_vect = {static_cast<uint16_t>(length), ZRAS_ERROR_RECORD_ID};
  hdr.error_sv.sv = {static_cast<uint16_t>(sv_length), ZRAS_ERROR_SV_ID};
  ZavgGetDateTime(&hdr.error_sv.date, &hdr.error_sv.time);
  hdr.error_sv.pid = ZavgProcessId();
  hdr.error_sv.tid = ZAVGGETTHREADID();
  hdr.error_sv.major_error = major_error;
  hdr.error_sv.minor_error = minor_error;
  hdr.error_sv.detect_point = detect_point;
  std::memcpy(record.data(), &hdr, sizeof hdr);
  if (n > 0) std::memcpy(record.data() + sizeof hdr, module, n);

  size_t used = sizeof(ZRAS_MAJOR_VECT_DEF) + sv_length;
  for (const DataItem& item : items) {
    const size_t sv = std::min<size_t>(sizeof(ZRAS_DATA_SV_HDR_DEF) + item.length, length - used);
    if (sv < sizeof(ZRAS_DATA_SV_HDR_DEF)) break;
    ZRAS_DATA_SV_HDR_DEF data{{static_cast<uint16_t>(sv), ZRAS_ERROR_DATA_SV_ID},
                              static_cast<uint32_t>(reinterpret_cast<uintptr_t>(item.address))};
    std::memcpy(record.data() + used, &data, sizeof data);
    ZavgCopyItem(record.data() + used + sizeof data, item.address,
                 static_cast<uint32_t>(sv - sizeof data));
    used += sv;
  }
  return record;
}

void appendRecord(ZRAS_TRACE_BUFFER_CB_DEF* cb, ZAVG_FILE_HANDLE file, const std::vector<uint8_t>& record) {
  uint32_t written = 0;
  const ZavgFileAppendResult r =
      ZavgFileAppend(file, record.data(), static_cast<uint32_t>(record.size()), &written);
  if (r == ZAVG_FILE_APPENDED && written == record.size()) {
    cb->error_disk_full = 0;
  } else if (r == ZAVG_FILE_APPENDED) {
    if (!cb->error_disk_full) {
      cb->error_disk_full = 1;
      ZavgReport(kModule, __LINE__, 3, ZRAS_MSG_OPTIONS_ONE);
    }
  } else if (r == ZAVG_INVALID_HANDLE) {
    ZavgReport17(kModule, __LINE__);
  } else {
    ZavgReport20(kModule, __LINE__, r);
  }
}

}  // namespace

extern "C" ZAVG_EXPORT void ZAVGLOGERROR(const char* callersModule, uint16_t major_error, uint16_t minor_error,
                                         ZRAS_DP detect_point, ZRAS_LEVEL /*trace_level*/, ZRAS_DC data_count,
                                         ...) {
  ZRAS_TRACE_BUFFER_CB_DEF* cb = tbcb_ptr;
  if (cb == nullptr) return;  // not attached: the block (and so the log's name) is unknown

  // Items beyond what a record can hold are read (to keep the list in step)
  // and dropped.
  constexpr ZRAS_DC kMaxItems = ZRAS_RECORD_MAX / sizeof(ZRAS_DATA_SV_HDR_DEF);
  std::vector<DataItem> items;
  bool no_storage = false;
  va_list args;
  va_start(args, data_count);
  for (ZRAS_DC i = 0; i < data_count; ++i) {
    const void* address = va_arg(args, const void*);
    const uint32_t length = va_arg(args, uint32_t);
    if (i >= kMaxItems || no_storage) continue;
    try {
      items.push_back({address, length});
    } catch (const std::bad_alloc&) {
      no_storage = true;
    }
  }
  va_end(args);

  std::vector<uint8_t> record;
  if (!no_storage) {
    try {
      record = buildRecord(callersModule, major_error, minor_error, detect_point, items);
    } catch (const std::bad_alloc&) {
      no_storage = true;
    }
  }
  if (no_storage) {
    ZavgReport(kModule, __LINE__, 5, ZRAS_MSG_OPTIONS_ONE);
    return;
  }

  ZAVG_FILE_HANDLE file = -1;
  const ZavgFileOpenResult opened = ZavgOpenRetry(cb->error_file_name, cb->max_error_file_size, &file);
  if (opened != ZAVG_FILE_OPENED) {
    if (opened == ZAVG_DISK_FULL) cb->error_disk_full = 1;
    ZavgOpenIssueErrorMsg(opened, kModule, __LINE__);
    return;
  }
  appendRecord(cb, file, record);
  const ZavgFileCloseResult closed = ZavgFileClose(file);
  if (closed != ZAVG_FILE_CLOSED) ZavgReport20(kModule, __LINE__, closed);
}
