// The installer's windows on the terminal: the directories and selection
// dialogs, the progress window with its diskette prompt, the wait window,
// message boxes and help. Each function runs its window on a TuiLoop; none
// knows the install engine: what they need from it comes as plain values
// and callbacks, and terminal_ui.cpp binds them to the engine.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "install/directory_rules.h"
#include "install/installer_ui.h"
#include "install/window_help.h"
#include "install/tui/loop.h"

namespace zav::install {

// The toolkit's names the windows are built from.
using tui::TuiChoiceList;
using tui::TuiDialog;
using tui::TuiEntryField;
using tui::TuiLoop;
using tui::TuiPushButton;
using tui::TuiStaticText;
using tui::TuiTerminal;
using tui::TuiTextView;
using tui::wrapText;

// A message box; Esc answers Cancel (OK and Cancel), No (Yes and No) or OK.
Answer runMessageBox(TuiLoop& loop, const std::string& text, const std::string& title,
                     Buttons buttons, Icon icon);

// Shows help panel `panel` of `help` in a window of its own (title string
// 900); a panel the file lacks shows its number.
void runHelp(TuiLoop& loop, const HelpFile& help, int panel);

// The directories dialog. `from` and `to` come in as the current values and
// go out as the accepted ones. Returns 0 (go on) or 1 (cancelled).
int runDirectoriesDialog(TuiLoop& loop, std::string& from, std::string& to,
                         const DirectoryAccess& access, const HelpFile* help);

// The selection dialog. On 0 (Install), `d` holds the index of the chosen
// component and those of its checked options.
int runSelectionDialog(TuiLoop& loop, SelectionDialog& d, const HelpFile* help);

// The progress window (modal, run by the main thread while the copy thread
// works). Its handlers are called on the loop's thread, typically from work
// posted with TuiLoop::post by the engine's queue.
class ProgressWindow {
 public:
  // The result word: 0 go on, 1 cancelled, 4616 disk full.
  static constexpr int kCancelled = 1;
  static constexpr int kDiskFull = 4616;

  ProgressWindow(TuiLoop& loop, const HelpFile* help);
  ~ProgressWindow();

  // Runs the window until closed; returns the result word.
  int run();
  // Called (on the loop's thread) when the user cancels the window.
  std::function<void()> onCancel;

  void setStatus(const std::string& text);
  void setPercent(const std::string& text);
  // UM_CLOSE: ends with the current result.
  void close();
  // Whether a diskette prompt is open (not yet answered).
  bool promptOpen() const;
  // Answers an open prompt with Cancel (the window is going away).
  void cancelPrompt();
  // UM_DISK_FULL: the box, then the end with 4616.
  void diskFull();
  // UM_NEED_DISK: opens the diskette prompt over the window with `prompt`
  // (string 910 filled in) and the entry field set to `source` ("A:\" when
  // empty). `answer` is called once when the prompt closes: with the new
  // source directory (ending in "\") on OK, or with cancelled = true.
  void needDisk(const std::string& prompt, const std::string& source,
                std::function<void(bool cancelled, const std::string& source)> answer);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The wait window: "Please Wait..." until close() (callable from the loop's
// thread, for example from posted work). run() returns 0.
class WaitWindow {
 public:
  explicit WaitWindow(TuiLoop& loop);
  ~WaitWindow();
  int run();
  void close();
  // Shows the window without running a loop of its own.
  void open();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zav::install
