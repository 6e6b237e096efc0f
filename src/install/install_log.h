// InstallLog: the install log ("/L1:"). Each entry is appended to the file
// as one line "Install Vastel Korvalent (MM-DD-YYYY HH:MM:SS) : text"; a
// line end at the end of the text is dropped and one is added. Without a
// file the entries are dropped. A sink, when set, also receives every text
// (tests and the fuzz targets collect the entries that way).
//
// Entries may come from several threads; each is one append write.
#pragma once

#include <functional>
#include <mutex>
#include <string>

namespace zav::install {

class InstallLog {
 public:
  InstallLog() = default;
  explicit InstallLog(std::string path) : path_(std::move(path)) {}

  void setSink(std::function<void(const std::string&)> sink) { sink_ = std::move(sink); }
  void write(const std::string& text);
  // The line written for `text` at the given local date and time text.
  static std::string formatLine(const std::string& date, const std::string& time,
                                const std::string& text);

 private:
  std::mutex mutex_;
  std::string path_;
  std::function<void(const std::string&)> sink_;
};

}  // namespace zav::install
