// Until the terminal windows are built in, every installation runs in line mode.
#include "install/terminal_ui.h"

namespace zav::install {

std::unique_ptr<InstallerUi> makeTerminalUi(const std::string&) { return nullptr; }

}  // namespace zav::install
