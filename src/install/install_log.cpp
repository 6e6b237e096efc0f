// The install log: one append write per entry, so entries from the copy
// thread and the main thread never interleave inside a line.
#include "install/install_log.h"

#include <fcntl.h>

#include <ctime>

#include "install/strings.h"
#include "platform/file_io.h"

namespace zav::install {

std::string InstallLog::formatLine(const std::string& date, const std::string& time,
                                   const std::string& text) {
  std::string body = text;
  while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) body.pop_back();
  return std::string(installString(str::kInstallTitle)) + " (" + date + " " + time + ") : " + body + "\n";
}

void InstallLog::write(const std::string& text) {
  std::lock_guard lock(mutex_);
  if (sink_) sink_(text);
  if (path_.empty()) return;
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char date[16], time[16];
  std::strftime(date, sizeof date, "%m-%d-%Y", &local);
  std::strftime(time, sizeof time, "%H:%M:%S", &local);
  auto fd = platform::openFile(path_, O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (!fd.ok()) return;  // a log that cannot be written never stops the installation
  (void)platform::writeAll(fd->get(), formatLine(date, time, text), path_);
}

}  // namespace zav::install
