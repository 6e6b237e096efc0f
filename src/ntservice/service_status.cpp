/*
 * Turns state reports into service-manager notification text and sends them through ServiceNotify.
 * notification only builds the text. report records the state, advances the check point and sends,
 * with one mutex keeping state_ and checkPoint_ consistent across threads. A failed send is
 * written to the event log and reported as false.
 */
#include "ntservice/service_status.h"

#include "ntservice/event_log.h"
#include "ntservice/service_texts.h"

namespace zavsvc {

ServiceStatus::ServiceStatus(bool debug, zav::platform::ServiceNotify notify, const EventLog& log)
    : debug_(debug), notify_(std::move(notify)), log_(log) {}

std::string ServiceStatus::notification(ServiceState state, int exitCode, std::chrono::milliseconds waitHint,
                                        int checkPoint) {
  // The wait hint is sent in microseconds: 30000 ms gives EXTEND_TIMEOUT_USEC=30000000.
  const std::string extend =
      "EXTEND_TIMEOUT_USEC=" + std::to_string(std::chrono::microseconds(waitHint).count()) + "\n";
  const std::string point = ", check point " + std::to_string(checkPoint);
  switch (state) {
    case ServiceState::kStartPending:
      return extend + "STATUS=" + kStatusStartPending + point;
    case ServiceState::kRunning:
      return std::string("READY=1\nSTATUS=") + kStatusRunning;
    case ServiceState::kStopPending:
      return "STOPPING=1\n" + extend + "STATUS=" + kStatusStopPending + point;
    case ServiceState::kStopped:
      return std::string("STATUS=") + kStatusStopped + ", exit code " + std::to_string(exitCode);
  }
  return {};
}

bool ServiceStatus::report(ServiceState state, int exitCode, std::chrono::milliseconds waitHint) {
  std::lock_guard<std::mutex> lock(mutex_);
  state_ = state;
  // The state is stored even in debug mode, so current() still follows the reports, but the check
  // point stays put.
  if (debug_) return true;
  const bool settled = state == ServiceState::kRunning || state == ServiceState::kStopped;
  // Pending reports count up (three start-pending reports carry 1, 2 and 3). Running or stopped
  // resets the count, so a later stop pending starts again at 1.
  checkPoint_ = settled ? 0 : checkPoint_ + 1;
  const zav::platform::Status sent = notify_.send(notification(state, exitCode, waitHint, checkPoint_));
  // The log call is made while the mutex is still held.
  if (!sent.ok()) log_.error("status report failed: " + sent.message(), sent.err());
  return sent.ok();
}

ServiceState ServiceStatus::current() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}

}  // namespace zavsvc
