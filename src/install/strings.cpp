// The string table and the safe "%s" formatter.
#include "install/strings.h"

#include <array>
#include <utility>

namespace zav::install {
namespace {

constexpr std::pair<int, const char*> kStrings[] = {
    {900, "Help for Install"},
    {901, "No valid INSTALL.INI file was found in the %s directory.  From Directory was changed back to %s."},
    {902, "Invalid From Directory"},
    {903, "The From Directory field must be the name of a directory which contains a valid INSTALL.INI file.  It has been changed back to %s."},
    {904, "Copying %s%s to %s"},
    {905, "Unpacking %s%s to %s"},
    {906, "Error in script file, skipping..."},
    {907, "Copying %s to %s"},
    {908, "Unpacking %s to %s"},
    {909, "%d%% Done"},
    {910, "Insert disk '%s' into drive A, or choose an alternative drive/directory."},
    {911, "Unable to open install script.  Program will abort."},
    {912, "Install Vastel Korvalent"},
    {913, "The following line needs to be added to CONFIG.SYS:"},
    {914, "Select [Yes] to add it, [No] to save the changes to"},
    {915, "The following lines need to be added to CONFIG.SYS:"},
    {916, "Select [Yes] to add them, [No] to save the changes to"},
    {917, " the file CONFIG.NEW in the %s directory."},
    {918, "Change CONFIG.SYS"},
    {919, "File %s already exists.  Select [Ok] to overwrite it, [Cancel] to save the changes to the file CONFIG.NEW in the %s directory instead."},
    {920, "Overwrite CONFIG.RPS"},
    {921, "Changes were made to CONFIG.SYS.  Please remove any diskettes and reboot the system for these changes to take effect.  "},
    {922, "Selections were successfully installed!  "},
    {923, "Vastel Korvalent Install Complete!"},
    {924, "The drive in the To Directory field is invalid.  To Directory was changed back to %s."},
    {925, "Invalid To Directory"},
    {926, "The directory %s does not exist and will be created."},
    {927, "Directory Does Not Exist"},
    {928, "The To Directory field is invalid.  It has been changed back to %s."},
    {936, "Disk full"},
    {937, "The disk to which Vastel Korvalent is being installed is full.  Please make more free space on this drive and restart the installation, or install to a different disk with more free space."},
    {939, "Unable to find response file: "},
    {940, "Unable to find valid .INI file: "},
    {941, "Install CANCELLED!"},
    {942, "Unable to create or change to directory: "},
    {943, "Install completed."},
    {944, "Unable to execute command: "},
    {945, "Command line used was: "},
    {947, "TO PREVENT UNAUTHORIZED USE OF THIS SYSTEM, RUN THE KORVALENT SECURITY MANAGER SERVICE TO CONFIGURE YOUR DESIRED SECURITY SETTINGS."},
    {952, "Modify CONFIG.SYS to route PXLOG alerts"},
    {953, "PXLOG/2 supports the generation of SNA alerts when a problem condition is detected by an application.  These alerts can be routed to the Korvalent Alert Manager for processing."},
    {954, "Select [Yes] to modify CONFIG.SYS so that these alerts are routed to the Korvalent Alert Manager, or [No] to not route these alerts."},
};

}  // namespace

const char* installString(int id) {
  for (const auto& [key, text] : kStrings) {
    if (key == id) return text;
  }
  return "";
}

std::string formatText(const std::string& pattern, std::initializer_list<std::string> args) {
  std::string out;
  out.reserve(pattern.size());
  auto next = args.begin();
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size()) {
      if (pattern[i + 1] == '%') {
        out += '%';
        ++i;
        continue;
      }
      if (pattern[i + 1] == 's' && next != args.end()) {
        out += *next++;
        ++i;
        continue;
      }
    }
    out += pattern[i];
  }
  return out;
}

std::string percentText(int percent) { return std::to_string(percent) + "% Done"; }

}  // namespace zav::install
