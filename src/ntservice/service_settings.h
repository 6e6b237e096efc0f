// ServiceSettings: the values the service takes from its settings file, each
// checked against its range (a value outside it, or not a number, gives the
// built-in default). The file is $ZAV_SVC_SETTINGS when set, else
// zavhsvc.ini in the site's settings directory (/etc/zav), else the first
// zavhsvc.ini in the directories of $PATH; without one every default holds.
#pragma once

#include <string>

#include "ntservice/ini_file.h"
#include "ntservice/service_texts.h"

namespace zavsvc {

struct ServiceSettings {
  int maxBufferSize;        // the queue manager's maximum buffer size, 3400 to 24400
  int startupDelayMinutes;  // waited before each inventory attempt, 0 to 60
  std::string frontDoorAddress;  // where the front door listens (default loopback)
  std::string alertAddress;      // where alerts go (default loopback)
  int alertPort;                 // 0: alerts cannot be sent
  std::string file;              // the file read, "" when none was found

  static ServiceSettings fromIni(const IniFile& ini);
  static ServiceSettings defaults();
  // Finds and reads the settings file as described above; `siteDir` is the
  // site's settings directory (tests name another).
  static ServiceSettings load(const std::string& siteDir = kSiteSettingsDir);
  // The settings file's path, "" when there is none.
  static std::string locate(const std::string& siteDir = kSiteSettingsDir);
};

}  // namespace zavsvc
