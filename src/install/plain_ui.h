// PlainUi: the line-mode front end, for unattended runs, pipes and CI.
//
// Output, one line each: every status and percent text as it comes; a
// message box as "Title: Text" (the text's lines joined with " | ", blank
// ones dropped); a diskette prompt as its text. Input, one line each: the
// diskette prompt reads the directory (empty: keep the current one; end of
// input: cancel); a two-button box reads its answer (empty, "y", "yes" or
// "ok": the first button, Yes or OK; anything else the second; end of input:
// No or Cancel). The dialogs ask for their fields the same way; the
// directories dialog checks them with the window's rules and boxes, and asks
// for them again after a field error.
//
// The streams are borrowed; they must outlive the object.
#pragma once

#include <iosfwd>

#include "install/installer_ui.h"

namespace zav::install {

class PlainUi : public InstallerUi {
 public:
  PlainUi(std::istream& in, std::ostream& out) : in_(in), out_(out) {}

  Answer messageBox(const std::string& title, const std::string& text, Buttons buttons,
                    Icon icon) override;
  int runDirectoriesDialog(DirectoriesDialog& d) override;
  int runSelectionDialog(SelectionDialog& d) override;
  int runProgress(UiQueue& queue, DiskPromptAnswer& answer) override;
  int runWaitWindow(UiQueue& queue, const std::function<void()>& up) override;

  // "Title: Text" as printed for a message box.
  static std::string boxLine(const std::string& title, const std::string& text);

 private:
  // One line of input; nothing at end of input.
  std::optional<std::string> readLine();
  std::istream& in_;
  std::ostream& out_;
};

}  // namespace zav::install
