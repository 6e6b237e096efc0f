// Status and Result: how every platform call reports failure. A failure keeps
// the errno of the failing system call and a message naming the call and the
// value it was given ("open(/run/zav/SEM32/KAZAGENT): Permission denied").
// Values are plain copies; nothing here owns a resource.
#pragma once

#include <cassert>
#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace zav::platform {

class Status {
 public:
  Status() = default;  // success

  // A failed system call: `call` is its name, `value` what it was given
  // (usually a path), `err` the errno it left.
  static Status sysError(std::string_view call, std::string_view value, int err);
  // A failure that is not a system call's; `err` still tells the kind
  // (EINVAL, EPERM, ETIMEDOUT, ...) so callers can branch on it.
  static Status error(int err, std::string message);

  bool ok() const { return err_ == 0; }
  int err() const { return err_; }
  const std::string& message() const { return message_; }

 private:
  Status(int err, std::string message) : err_(err), message_(std::move(message)) {}
  int err_ = 0;
  std::string message_;
};

// Either a value or the Status of the failure that prevented it.
template <class T>
class Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit by design
  // REQUIRES: !status.ok(); a success without a value still reads as a failure.
  Result(Status status) : status_(std::move(status)) {  // NOLINT: implicit by design
    assert(!status_.ok());
    if (status_.ok()) status_ = Status::error(EINVAL, "no value and no error");
  }

  bool ok() const { return value_.has_value(); }
  const Status& status() const { return status_; }
  int err() const { return status_.err(); }

  // REQUIRES: ok()
  T& value() & { assert(ok()); return *value_; }
  const T& value() const& { assert(ok()); return *value_; }
  T&& value() && { assert(ok()); return std::move(*value_); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

 private:
  std::optional<T> value_;
  Status status_;
};

}  // namespace zav::platform
