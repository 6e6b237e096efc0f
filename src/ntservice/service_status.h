// ServiceStatus: the service's status reports, mapped onto service-manager
// notifications. Start pending asks for the wait hint as more start-up time;
// running is READY=1; stop pending is STOPPING=1 with the wait hint as more
// stop time; stopped is a last status line. Every report carries a STATUS=
// text with the state and, for pending states, a check point that rises with
// each report. In debug mode (a console run) reporting does nothing. A
// report that cannot be sent is written to the event log.
//
// Reports come from several threads; the object serialises them. The event
// log is not owned and must outlive the object.
#pragma once

#include <chrono>
#include <mutex>
#include <string>

#include "platform/service_notify.h"

namespace zavsvc {

class EventLog;

enum class ServiceState { kStopped = 1, kStartPending = 2, kStopPending = 3, kRunning = 4 };

class ServiceStatus {
 public:
  ServiceStatus(bool debug, zav::platform::ServiceNotify notify, const EventLog& log);

  // True when the report was sent (or reporting is off).
  bool report(ServiceState state, int exitCode, std::chrono::milliseconds waitHint);
  ServiceState current() const;

  // The notification text of one report (without sending it).
  static std::string notification(ServiceState state, int exitCode, std::chrono::milliseconds waitHint,
                                  int checkPoint);

 private:
  bool debug_;
  zav::platform::ServiceNotify notify_;
  const EventLog& log_;
  mutable std::mutex mutex_;
  ServiceState state_ = ServiceState::kStartPending;
  int checkPoint_ = 0;
};

}  // namespace zavsvc
