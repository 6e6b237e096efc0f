// TuiTerminal: the program's hold on the terminal through ncurses. It
// starts curses on standard input and output, reads keys without blocking
// (Alt+letter arrives as Esc followed by the letter and is told apart here),
// and turns SIGWINCH into a readable descriptor so the event loop learns of
// a resize without running anything inside a signal handler.
//
// One TuiTerminal may exist at a time (curses and the signal are
// process-wide); destroying it ends curses and restores the terminal.
#pragma once

#include <signal.h>

#include <memory>
#include <string_view>

#include "platform/status.h"
#include "platform/unique_fd.h"

namespace zav::tui {

// One key press. `code` is a character (0-255) or a curses KEY_ value;
// `alt` is set for Alt+character.
struct TuiKey {
  int code = 0;
  bool alt = false;
};

class TuiTerminal {
 public:
  // Starts curses. Fails when standard input or output is not a terminal or
  // another TuiTerminal exists.
  static platform::Result<std::unique_ptr<TuiTerminal>> start();
  ~TuiTerminal();
  TuiTerminal(const TuiTerminal&) = delete;
  TuiTerminal& operator=(const TuiTerminal&) = delete;

  int inputFd() const { return 0; }
  // Readable once the terminal was resized; see takeResize().
  int resizeFd() const { return resize_read_.get(); }

  // The next key, or nullopt-like {code = -1} when none is waiting.
  TuiKey readKey();
  // Consumes the resize notices and makes curses take the new size.
  void takeResize();

  int rows() const;
  int cols() const;

  // Writes `text` at (y, x) with `attr`, cut at the right edge of the
  // screen and at `limit` columns.
  void put(int y, int x, std::string_view text, int attr = 0, int limit = 1 << 20);
  void fill(int y, int x, int width, int attr);  // blanks
  void box(int y, int x, int height, int width, int attr);
  void clear();
  void present();  // makes what was drawn visible
  void placeCursor(int y, int x);  // shows the cursor there (entry fields)
  void hideCursor();

 private:
  TuiTerminal(platform::UniqueFd read_end, platform::UniqueFd write_end,
              struct sigaction previous);
  platform::UniqueFd resize_read_;
  platform::UniqueFd resize_write_;
  struct sigaction previous_{};
  int cursor_y_ = -1;
  int cursor_x_ = -1;
};

// Display attributes, independent of the terminal's colours.
namespace tui_attr {
extern const int kNormal;
extern const int kReverse;
extern const int kBold;
extern const int kUnderline;
extern const int kDim;
}  // namespace tui_attr

}  // namespace zav::tui
