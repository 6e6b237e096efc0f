// zavgtrc.h - the agent's one registration handle and small helpers for its
// trace points and error records.
//
// `my_ras_handle` is set once by the program's main right after ZAVGINITTRACE
// and read by every class of the agent; it stays null in programs and tests that
// never register, which switches all trace points off. The helpers make the
// trace decision on the handle's own entry (no kernel call) before building any
// data items. Nothing here owns memory: data items point at the caller's values
// for the length of one call.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>

#include "trace/kernel/zavgras.h"

// The program's registration handle (null: not registered, nothing traced).
extern ZRAS_VALUES_HANDLE my_ras_handle;

// The option string a program of the agent registers with: a 4000 kB trace
// log under `application`, then the options of $KAZKV_TRACE; at most 511
// characters, the kernel's limit.
std::string zavRasOptions(const char* application);

// One (address, length) data item of a trace or error record. Texts are taken
// with their length (a null text has length 0); ints are 4-byte items holding a
// copy of the value, so a temporary int may be passed.
class ZAV_TraceItem {
 public:
  // A text's length is measured only when a record is written, so trace
  // points that are off cost no more than building the list.
  ZAV_TraceItem(const char* text) : text_(text), isText_(true) {}  // NOLINT: implicit on purpose
  ZAV_TraceItem(int value) : value_(value), isInt_(true), length_(4) {}  // NOLINT
  ZAV_TraceItem(const void* address, uint32_t length)
      : text_(static_cast<const char*>(address)), length_(address ? length : 0) {}

  const void* address() const { return isInt_ ? static_cast<const void*>(&value_) : text_; }
  uint32_t length() const {
    if (isText_) return text_ != nullptr ? static_cast<uint32_t>(std::strlen(text_)) : 0;
    return length_;
  }

 private:
  const char* text_ = nullptr;
  int32_t value_ = 0;
  bool isInt_ = false;
  bool isText_ = false;
  uint32_t length_ = 0;
};

// Writes one trace record with up to eight data items (more are dropped).
// The caller has already decided that the record is wanted.
void zavTraceRecord(const char* module, ZRAS_DP detectPoint, ZRAS_DP_TYPE type, ZRAS_LEVEL level,
                    std::initializer_list<ZAV_TraceItem> items);

// Writes one error record through ZAVGLOGERROR with up to eight data items.
// Error records are written whether or not the program is registered.
void zavLogError(const char* module, uint16_t major, uint16_t minor, ZRAS_DP detectPoint,
                 ZRAS_LEVEL level, std::initializer_list<ZAV_TraceItem> items = {});

// Trace entry and exit of one method: the entry record when the scope opens
// (carrying the method's arguments), the exit record when it closes (carrying
// the result given to setResult, if any). Usage:
//   ZAV_TraceScope trace("ZAV_AGeNT::process", 1, {type, length});
//   ... trace.setResult(rc); return rc;
class ZAV_TraceScope {
 public:
  ZAV_TraceScope(const char* shortName, ZRAS_LEVEL level, std::initializer_list<ZAV_TraceItem> args = {},
                 unsigned line = __builtin_LINE())  // the caller's line; clang 14 has no std::source_location
      : name_(shortName), level_(level), line_(line) {
    if (zavgShouldTrace(my_ras_handle, ZRAS_ENTRY_TRACE, level)) {
      zavTraceRecord(name_, line_, ZRAS_DP_ENTRY, level_, args);
    }
  }
  ~ZAV_TraceScope() {
    if (zavgShouldTrace(my_ras_handle, ZRAS_EXIT_TRACE, level_)) {
      if (hasResult_) {
        zavTraceRecord(name_, line_, ZRAS_DP_EXIT, level_, {result_});
      } else {
        zavTraceRecord(name_, line_, ZRAS_DP_EXIT, level_, {});
      }
    }
  }
  ZAV_TraceScope(const ZAV_TraceScope&) = delete;
  ZAV_TraceScope& operator=(const ZAV_TraceScope&) = delete;

  void setResult(int result) {
    result_ = result;
    hasResult_ = true;
  }

 private:
  const char* name_;
  ZRAS_LEVEL level_;
  ZRAS_DP line_;
  int result_ = 0;
  bool hasResult_ = false;
};

// Diagnostic progress lines on standard output ("process called with ...").
// They are not an interface: off unless ZAV_DIAGNOSTICS is set (not "0"),
// one message a line, never an address.
void zavSetDiagnostics(bool on);
bool zavDiagnosticsOn();
void zavDiag(const char* format, ...) __attribute__((format(printf, 1, 2)));
