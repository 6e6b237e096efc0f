/*
 * Builds ServiceSettings from an INI file. locate picks the path, and load reads it with
 * IniFile::load and then fromIni. If no path is found or the file cannot be read, load falls back
 * to defaults. defaults runs fromIni over empty text, so the built-in values come from the same
 * getInt and get calls as a real file.
 */
#include "ntservice/service_settings.h"

#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "ntservice/service_texts.h"
#include "platform/syscalls.h"

namespace zavsvc {

ServiceSettings ServiceSettings::fromIni(const IniFile& ini) {
  ServiceSettings s;
  s.maxBufferSize = ini.getInt(kSettingsSection, kKeyMaxBufferSize, kDefaultMaxBufferSize, kMinMaxBufferSize,
                               kMaxMaxBufferSize);
  s.startupDelayMinutes =
      ini.getInt(kSettingsSection, kKeyStartupDelay, kDefaultStartupDelay, 0, kMaxStartupDelay);
  s.frontDoorAddress = ini.get(kSettingsSection, kKeyFrontDoorAddress).value_or(kLoopback);
  s.alertAddress = ini.get(kSettingsSection, kKeyAlertAddress).value_or(kLoopback);
  s.alertPort = ini.getInt(kSettingsSection, kKeyAlertPort, kDefaultAlertPort, 0, 65535);
  return s;
}

ServiceSettings ServiceSettings::defaults() { return fromIni(IniFile::parse("")); }

std::string ServiceSettings::locate(const std::string& siteDir) {
  // An empty variable counts as unset. A set path is returned without a readability check, so if
  // that file cannot be read, load gives the defaults and does not try the other places.
  if (const char* explicitFile = std::getenv("ZAV_SVC_SETTINGS"); explicitFile != nullptr && *explicitFile) {
    return explicitFile;
  }
  // Only readability is tested, so an unreadable file in the site directory is passed over for the
  // search path.
  if (const std::string site = siteDir + "/" + kSettingsFile; zav::platform::sys().access(site.c_str(), R_OK) == 0) return site;
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "";
  // With PATH "/a::/b", the loop tries /a/zavhsvc.ini and then /b/zavhsvc.ini; the empty entry is
  // skipped rather than taken as the current directory.
  while (!dirs.empty()) {
    const size_t colon = dirs.find(':');
    std::string dir(dirs.substr(0, colon));
    dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
    if (dir.empty()) continue;
    const std::string candidate = dir + "/" + kSettingsFile;
    if (zav::platform::sys().access(candidate.c_str(), R_OK) == 0) return candidate;
  }
  return {};
}

ServiceSettings ServiceSettings::load(const std::string& siteDir) {
  const std::string path = locate(siteDir);
  if (!path.empty()) {
    if (std::optional<IniFile> ini = IniFile::load(path)) {
      ServiceSettings s = fromIni(*ini);
      // The path is recorded only after a successful read, so settings from defaults keep file
      // empty.
      s.file = path;
      return s;
    }
  }
  return defaults();
}

}  // namespace zavsvc
