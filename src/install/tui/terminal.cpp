/*
 * Wraps curses for one terminal per process. start() checks that both standard streams are
 * terminals, claims the single slot through g_started, and creates a non-blocking pipe that the
 * SIGWINCH handler writes to. It then installs that handler and sets curses up for unbuffered,
 * non-echoing, non-blocking key reads. The loop polls resizeFd() and calls takeResize(); drawing
 * calls fill curses' buffer, and present() shows it with the cursor from the last placeCursor().
 * The destructor ends curses, restores the previous SIGWINCH action and frees the slot.
 */
#include "install/tui/terminal.h"

#include <curses.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <clocale>
#include <cerrno>
#include <cstring>

#include "platform/syscalls.h"

namespace zav::tui {

namespace tui_attr {
const int kNormal = A_NORMAL;
const int kReverse = A_REVERSE;
const int kBold = A_BOLD;
const int kUnderline = A_UNDERLINE;
const int kDim = A_DIM;
}  // namespace tui_attr

namespace {

// The handler reads these atomics because it cannot reach the object; -1 means no terminal is
// active.
std::atomic<int> g_resize_fd{-1};
std::atomic<bool> g_started{false};

void onResize(int) {
  // Only write() runs here, and errno is restored, so the interrupted code sees no change.
  const int saved = errno;
  const int fd = g_resize_fd.load();
  if (fd >= 0) {
    const char byte = 'w';
    [[maybe_unused]] ssize_t n = ::write(fd, &byte, 1);  // async-signal-safe
  }
  errno = saved;
}

// How long curses waits after Esc for the rest of a key sequence, ms.
constexpr int kEscDelayMs = 40;

}  // namespace

platform::Result<std::unique_ptr<TuiTerminal>> TuiTerminal::start() {
  if (!platform::sys().isatty(0) || !platform::sys().isatty(1)) return platform::Status::error(ENOTTY, "not a terminal");
  // exchange sets the flag and returns its old value in one step, so only one start can succeed; a
  // later failure must clear the flag again.
  if (g_started.exchange(true)) return platform::Status::error(EBUSY, "terminal in use");
  int fds[2];
  if (platform::sys().pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    g_started = false;
    return platform::Status::sysError("pipe2", "resize notice", errno);
  }
  platform::UniqueFd read_end(fds[0]), write_end(fds[1]);
  g_resize_fd = fds[1];
  struct sigaction action{}, previous{};
  action.sa_handler = onResize;
  sigemptyset(&action.sa_mask);
  // SA_RESTART resumes interrupted system calls instead of failing them with EINTR.
  action.sa_flags = SA_RESTART;
  platform::sys().sigaction(SIGWINCH, &action, &previous);  // before initscr: curses keeps ours
  set_escdelay(kEscDelayMs);
  initscr();
  cbreak();
  noecho();
  // nonl keeps Return as '\r', which the dialog and the buttons accept alongside '\n'.
  nonl();
  keypad(stdscr, TRUE);
  // getch then returns ERR at once when no key is waiting, which readKey reports as code -1.
  nodelay(stdscr, TRUE);
  curs_set(0);
  return std::unique_ptr<TuiTerminal>(
      new TuiTerminal(std::move(read_end), std::move(write_end), previous));
}

TuiTerminal::TuiTerminal(platform::UniqueFd read_end, platform::UniqueFd write_end,
                         struct sigaction previous)
    : resize_read_(std::move(read_end)), resize_write_(std::move(write_end)),
      previous_(previous) {}

TuiTerminal::~TuiTerminal() {
  endwin();
  platform::sys().sigaction(SIGWINCH, &previous_, nullptr);
  g_resize_fd = -1;
  g_started = false;
}

TuiKey TuiTerminal::readKey() {
  int ch = getch();
  if (ch == ERR) return {-1, false};
  // Esc followed by another key within the escape delay becomes that key with alt set. A lone Esc
  // stays 27, and Esc Esc pushes the second one back so it is read as a key of its own.
  if (ch == 27) {
    const int next = getch();  // Alt+x arrives as Esc, x
    if (next != ERR && next != 27) return {next, true};
    if (next == 27) ungetch(27);
    return {27, false};
  }
  return {ch, false};
}

void TuiTerminal::takeResize() {
  char buf[64];
  while (platform::sys().read(resize_read_.get(), buf, sizeof buf) > 0) {
  }
  struct winsize size{};
  // Reads the size of standard output; a failed ioctl or a zero size leaves curses' size
  // unchanged.
  if (platform::sys().ioctl(1, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0)
    resizeterm(size.ws_row, size.ws_col);
}

int TuiTerminal::rows() const { return LINES; }
int TuiTerminal::cols() const { return COLS; }

void TuiTerminal::put(int y, int x, std::string_view text, int attr, int limit) {
  if (y < 0 || y >= LINES) return;
  // Text starting left of the screen loses its hidden prefix, and the limit shrinks with it, e.g.
  // x = -3 with "abcdef" writes "def" at column 0.
  if (x < 0) {
    if (static_cast<size_t>(-x) >= text.size()) return;
    text.remove_prefix(static_cast<size_t>(-x));
    limit += x;
    x = 0;
  }
  // room is the smaller of the space up to the right edge and limit; zero or less draws nothing.
  int room = std::min(COLS - x, limit);
  if (room <= 0) return;
  if (text.size() > static_cast<size_t>(room)) text = text.substr(0, static_cast<size_t>(room));
  attrset(attr);
  mvaddnstr(y, x, text.data(), static_cast<int>(text.size()));
  attrset(A_NORMAL);
}

void TuiTerminal::fill(int y, int x, int width, int attr) {
  if (width <= 0) return;
  put(y, x, std::string(static_cast<size_t>(width), ' '), attr);
}

void TuiTerminal::box(int y, int x, int height, int width, int attr) {
  if (height < 2 || width < 2) return;
  attrset(attr);
  // Each cell is checked against the screen, so a box partly off screen draws only its visible
  // parts.
  auto at = [](int yy, int xx, chtype c) {
    if (yy >= 0 && yy < LINES && xx >= 0 && xx < COLS) mvaddch(yy, xx, c);
  };
  for (int i = 1; i < width - 1; ++i) {
    at(y, x + i, ACS_HLINE);
    at(y + height - 1, x + i, ACS_HLINE);
  }
  for (int i = 1; i < height - 1; ++i) {
    at(y + i, x, ACS_VLINE);
    at(y + i, x + width - 1, ACS_VLINE);
  }
  at(y, x, ACS_ULCORNER);
  at(y, x + width - 1, ACS_URCORNER);
  at(y + height - 1, x, ACS_LLCORNER);
  at(y + height - 1, x + width - 1, ACS_LRCORNER);
  attrset(A_NORMAL);
}

void TuiTerminal::clear() {
  erase();
  cursor_y_ = cursor_x_ = -1;
}

void TuiTerminal::present() {
  // The cursor shows only when a widget placed it on screen since the last clear() or
  // hideCursor().
  if (cursor_y_ >= 0 && cursor_y_ < LINES && cursor_x_ >= 0 && cursor_x_ < COLS) {
    curs_set(1);
    move(cursor_y_, cursor_x_);
  } else {
    curs_set(0);
  }
  refresh();
}

void TuiTerminal::placeCursor(int y, int x) {
  cursor_y_ = y;
  cursor_x_ = x;
}

void TuiTerminal::hideCursor() { cursor_y_ = cursor_x_ = -1; }

}  // namespace zav::tui
