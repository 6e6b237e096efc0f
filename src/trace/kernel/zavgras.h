// zavgras.h - the RAS kernel's exported interface (libzavgras.so).
//
// Every program of the workstation registers once with ZAVGINITTRACE and then
// traces, logs errors, shows pop-ups and formats messages through these entry
// points. The kernel state lives in one shared segment owned by no program.
// The trace decision is made by the caller on its own application entry
// (zavgShouldTrace below), without a kernel call.
#pragma once

#include <cstdarg>
#include <cstdint>

typedef uint32_t ZRAS_BOOLEAN;  // 0 false, anything else true (success)
typedef uint32_t ZRAS_DP;       // detect point: the caller's source line
typedef uint32_t ZRAS_DP_TYPE;  // 1 entry, 2 exit
typedef uint32_t ZRAS_LEVEL;    // 1..4
typedef uint32_t ZRAS_DC;       // number of (address, length) data pairs

// Trace kinds: bits of ZRAS_TRACE_APPL_CB_DEF::trace_options.
enum : uint32_t {
  ZRAS_API_TRACE = 0x100,
  ZRAS_ENTRY_TRACE = 0x200,
  ZRAS_EXIT_TRACE = 0x400,
  ZRAS_GUI_TRACE = 0x800,
  ZRAS_USER_TRACE = 0x1000,
  ZRAS_MEMORY_TRACE = 0x2000,
};

enum : uint32_t { ZRAS_DP_ENTRY = 1, ZRAS_DP_EXIT = 2 };

// One application entry of the shared control block.
struct ZRAS_TRACE_APPL_CB_DEF {
  uint32_t trace_options;  // ZRAS_*_TRACE bits
  uint32_t trace_level;    // 0 (nothing) or 1..4
  uint32_t error_level;    // 0 at registration, never read
  char appl_name[256];     // empty marks a free entry
};
typedef ZRAS_TRACE_APPL_CB_DEF ZRAS_TRACE_APPL_CB;
typedef ZRAS_TRACE_APPL_CB_DEF* ZRAS_VALUES_HANDLE;

struct ZRAS_TRACE_BUFFER_CB_DEF;  // the control block: zavgrasi.h
typedef ZRAS_TRACE_BUFFER_CB_DEF ZRAS_TRACE_BUFFER_CB;
typedef ZRAS_TRACE_BUFFER_CB_DEF* ZRAS_TRACE_BUFFER_CB_PTR;

#define ZAVG_EXPORT __attribute__((visibility("default")))

extern "C" {
ZAVG_EXPORT uint32_t ZAVGISSUEERROR(const char* module, ZRAS_DP detectPoint, uint32_t messageNumber,
                                    const char* messageFile, uint32_t options, ...);
ZAVG_EXPORT uint32_t ZAVGISSUEERRORV(const char* module, ZRAS_DP detectPoint, uint32_t messageNumber,
                                     const char* messageFile, uint32_t options, va_list arg_ptr_in);
// Data items: data_count pairs (const void* address, uint32_t length).
ZAVG_EXPORT void ZAVGLOGERROR(const char* callersModule, uint16_t major_error, uint16_t minor_error,
                              ZRAS_DP detect_point, ZRAS_LEVEL trace_level, ZRAS_DC data_count, ...);
ZAVG_EXPORT void ZAVGINITTRACE(const char* appl_name, const char* trace_options,
                               ZRAS_VALUES_HANDLE* ras_values_hndl);
// Data items: data_count pairs (const void* address, uint32_t length).
ZAVG_EXPORT void ZAVGTRACE(const char* CallersModule, ZRAS_DP detect_point, ZRAS_DP_TYPE detect_point_type,
                           ZRAS_LEVEL trace_level, ZRAS_DC data_count, ...);
ZAVG_EXPORT void ZAVGFLUSHTRACE(void);
ZAVG_EXPORT void ZAVGSPRINTF(char* output_buf, uint32_t output_length, const char* format_buf, ...);
ZAVG_EXPORT void ZAVGSPRINTFV(char* output_buf, uint32_t output_length, const char* format_buf,
                              va_list arg_list_in);
ZAVG_EXPORT ZRAS_TRACE_BUFFER_CB_PTR ZAVGINITGETCBPTR(void);
ZAVG_EXPORT ZRAS_BOOLEAN ZAVGCHKPOINTER(const void* ptr, uint32_t size);
ZAVG_EXPORT void ZAVGWAIT(int32_t numMillSecs);
ZAVG_EXPORT uint32_t ZAVGGETMSG(uint32_t messageNumber, const char* messageFile, char* messageBuffer,
                                uint32_t messageBufferLength, ZRAS_BOOLEAN doSubstitution, ...);
ZAVG_EXPORT uint32_t ZAVGGETMSGV(uint32_t messageNumber, const char* messageFile, char* messageBuffer,
                                 uint32_t messageBufferLength, ZRAS_BOOLEAN doSubstitution,
                                 va_list arg_list_in);

// Event records in the trace buffer. Each returns true when its private
// mutex was released at the end; none tells whether the record was taken.
ZAVG_EXPORT ZRAS_BOOLEAN ZAVGEVENTMEMALLOC(int32_t EventType, const char* pModName, const char* pCallersName,
                                           ZRAS_DP DetectPoint, uint32_t MemSize, int32_t MemType,
                                           const void* pMem);
ZAVG_EXPORT ZRAS_BOOLEAN ZAVGEVENTDATAFLOW(int32_t EventType, const char* pModName, const void* pDataFlow,
                                           uint32_t LenDataFlow);
ZAVG_EXPORT ZRAS_BOOLEAN ZAVGEVENTVIEWS(uint32_t EventType, const char* pModName, uint32_t Xref, uint32_t Id,
                                        const char* pText);
ZAVG_EXPORT ZRAS_BOOLEAN ZAVGEVENTVIEWGDS(uint32_t EventType, const char* pModName, uint32_t Xref, uint32_t Id,
                                          const char* pText, uint32_t NumPackets, uint32_t TotBytes,
                                          uint32_t CorrId);
}  // extern "C"

// Kinds of view events (one byte of the view SV).
enum EVENT_SV_VIEW_TYPES : uint8_t {
  EVENT_SV_VIEW_OPEN = 1,
  EVENT_SV_VIEW_CLOSE = 2,
  EVENT_SV_VIEW_MENU_START = 3,
  EVENT_SV_VIEW_MENU_END = 4,
  EVENT_SV_VIEW_PULLDOWN = 5,
  EVENT_SV_VIEW_DLG_OPEN = 6,
  EVENT_SV_VIEW_DLG_CLOSE = 7,
  EVENT_SV_VIEW_DBL_CLICK = 8,
  EVENT_SV_VIEW_UNDEFINED = 9,
};
// Kinds of data-stream events (one byte of the data-stream SV).
enum EVENT_SV_VIEW_GDS_TYPES : uint8_t {
  EVENT_SV_VIEW_GDS_REQ = 1,
  EVENT_SV_VIEW_GDS_REP = 2,
  EVENT_SV_VIEW_GDS_UNSOL = 3,
};

// The caller's trace decision: handle set, the kind's bit on, level high enough.
// One load and two compares; no kernel call.
inline bool zavgShouldTrace(ZRAS_VALUES_HANDLE handle, uint32_t kind, ZRAS_LEVEL level) {
  return handle != nullptr && (handle->trace_options & kind) != 0 && handle->trace_level >= level;
}
