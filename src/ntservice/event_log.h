// EventLog: where the service writes its failures. Outside a console run an
// error entry goes to syslog (identity zavhsvc, facility daemon) naming the
// error number and the message; in a console run (debug mode) the same line
// goes to standard error instead.
#pragma once

#include <string_view>

namespace zavsvc {

class EventLog {
 public:
  explicit EventLog(bool debug);
  ~EventLog();
  EventLog(const EventLog&) = delete;
  EventLog& operator=(const EventLog&) = delete;

  void error(std::string_view message, int code) const;
  void info(std::string_view message) const;

 private:
  bool debug_;
};

}  // namespace zavsvc
