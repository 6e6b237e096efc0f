// The terminal windows' entry point. The engine asks for them when standard
// output is a terminal and ZAV_UI is not "plain"; nullptr (no terminal
// windows in this build, or the terminal cannot be used) makes it fall back
// to the line-mode front end.
#pragma once

#include <memory>

#include "install/installer_ui.h"

namespace zav::install {

// `source_dir` is the installer's source directory as a Linux path (the help
// file "INSTALL.HLP" is looked for there).
std::unique_ptr<InstallerUi> makeTerminalUi(const std::string& source_dir);

}  // namespace zav::install
