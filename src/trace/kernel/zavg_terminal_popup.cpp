// The pop-up's terminal: raw mode, alternate screen, ANSI sequences.
#include "trace/kernel/zavg_terminal_popup.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/file_io.h"
#include "platform/syscalls.h"

namespace zavg {
namespace {

using zav::platform::UniqueFd;

constexpr char kEnterScreen[] = "\x1b[?1049h\x1b[?25l\x1b[2J";  // alt screen, hide cursor
constexpr char kLeaveScreen[] = "\x1b[0m\x1b[?25h\x1b[?1049l";
constexpr int kEscapeWaitMs = 50;  // a lone Esc is not followed by more bytes

std::string moveTo(int row, int column) {
  return "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(column + 1) + "H";
}

// Locks the terminal device itself so pop-ups of other processes on the same
// terminal wait their turn; -1 when it cannot be locked (shown anyway).
UniqueFd lockTerminal(int fd) {
  char name[256];
  if (ttyname_r(fd, name, sizeof name) != 0) return UniqueFd();
  auto lock_fd = zav::platform::openFile(name, O_RDONLY | O_NOCTTY | O_NONBLOCK);
  if (!lock_fd.ok()) return UniqueFd();
  while (zav::platform::sys().flock(lock_fd->get(), LOCK_EX) != 0 && errno == EINTR) {
  }
  return std::move(*lock_fd);
}

}  // namespace

bool popupDisabled() {
  const char* v = std::getenv("ZAV_POPUP");
  return v != nullptr && std::strcmp(v, "none") == 0;
}

std::unique_ptr<PopupTerminal> PopupTerminal::open() {
  // A program whose input is not a terminal (a service, a test run, a
  // pipeline) is not there to answer: it reports on standard error instead.
  if (popupDisabled() || !zav::platform::sys().isatty(STDIN_FILENO)) return nullptr;
  auto opened = zav::platform::openFile("/dev/tty", O_RDWR | O_NOCTTY);
  if (!opened.ok()) return nullptr;
  UniqueFd fd = std::move(*opened);
  termios saved{};
  if (tcgetpgrp(fd.get()) != getpgrp() || tcgetattr(fd.get(), &saved) != 0) return nullptr;
  UniqueFd lock_fd = lockTerminal(fd.get());
  termios raw = saved;
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  raw.c_iflag &= static_cast<tcflag_t>(~(ICRNL | IXON));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(fd.get(), TCSAFLUSH, &raw) != 0) return nullptr;
  std::unique_ptr<PopupTerminal> term(new PopupTerminal(std::move(fd), std::move(lock_fd), saved));
  term->write(kEnterScreen);
  return term;
}

PopupTerminal::~PopupTerminal() {
  write(kLeaveScreen);
  tcsetattr(fd_.get(), TCSAFLUSH, &saved_);
}

void PopupTerminal::write(const std::string& bytes) {
  // A terminal that went away has nothing more to show: a failure ends it.
  (void)zav::platform::writeAll(fd_.get(), bytes, "terminal");
}

void PopupTerminal::put(int row, int column, const std::string& text) {
  std::string& line = rows_[row];
  const size_t at = static_cast<size_t>(column);
  if (line.size() < at + text.size()) line.resize(at + text.size(), ' ');
  line.replace(at, text.size(), text);
  write(moveTo(row, column) + text);
}

void PopupTerminal::highlight(int row, int column, int cells, bool on) {
  std::string line = rows_[row];
  line.resize(static_cast<size_t>(column + cells), ' ');
  write(moveTo(row, column) + (on ? "\x1b[7m" : "\x1b[0m") + line.substr(static_cast<size_t>(column)) +
        "\x1b[0m");
}

int PopupTerminal::readByte(int timeout_ms) {
  for (;;) {
    pollfd p{fd_.get(), POLLIN, 0};
    int ready = zav::platform::sys().poll(&p, 1, timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return ready == 0 ? -2 : -1;  // -2: nothing came in time
    unsigned char c;
    ssize_t n = zav::platform::sys().read(fd_.get(), &c, 1);
    if (n < 0 && errno == EINTR) continue;
    return n == 1 ? c : -1;
  }
}

PopupKey PopupTerminal::readKey() {
  int c = readByte(-1);
  if (c < 0) return PopupKey::kClosed;
  if (c == '\r' || c == '\n') return PopupKey::kEnter;
  if (c != 0x1b) return PopupKey::kOther;
  int intro = readByte(kEscapeWaitMs);
  if (intro != '[' && intro != 'O') return intro == -1 ? PopupKey::kClosed : PopupKey::kOther;
  int code = readByte(kEscapeWaitMs);
  switch (code) {
    case 'A': case 'D': return PopupKey::kPrevious;  // Up, Left
    case 'B': case 'C': return PopupKey::kNext;      // Down, Right
    case '5': case '6': {                            // PgUp, PgDn end with '~'
      int tilde = readByte(kEscapeWaitMs);
      if (tilde != '~') return PopupKey::kOther;
      return code == '5' ? PopupKey::kPrevious : PopupKey::kNext;
    }
    default: return code == -1 ? PopupKey::kClosed : PopupKey::kOther;
  }
}

}  // namespace zavg
