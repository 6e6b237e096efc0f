/*
 * Writes service messages either to syslog or, in debug mode, to standard error. Syslog is opened
 * in the constructor and closed in the destructor only when the log is not in debug mode.
 */
#include "ntservice/event_log.h"

#include <syslog.h>

#include <cstdio>
#include <string>

#include "ntservice/service_texts.h"

namespace zavsvc {

EventLog::EventLog(bool debug) : debug_(debug) {
  if (!debug_) openlog(kServiceName, LOG_PID | LOG_NDELAY, LOG_DAEMON);
}

EventLog::~EventLog() {
  if (!debug_) closelog();
}

void EventLog::error(std::string_view message, int code) const {
  // The view is copied so that a zero-terminated string can be passed to %s.
  const std::string text(message);
  if (debug_) {
    std::fprintf(stderr, "%s: error %d: %s\n", kServiceName, code, text.c_str());
  } else {
    syslog(LOG_ERR, "%s error %d: %s", kServiceName, code, text.c_str());
  }
}

void EventLog::info(std::string_view message) const {
  const std::string text(message);
  if (debug_) {
    std::fprintf(stderr, "%s: %s\n", kServiceName, text.c_str());
  } else {
    syslog(LOG_INFO, "%s", text.c_str());
  }
}

}  // namespace zavsvc
