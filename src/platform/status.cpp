#include "platform/status.h"

#include <cerrno>
#include <cstring>

namespace zav::platform {

Status Status::sysError(std::string_view call, std::string_view value, int err) {
  std::string message(call);
  message += '(';
  message += value;
  message += "): ";
  message += std::strerror(err);
  // A call that failed without setting errno still must not look like success.
  return Status(err != 0 ? err : EIO, std::move(message));
}

Status Status::error(int err, std::string message) {
  return Status(err != 0 ? err : EIO, std::move(message));
}

}  // namespace zav::platform
