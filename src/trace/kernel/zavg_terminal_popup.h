// zavg_terminal_popup.h - the full-screen text pop-up's terminal: the controlling
// terminal, driven with plain ANSI control sequences in raw mode on the
// alternate screen.
//
// PopupTerminal owns its descriptor of /dev/tty, the terminal's saved modes
// and a lock on the terminal device that makes pop-ups of several processes
// on one terminal take turns. Closing (or destroying) it restores the modes,
// the cursor and the screen the program had.
#pragma once

#include <termios.h>

#include <map>
#include <memory>
#include <string>
#include <utility>

#include "platform/unique_fd.h"

namespace zavg {

enum class PopupKey { kEnter, kPrevious, kNext, kOther, kClosed };

class PopupTerminal {
 public:
  // Opens the pop-up on the controlling terminal. Null when there is none,
  // when standard input is not a terminal, when this process is not in the
  // terminal's foreground (a background program must never block on it), or
  // when $ZAV_POPUP is "none".
  static std::unique_ptr<PopupTerminal> open();
  ~PopupTerminal();
  PopupTerminal(const PopupTerminal&) = delete;
  PopupTerminal& operator=(const PopupTerminal&) = delete;

  // Writes `text` at (row, column), both from 0, in normal video.
  void put(int row, int column, const std::string& text);
  // Shows `cells` cells of `row` from `column` in reverse video (on) or
  // normal video (off); cells past the drawn text are blanks.
  void highlight(int row, int column, int cells, bool on);
  // Waits for one key; kClosed when the terminal has gone away.
  PopupKey readKey();

 private:
  PopupTerminal(zav::platform::UniqueFd fd, zav::platform::UniqueFd lock_fd, const termios& saved)
      : fd_(std::move(fd)), lock_fd_(std::move(lock_fd)), saved_(saved) {}
  void write(const std::string& bytes);
  int readByte(int timeout_ms);

  zav::platform::UniqueFd fd_;
  zav::platform::UniqueFd lock_fd_;  // invalid when the terminal could not be locked
  termios saved_;
  std::map<int, std::string> rows_;  // what was drawn, for highlighting
};

// True when the pop-up is switched off by $ZAV_POPUP ("none").
bool popupDisabled();

}  // namespace zavg
