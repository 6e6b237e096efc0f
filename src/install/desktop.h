// Desktop objects as freedesktop files in the desktop directory
// ($ZAV_DESKTOP_DIR, else ~/Desktop):
//   - a folder ("SF", class wpFolder) is a subdirectory named after its title
//     with a ".directory" file (Name, X-Zav-ObjectId);
//   - a program object ("SS", "SO", class wpProgram) is "<id>.desktop"
//     (Type=Application, Name, Exec, Path, X-Zav-ObjectId, X-Zav-Setup), in
//     the desktop ("<WP_DESKTOP>"), its "Startup" subdirectory ("<WP_START>"),
//     the folder whose object id the location names, or, for another of the
//     system's folders ("<WP_PROGRAMSFOLDER>"), a subdirectory of that name
//     ("WP_PROGRAMSFOLDER").
// <id> is the setup string's OBJECTID without its angle brackets, else the
// title; a program object replaces one of the same id.
#pragma once

#include <functional>
#include <string>

#include "platform/status.h"

namespace zav::install {

struct DesktopObject {
  std::string setup;     // "OBJECTID=<KV_MAIN>;EXENAME=C:\KORVAL\KV.EXE;..."
  std::string location;  // "<WP_DESKTOP>", "<WP_START>", "<KV_FOLDER>"
  std::string title;
};

// Splits a script line: "SF"/"SS" are "setup title"; "SO" is "setup
// location title" where a location in double quotes may hold blanks.
DesktopObject parseObjectLine(const std::string& line, bool with_location);

class Desktop {
 public:
  // `to_host` maps legacy paths (EXENAME, STARTUPDIR) to Linux paths.
  Desktop(std::string dir, std::function<std::string(const std::string&)> to_host)
      : dir_(std::move(dir)), to_host_(std::move(to_host)) {}
  static std::string defaultDir();

  // EEXIST when the folder exists already.
  platform::Status createFolder(const DesktopObject& o);
  platform::Status createProgram(const DesktopObject& o);

 private:
  platform::Result<std::string> locate(const std::string& location);
  std::string dir_;
  std::function<std::string(const std::string&)> to_host_;
};

// The value of KEY in a setup string ("KEY=value;KEY2=value2"), "" when absent.
std::string setupValue(const std::string& setup, const std::string& key);

}  // namespace zav::install
