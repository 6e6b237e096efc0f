// The string table and the safe "%s" formatter.
#include "install/strings.h"

#include <array>
#include <utility>

namespace zav::install {
namespace {

// Each identifier is paired with its text. Lookup is a linear search, so the order of entries does
// not matter. An identifier with no entry, such as 930, reads as "". A "%s" in these texts is
// filled by formatText. The "%d%%" of kPercentDone is not: formatText would leave "%d" literal,
// which is why percentText builds that text itself.
constexpr std::pair<int, const char*> kStrings[] = {
    {str::kHelpTitle, "Help for Install"},
    {str::kFromNoScript, "No valid INSTALL.INI file was found in the %s directory.  From Directory was changed back to %s."},
    {str::kFromTitle, "Invalid From Directory"},
    {str::kFromEmpty, "The From Directory field must be the name of a directory which contains a valid INSTALL.INI file.  It has been changed back to %s."},
    {str::kCopyingInto, "Copying %s%s to %s"},
    {str::kUnpackingInto, "Unpacking %s%s to %s"},
    {str::kScriptErrorSkipping, "Error in script file, skipping..."},
    {str::kCopying, "Copying %s to %s"},
    {str::kUnpacking, "Unpacking %s to %s"},
    {str::kPercentDone, "%d%% Done"},
    {str::kInsertDisk, "Insert disk '%s' into drive A, or choose an alternative drive/directory."},
    {str::kNoScript, "Unable to open install script.  Program will abort."},
    {str::kInstallTitle, "Install Vastel Korvalent"},
    {str::kConfigLineNeeded, "The following line needs to be added to CONFIG.SYS:"},
    {str::kConfigAddIt, "Select [Yes] to add it, [No] to save the changes to"},
    {str::kConfigLinesNeeded, "The following lines need to be added to CONFIG.SYS:"},
    {str::kConfigAddThem, "Select [Yes] to add them, [No] to save the changes to"},
    {str::kConfigNewIn, " the file CONFIG.NEW in the %s directory."},
    {str::kConfigTitle, "Change CONFIG.SYS"},
    {str::kRpsExists, "File %s already exists.  Select [Ok] to overwrite it, [Cancel] to save the changes to the file CONFIG.NEW in the %s directory instead."},
    {str::kRpsTitle, "Overwrite CONFIG.RPS"},
    {str::kConfigChanged, "Changes were made to CONFIG.SYS.  Please remove any diskettes and reboot the system for these changes to take effect.  "},
    {str::kInstalled, "Selections were successfully installed!  "},
    {str::kCompleteTitle, "Vastel Korvalent Install Complete!"},
    {str::kToBadDrive, "The drive in the To Directory field is invalid.  To Directory was changed back to %s."},
    {str::kToTitle, "Invalid To Directory"},
    {str::kToWillCreate, "The directory %s does not exist and will be created."},
    {str::kToMissingTitle, "Directory Does Not Exist"},
    {str::kToInvalid, "The To Directory field is invalid.  It has been changed back to %s."},
    {str::kDiskFullTitle, "Disk full"},
    {str::kDiskFull, "The disk to which Vastel Korvalent is being installed is full.  Please make more free space on this drive and restart the installation, or install to a different disk with more free space."},
    {str::kNoResponseFile, "Unable to find response file: "},
    {str::kNoIniFile, "Unable to find valid .INI file: "},
    {str::kCancelled, "Install CANCELLED!"},
    {str::kCannotCreate, "Unable to create or change to directory: "},
    {str::kCompleted, "Install completed."},
    {str::kCannotExecute, "Unable to execute command: "},
    {str::kCommandLine, "Command line used was: "},
    {str::kSecurityWarning, "TO PREVENT UNAUTHORIZED USE OF THIS SYSTEM, RUN THE KORVALENT SECURITY MANAGER SERVICE TO CONFIGURE YOUR DESIRED SECURITY SETTINGS."},
    {str::kAlertRouteTitle, "Modify CONFIG.SYS to route PXLOG alerts"},
    {str::kAlertRouteText, "PXLOG/2 supports the generation of SNA alerts when a problem condition is detected by an application.  These alerts can be routed to the Korvalent Alert Manager for processing."},
    {str::kAlertRouteQuestion, "Select [Yes] to modify CONFIG.SYS so that these alerts are routed to the Korvalent Alert Manager, or [No] to not route these alerts."},
};

}  // namespace

// The first entry whose key matches wins. The pointer returned is either a string literal from the
// table or the literal "", so it stays valid for the whole run and must not be freed.
const char* installString(int id) {
  for (const auto& [key, text] : kStrings) {
    if (key == id) return text;
  }
  return "";
}

// Walks the pattern once, and arguments are never scanned again. For example, ("Copying %s to %s",
// {"a", "b"}) gives "Copying a to b", while ("Copying %s to %s", {"a"}) gives "Copying a to %s".
// Extra arguments are ignored, and a "%s" inside an argument stays as it is.
std::string formatText(const std::string& pattern, std::initializer_list<std::string> args) {
  std::string out;
  // The pattern's length is only a first guess: the output grows past it whenever arguments are
  // longer than the two-character "%s" they replace.
  out.reserve(pattern.size());
  auto next = args.begin();
  for (size_t i = 0; i < pattern.size(); ++i) {
    // The bound check leaves a final lone "%" to the plain copy below, so the loop never reads
    // past the end.
    if (pattern[i] == '%' && i + 1 < pattern.size()) {
      if (pattern[i + 1] == '%') {
        out += '%';
        ++i;
        continue;
      }
      // With no argument left, this falls through. The "%" is copied here and the "s" on the next
      // pass, so the "%s" survives literally.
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

// Builds the kPercentDone text directly rather than through the table: 42 gives "42% Done". No
// range is enforced, so -5 gives "-5% Done".
std::string percentText(int percent) { return std::to_string(percent) + "% Done"; }

}  // namespace zav::install
