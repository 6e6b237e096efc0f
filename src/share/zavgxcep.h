// zavgxcep.h - ZAV_EXception, the one exception type of the agent.
//
// It carries a message, a numeric id, a severity (recoverable or not) and an
// optional data text, and writes its error record the moment it is
// constructed, whether or not anybody catches it. It keeps its own copies of
// the message and data, so the caller's texts may go away once it is built.
// Handlers catch it by reference, ask isRecoverable() and turn a recoverable
// one into an error code or a FAIL reply; a non-recoverable one ends the
// program.
#pragma once

#include <string>

class ZAV_EXception {
 public:
  enum Severity : unsigned char { unrecoverable = 0, recoverable = 1 };

  ZAV_EXception(const char* message, unsigned long id, Severity severity);
  ZAV_EXception(const char* message, unsigned long id, Severity severity, const char* data);
  virtual ~ZAV_EXception() = default;
  ZAV_EXception(const ZAV_EXception&) = default;
  ZAV_EXception& operator=(const ZAV_EXception&) = default;

  virtual bool isRecoverable() const { return severity_ == recoverable; }
  void setSeverity(Severity severity) { severity_ = severity; }

  const char* getMessage() const { return message_.c_str(); }
  unsigned long getId() const { return id_; }
  Severity getSeverity() const { return severity_; }
  // The data text, or null when the exception was built without one.
  const char* getData() const { return hasData_ ? data_.c_str() : nullptr; }

 private:
  std::string message_;
  unsigned long id_;
  Severity severity_;
  std::string data_;
  bool hasData_ = false;
};
