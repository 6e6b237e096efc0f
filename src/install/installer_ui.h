// InstallerUi: everything the install engine asks of a front end, and the
// queue through which the engine's worker threads reach it.
//
// Two front ends implement it: the line-mode one (install/plain_ui.h; used
// when standard output is not a terminal or ZAV_UI=plain) and the terminal
// windows (install/terminal_ui.h). The engine owns the front end and calls it
// from the main thread only, with one exception: runWaitWindow() runs on the
// wait-window thread while the main thread runs commands and makes no other
// front-end call until that window has been closed.
//
// Worker threads never call the front end. They post UiMessages to a UiQueue
// (install/ui_queue.h); the front end's modal loops (runProgress,
// runWaitWindow) poll the queue's wakeFd() beside their own input, no longer
// than its sleepLimitMs(), and drain it with tryPop().
//
// Paths in every text here are the installer's own legacy form ("C:\KORVAL",
// "A:\"), never Linux paths; the drive map (install/drive_map.h) turns them
// into Linux paths where a front end needs one (only the directories
// dialog's validation does).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "install/ui_queue.h"

namespace zav::install {

class DriveMap;

// ---------------------------------------------------------------------------
// Message boxes

enum class Buttons { kOk, kOkCancel, kYesNo };
enum class Icon { kInformation, kWarning, kError, kQuestion };
enum class Answer { kOk, kCancel, kYes, kNo };

// ---------------------------------------------------------------------------
// Dialog data

// The directories dialog [400]. In: the current values. Out (result 0): the
// accepted values. The front end validates with the drive map (letters,
// file-system kind) and creates a missing To directory after the 926 box.
struct DirectoriesDialog {
  std::string source;      // From [103], e.g. "A:\" (the source directory)
  std::string install_to;  // To [101], e.g. "C:\KORVAL"
  const DriveMap* drives = nullptr;  // never null when the dialog is run
};

// One component or option of the script, as shown in the selection dialog.
struct Choice {
  std::string description;  // the radio button's or check box's text
  std::string keyword;      // what the selection holds when it is chosen
};

struct ComponentChoice {
  Choice component;
  std::vector<Choice> options;  // at most 16
};

// The selection dialog [100]. In: the directories (shown disabled) and the
// script's components (at most 16). Out (result 0): the index of the chosen
// component and the indexes of its checked options.
struct SelectionDialog {
  std::string source;
  std::string install_to;
  std::vector<ComponentChoice> components;
  size_t selected_component = 0;
  std::vector<size_t> selected_options;
};

// How the diskette prompt hands its answer back to the copy thread. The
// front end calls exactly one of these once per kNeedDisk message, after it
// has closed the prompt; each call wakes the copy thread.
class DiskPromptAnswer {
 public:
  virtual ~DiskPromptAnswer() = default;
  // OK: `entered` becomes the source directory (the engine maps "" to "A:\"
  // and appends a "\" when missing).
  virtual void accept(const std::string& entered) = 0;
  // Cancel, Escape or closing: the installation is cancelled.
  virtual void cancel() = 0;
};

// Result words of the modal windows.
constexpr int kResultGoOn = 0;
constexpr int kResultCancelled = 1;
constexpr int kResultDiskFull = 4616;

// ---------------------------------------------------------------------------
// The front end

class InstallerUi {
 public:
  virtual ~InstallerUi() = default;

  // A message box; returns the button chosen. Boxes with one button return
  // kOk. A box that cannot ask (no input) returns kCancel or kNo.
  virtual Answer messageBox(const std::string& title, const std::string& text, Buttons buttons,
                            Icon icon) = 0;

  // The modal directories dialog; kResultGoOn (values in `d` accepted) or
  // kResultCancelled.
  virtual int runDirectoriesDialog(DirectoriesDialog& d) = 0;

  // The modal selection dialog; kResultGoOn or kResultCancelled.
  virtual int runSelectionDialog(SelectionDialog& d) = 0;

  // The modal progress window [300], opened with the status "Setting up for
  // Install..." and "0% Done". It shows kStatusText/kPercentText as they
  // come, opens the diskette prompt on kNeedDisk (answering through
  // `answer`), and returns:
  //   kClose    -> the current result (kResultGoOn unless cancelled);
  //   kDiskFull -> after the 937/936 box, kResultDiskFull;
  //   the user's Cancel/Escape -> kResultCancelled at once (the engine then
  //   stops the copy thread; a prompt still open is answered with cancel()).
  virtual int runProgress(UiQueue& queue, DiskPromptAnswer& answer) = 0;

  // The wait window [200] ("Please Wait..."), on the wait-window thread.
  // Calls `up()` once the window shows, then returns kResultGoOn at kClose.
  virtual int runWaitWindow(UiQueue& queue, const std::function<void()>& up) = 0;
};

}  // namespace zav::install
