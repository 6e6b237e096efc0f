// Event records: a memory allocation or release, a piece of data flow, a
// change of a view, a request or reply of a data stream. Each entry point
// builds a common SV (who and when) and its own SV in staging buffers of its
// own, guarded by its private mutex, and hands both to the trace buffer
// through the same reservation protocol as trace records.
//
// Every length is 16-bit: variable parts are cut so that no SV, and no
// record, can pass 65535 bytes, and a staging buffer is always at least as
// large as the SV built in it.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "trace/kernel/zavgrasi.h"

namespace {

typedef ZRAS_EVENT_SV_COMMON* EVENT_SV_COMMON_PTR;
typedef ZRAS_EVENT_SV_MEM* EVENT_SV_MEM_PTR;
typedef ZRAS_EVENT_SV_DATAFLOW* EVENT_SV_DATAFLOW_PTR;
typedef ZRAS_EVENT_SV_VIEW* EVENT_SV_VIEW_PTR;
typedef ZRAS_EVENT_SV_VIEW_GDS* EVENT_SV_VIEW_GDS_PTR;

union RAS_SV_PTR {
  void* pVoid;
  uint8_t* pByte;
  ZRAS_SUB_VECT* pSV;
  EVENT_SV_COMMON_PTR psvCOMMON;
  EVENT_SV_MEM_PTR psvMEM;
  EVENT_SV_DATAFLOW_PTR psvFLOW;
  EVENT_SV_VIEW_PTR psvVIEW;
  EVENT_SV_VIEW_GDS_PTR psvGDS;
};

// A staging buffer for one SV; it only grows and lives until the process ends.
struct ZAVG_FS_ITEM {
  ZAVG_FS_ITEM(uint16_t base, uint16_t id) : sizeBase(base), idSV(id) {}
  uint16_t sizeBase;  // SV length without its variable part
  uint16_t idSV;
  uint16_t sizeMax = 0;   // size of the buffer now held
  uint16_t sizeThis = 0;  // length of the SV now built
  RAS_SV_PTR p{nullptr};
  std::unique_ptr<uint8_t[]> storage;
};
typedef ZAVG_FS_ITEM* PZAVG_FS_ITEM;

constexpr uint32_t kCommonBase = 24;
// Largest event SV that still leaves room for the major vector and the
// longest common SV within a 16-bit record length.
constexpr uint32_t kMaxEventSv = ZRAS_RECORD_MAX - sizeof(ZRAS_MAJOR_VECT_DEF) - (kCommonBase + ZRAS_MODULE_NAME_MAX);

uint32_t cutName(const char* s) { return s == nullptr ? 0 : static_cast<uint32_t>(strnlen(s, ZRAS_MODULE_NAME_MAX)); }

// The variable part an item may take: never more than fits a 16-bit SV.
uint32_t capDelta(const ZAVG_FS_ITEM& item, uint64_t wanted) {
  return static_cast<uint32_t>(std::min<uint64_t>(wanted, kMaxEventSv - item.sizeBase));
}

// Sizes the item's buffer for sizeBase + sizeDelta bytes, zeroes it and
// writes the SV header. Null when no storage could be had.
uint8_t* ZavgEventFixStorage(PZAVG_FS_ITEM pItem, uint32_t sizeDelta) {
  const uint32_t size = pItem->sizeBase + sizeDelta;  // REQUIRES: sizeDelta from capDelta
  if (pItem->sizeMax < size) {
    std::unique_ptr<uint8_t[]> bigger(new (std::nothrow) uint8_t[size]);
    if (!bigger) return nullptr;
    pItem->storage = std::move(bigger);
    pItem->sizeMax = static_cast<uint16_t>(size);
    pItem->p.pByte = pItem->storage.get();
  }
  pItem->sizeThis = static_cast<uint16_t>(size);
  std::memset(pItem->p.pByte, 0, size);
  pItem->p.pSV->len = pItem->sizeThis;
  pItem->p.pSV->id = pItem->idSV;
  return pItem->p.pByte;
}

bool ZavgEventMakeCommon(PZAVG_FS_ITEM pItem, const char* pModName) {
  const uint32_t n = cutName(pModName);
  if (ZavgEventFixStorage(pItem, n) == nullptr) return false;
  EVENT_SV_COMMON_PTR sv = pItem->p.psvCOMMON;
  ZavgGetDateTime(&sv->date, &sv->time);
  sv->pid = ZavgProcessId();
  sv->tid = ZAVGGETTHREADID();
  if (n > 0) std::memcpy(pItem->p.pByte + sizeof *sv, pModName, n);
  return true;
}

// Writes one event record from the given SVs (null ones skipped). A record
// cut to the buffer keeps whole SVs as long as they fit; the SV that
// reaches the cut gets the length that is left.
void ZavgEventLogEVENTS(const ZRAS_SUB_VECT* pSv, const void* pVoidSv2, const void* pVoidSv3,
                        const void* pVoidSv4) {
  const ZRAS_SUB_VECT* svs[] = {pSv, static_cast<const ZRAS_SUB_VECT*>(pVoidSv2),
                                static_cast<const ZRAS_SUB_VECT*>(pVoidSv3),
                                static_cast<const ZRAS_SUB_VECT*>(pVoidSv4)};
  uint64_t wanted = sizeof(ZRAS_MAJOR_VECT_DEF);
  for (const ZRAS_SUB_VECT* sv : svs) {
    if (sv != nullptr) wanted += sv->len;
  }
  uint32_t len = 0;
  uint8_t* record = ZavgReserveRecord("ZavgEventLogEVENTS", wanted, &len);
  if (record == nullptr) return;
  uint32_t pos = sizeof(ZRAS_MAJOR_VECT_DEF);
  for (const ZRAS_SUB_VECT* sv : svs) {
    if (sv == nullptr || pos == len) continue;
    uint32_t take = std::min<uint32_t>(sv->len, len - pos);
    if (take < sizeof(ZRAS_SUB_VECT)) {
      std::memset(record + pos, 0, take);
    } else {
      std::memcpy(record + pos, sv, take);
      uint16_t cut = static_cast<uint16_t>(take);
      std::memcpy(record + pos, &cut, sizeof cut);
    }
    pos += take;
  }
  ZavgRecordDone(record, ZRAS_EVENT_RECORD_ID);
}

// One entry point's staging items and private mutex.
struct EventSite {
  const char* module;
  ZAVG_FS_ITEM common;
  ZAVG_FS_ITEM event;
  ZAVG_HMTX mutex = nullptr;
};

EventSite memSite{"ZavgEventMemAlloc", {kCommonBase, ZRAS_EVENT_COMMON_SV_ID}, {24, 0}, nullptr};
EventSite flowSite{"ZavgEventDataFlow", {kCommonBase, ZRAS_EVENT_COMMON_SV_ID}, {6, 0}, nullptr};
EventSite viewSite{"ZavgEventViews", {kCommonBase, ZRAS_EVENT_COMMON_SV_ID}, {20, ZRAS_EVENT_VIEW_SV_ID}, nullptr};
EventSite gdsSite{"ZavgEventViewGDS", {kCommonBase, ZRAS_EVENT_COMMON_SV_ID}, {32, ZRAS_EVENT_GDS_SV_ID}, nullptr};

// Runs `fill` (which builds the event SV) between the site's mutex and the
// record write. Returns whether the mutex was released at the end.
template <class Fill>
ZRAS_BOOLEAN recordEvent(EventSite& site, const char* pModName, uint32_t delta, Fill fill) {
  if (!ZAVGMUTEXGETOS(&site.mutex)) ZavgReport17(site.module, __LINE__);
  if (tbcb_ptr != nullptr && !tbcb_ptr->abended && ZavgEventMakeCommon(&site.common, pModName)) {
    uint8_t* sv = ZavgEventFixStorage(&site.event, capDelta(site.event, delta));
    if (sv != nullptr) {
      fill(site.event, sv);
      ZavgEventLogEVENTS(site.common.p.pSV, site.event.p.pSV, nullptr, nullptr);
    }
  }
  return ZAVGMUTEXFREEOS(&site.mutex) ? 1 : 0;
}

uint32_t textLength(const char* s) { return s == nullptr ? 0 : static_cast<uint32_t>(std::strlen(s)); }

// Copies the text into an SV whose text field is `room` bytes long and
// ends with its NUL (already zero).
void putText(uint8_t* at, const char* text, uint32_t room) {
  if (text != nullptr && room > 0) std::memcpy(at, text, std::min<uint32_t>(textLength(text), room));
}

}  // namespace

extern "C" {

ZRAS_BOOLEAN ZAVGEVENTMEMALLOC(int32_t EventType, const char* pModName, const char* pCallersName,
                               ZRAS_DP DetectPoint, uint32_t MemSize, int32_t MemType, const void* pMem) {
  const uint32_t n = cutName(pCallersName);
  return recordEvent(memSite, pModName, n, [&](ZAVG_FS_ITEM& item, uint8_t*) {
    EVENT_SV_MEM_PTR sv = item.p.psvMEM;
    sv->sv.id = static_cast<uint16_t>(EventType);
    sv->DetectPoint = DetectPoint;
    sv->MemSize = MemSize;
    sv->MemType = MemType;
    sv->pMem = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pMem));
    if (n > 0) std::memcpy(item.p.pByte + sizeof *sv, pCallersName, n);
  });
}

ZRAS_BOOLEAN ZAVGEVENTDATAFLOW(int32_t EventType, const char* pModName, const void* pDataFlow,
                               uint32_t LenDataFlow) {
  return recordEvent(flowSite, pModName, LenDataFlow, [&](ZAVG_FS_ITEM& item, uint8_t*) {
    item.p.psvFLOW->sv.id = static_cast<uint16_t>(EventType);
    // The SV may have been cut to a 16-bit length: copy what it holds.
    uint32_t m = item.sizeThis - item.sizeBase;
    if (m > 0) ZavgCopyItem(item.p.pByte + sizeof(ZRAS_EVENT_SV_DATAFLOW), pDataFlow, m);
  });
}

ZRAS_BOOLEAN ZAVGEVENTVIEWS(uint32_t EventType, const char* pModName, uint32_t Xref, uint32_t Id,
                            const char* pText) {
  return recordEvent(viewSite, pModName, textLength(pText), [&](ZAVG_FS_ITEM& item, uint8_t*) {
    EVENT_SV_VIEW_PTR sv = item.p.psvVIEW;
    sv->EventType = static_cast<uint8_t>(EventType);
    sv->Xref = Xref;
    sv->Id = Id;
    putText(item.p.pByte + sizeof *sv, pText, item.sizeThis - item.sizeBase);
  });
}

ZRAS_BOOLEAN ZAVGEVENTVIEWGDS(uint32_t EventType, const char* pModName, uint32_t Xref, uint32_t Id,
                              const char* pText, uint32_t NumPackets, uint32_t TotBytes, uint32_t CorrId) {
  return recordEvent(gdsSite, pModName, textLength(pText), [&](ZAVG_FS_ITEM& item, uint8_t*) {
    EVENT_SV_VIEW_GDS_PTR sv = item.p.psvGDS;
    sv->EventType = static_cast<uint8_t>(EventType);
    sv->Xref = Xref;
    sv->Id = Id;
    sv->NumPackets = NumPackets;
    sv->TotBytes = TotBytes;
    sv->CorrId = CorrId;
    putText(item.p.pByte + sizeof *sv, pText, item.sizeThis - item.sizeBase);
  });
}

}  // extern "C"
