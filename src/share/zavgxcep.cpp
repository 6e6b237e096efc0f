// ZAV_EXception: copies its texts and records itself on construction.
#include "share/zavgxcep.h"

#include "share/zavgtrc.h"

ZAV_EXception::ZAV_EXception(const char* message, unsigned long id, Severity severity)
    : message_(message ? message : ""), id_(id), severity_(severity) {
  ZAV_TraceScope trace("ZAV_EXception::ZAV_EXception", 2, {message, static_cast<int>(id)});
  // The minor code is 16 bits wide; agent ids all fit.
  zavLogError("ZAV_EXception::ZAV_EXception(const char*,unsigned long,Severity)", 3,
              static_cast<uint16_t>(id), __LINE__, 3, {message});
}

ZAV_EXception::ZAV_EXception(const char* message, unsigned long id, Severity severity, const char* data)
    : message_(message ? message : ""), id_(id), severity_(severity), data_(data ? data : ""),
      hasData_(data != nullptr) {
  ZAV_TraceScope trace("ZAV_EXception::ZAV_EXception", 2, {message, static_cast<int>(id), data});
  zavLogError("ZAV_EXception::ZAV_EXception(const char*,unsigned long,Severity,char*)", 3, 0, __LINE__, 3,
              {message, data});
}
