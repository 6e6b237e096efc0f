// InstallOptions: the installer's command line ("/R:resp /S:dir /T:C ...").
// Switches begin with "/", the value follows the name directly and may be
// put in double quotes to hold blanks; a switch ends at a blank or the next
// "/" outside quotes. Names ignore case; unknown switches are ignored.
// So "/R:/home/u/x.rsp" gives "R:" an empty value: the path must be quoted
// ("/R:\"/home/u/x.rsp\"", the quotes reaching the installer).
#pragma once

#include <string>
#include <vector>

namespace zav::install {

struct InstallOptions {
  std::string arguments;      // the whole argument text, for the log and "/R:"
  std::string response_file;  // "R:"
  bool response_given = false;  // "R:" occurred, even with an empty value: unattended
  std::string source;         // "S:"
  std::string target_drive;   // "T:" (its first character is the letter)
  std::string log_file;       // "L1:"
  std::string config_dir;     // "TU:"
  std::string e, g, sn;       // stored, unused
  bool help = false;          // "--help", "-h" or "/?"

  bool unattended() const { return response_given; }
};

// `args` are argv[1..]; they are joined with blanks into one argument text
// (as the legacy system passed it) and read from there.
InstallOptions parseCommandLine(const std::vector<std::string>& args);

}  // namespace zav::install
