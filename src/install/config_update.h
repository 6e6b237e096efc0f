// The CONFIG.SYS step of the installation: decide (response file or
// question), back up CONFIG.SYS to CONFIG.RPS, rewrite CONFIG.SYS through
// the merge rules, or append the changes to CONFIG.NEW in the install-to
// directory instead. Every file is replaced whole (temporary file, synced,
// renamed): after any failure the old file is byte-identical.
#pragma once

#include "install/config_sys.h"
#include "install/drive_map.h"
#include "install/installer_ui.h"
#include "platform/status.h"

namespace zav::install {

struct ConfigUpdate {
  ConfigLists lists;
  const DriveMap* drives = nullptr;
  std::string config_dir;  // legacy, ends with "\"
  std::string install_to;  // legacy
  bool unattended = false;
  bool change_config = false;  // the response file's "ChangeConfig"
  RouteDecision route;
  InstallerUi* ui = nullptr;   // interactive questions
  LogFn log;
  // Set when the changes could be saved neither in CONFIG.SYS nor in
  // CONFIG.NEW (a full disk: ENOSPC or EDQUOT): they are lost.
  platform::Status lost;
};

// Carries the step out; true when CONFIG.SYS was changed.
bool runConfigUpdate(ConfigUpdate& u);

}  // namespace zav::install
