// Help for the installer's windows: the help table (which panel explains
// which control of which window) and the help file "INSTALL.HLP" from the
// source directory, a plain-text file of panels. A panel starts with a line
// ":panel N" (N its number; the rest of the line is the panel's heading)
// and runs to the next such line; other lines are the panel's text.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace zav::install {

// The panel for `control` in window `window` (100, 200, 300, 400), or the
// window's extended-help panel 10 when the table lists none; 0 for a window
// without a subtable.
int helpPanel(int window, int control);

class HelpFile {
 public:
  // Reads the file; nullopt when it cannot be read (there is no help then).
  static std::optional<HelpFile> load(const std::string& path);
  // Parses the text of a help file.
  static HelpFile parse(const std::string& text);

  // The panel's heading and text, or nullopt when the file lacks it.
  std::optional<std::string> panel(int number) const;

 private:
  std::map<int, std::string> panels_;
};

}  // namespace zav::install
