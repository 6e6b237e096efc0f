/*
 * Runs a program under a private tmux server so tests can type keys and read the screen. The
 * constructor builds a shell command that enters the work directory, runs the quoted argv and
 * stores its exit status in a file, then starts a detached session on a socket named from the
 * process id and a counter. Every later call goes through tmux(), which targets that socket with
 * no config file and throws when the run fails. The wait methods poll the screen, or the status
 * file, until a deadline. keysRead watches /proc read counters instead. The destructor kills the
 * server.
 */
#include "tmux_session.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "platform/child_process.h"

namespace zav::install::testing {
namespace {

using namespace std::chrono_literals;

// Wraps the word in single quotes for the shell. Each embedded quote becomes '\'' (close, escaped
// quote, reopen), so it's becomes 'it'\''s'.
std::string quote(const std::string& word) {
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

}  // namespace

// Control bytes, blanks, bytes from 0x7f up and '|' all separate words. A run of them becomes one
// blank, with none at the start or end: "| Next |\n  Cancel" gives "Next Cancel".
std::string flatten(const std::string& screen) {
  std::string out;
  bool blank = false;
  for (unsigned char c : screen) {
    if (c < 0x21 || c >= 0x7f || c == '|') {
      blank = true;
      continue;
    }
    if (blank && !out.empty()) out += ' ';
    blank = false;
    out += static_cast<char>(c);
  }
  return out;
}

bool TmuxSession::waitForText(const std::string& text, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  // The do-while checks at least once, even with a zero timeout.
  do {
    if (flatten(screen()).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(20ms);
  } while (std::chrono::steady_clock::now() < end);
  return false;
}

bool TmuxSession::available() {
  // True only when "tmux -V" runs and exits successfully within 5 s.
  auto run = platform::runCapture({"tmux", "-V"}, 5s);
  return run.ok() && run->status.success();
}

bool TmuxSession::required() {
  const char* ci = std::getenv("CI");
  // An empty CI value counts as unset.
  return ci != nullptr && *ci != '\0';
}

TmuxSession::TmuxSession(const std::vector<std::string>& argv,
                         const std::vector<std::string>& env, const std::string& work_dir,
                         int cols, int rows) {
  // The counter keeps two sessions in one process apart, and the process id keeps processes apart.
  static std::atomic<int> serial{0};
  socket_ = "zavtest-" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
  status_file_ = work_dir + "/" + socket_ + ".status";
  ::unlink(status_file_.c_str());
  std::string command;
  for (const auto& word : argv) command += quote(word) + " ";
  // The status is written to a .tmp file and then moved, so exitStatus never reads a half-written
  // number. "; echo $?" runs however the program ended.
  command = "cd " + quote(work_dir) + " && " + command + "; echo $? > " + quote(status_file_) +
            ".tmp && mv " + quote(status_file_) + ".tmp " + quote(status_file_);
  std::vector<std::string> args{"new-session", "-d", "-x", std::to_string(cols), "-y",
                                std::to_string(rows)};
  for (const auto& e : env) {
    args.push_back("-e");
    args.push_back(e);
  }
  args.push_back(command);
  // The session's command runs when the session is created, so the program starts here.
  tmux(args);
  // The session's window follows the size given, never a client's.
  tmux({"set-option", "-g", "window-size", "manual"});
}

TmuxSession::~TmuxSession() {
  // Any failure is ignored here, so the destructor never throws.
  platform::runCapture({"tmux", "-L", socket_, "kill-server"}, 5s);
}

std::string TmuxSession::tmux(const std::vector<std::string>& args) {
  // "-f /dev/null" keeps the user's tmux configuration out of the session.
  std::vector<std::string> argv{"tmux", "-L", socket_, "-f", "/dev/null"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto run = platform::runCapture(argv, 10s);
  if (!run.ok()) throw std::runtime_error("tmux: " + run.status().message());
  return run->output;
}

void TmuxSession::keys(const std::vector<std::string>& names) {
  std::vector<std::string> args{"send-keys", "-t", "0"};
  args.insert(args.end(), names.begin(), names.end());
  tmux(args);
}

unsigned long long TmuxSession::bytesRead() {
  std::string pane = tmux({"display-message", "-p", "-t", "0", "#{pane_pid}"});
  while (!pane.empty() && (pane.back() == '\n' || pane.back() == ' ')) pane.pop_back();
  std::vector<std::string> pids{pane};
  // Only the direct children of the pane's first thread are counted, not their descendants.
  std::ifstream children("/proc/" + pane + "/task/" + pane + "/children");
  for (std::string child; children >> child;) pids.push_back(child);
  unsigned long long total = 0;
  for (const std::string& pid : pids) {
    std::ifstream io("/proc/" + pid + "/io");
    // Reads /proc/PID/io as pairs of name and value and sums only rchar. A process that has
    // already exited has no file and adds nothing.
    for (std::string field; io >> field;) {
      unsigned long long value = 0;
      io >> value;
      if (field == "rchar:") total += value;
    }
  }
  return total;
}

bool TmuxSession::keysRead(const std::vector<std::string>& names, std::chrono::milliseconds timeout) {
  // The count is taken before the keys are sent, so any read after that point counts as the keys
  // being read.
  const unsigned long long before = bytesRead();
  keys(names);
  const auto end = std::chrono::steady_clock::now() + timeout;
  do {
    if (bytesRead() > before) return true;
    std::this_thread::sleep_for(10ms);
  } while (std::chrono::steady_clock::now() < end);
  return false;
}

// "-l" sends the text literally, so "Enter" is typed as five letters.
void TmuxSession::type(const std::string& text) { tmux({"send-keys", "-t", "0", "-l", text}); }

std::string TmuxSession::screen() {
  // With -e line-drawing cells come between SO and SI (otherwise they read
  // as letters): they become blanks, and attribute sequences are dropped.
  const std::string raw = tmux({"capture-pane", "-p", "-e", "-t", "0"});
  std::string out;
  bool line_drawing = false;
  for (size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    // SO (0x0e) starts line drawing and SI (0x0f) ends it.
    if (c == '\x0e' || c == '\x0f') {
      line_drawing = c == '\x0e';
    } else if (c == '\x1b') {
      if (i + 1 < raw.size() && raw[i + 1] == '[') {
        // Skips the CSI parameters up to the final byte in '@'..'~'. The loop's ++i then steps
        // past that byte.
        i += 2;
        while (i < raw.size() && !(raw[i] >= '@' && raw[i] <= '~')) ++i;
      } else if (i + 1 < raw.size() && (raw[i + 1] == '(' || raw[i + 1] == ')')) {
        // ESC ( or ESC ) plus its designator: i lands on the designator and the loop's ++i skips
        // it. A lone ESC is dropped by itself.
        i += 2;
      }
    } else {
      // Newlines stay even inside line drawing, so rows remain separate.
      out += line_drawing && c != '\n' ? ' ' : c;
    }
  }
  return out;
}

bool TmuxSession::waitFor(const std::string& text, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  do {
    // This matches the raw screen, so a text that wraps across rows is not found. waitForText
    // handles that case.
    if (screen().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(20ms);
  } while (std::chrono::steady_clock::now() < end);
  return false;
}

bool TmuxSession::waitGone(const std::string& text, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  do {
    if (screen().find(text) == std::string::npos) return true;
    std::this_thread::sleep_for(20ms);
  } while (std::chrono::steady_clock::now() < end);
  return false;
}

void TmuxSession::resize(int cols, int rows) {
  // This works because the constructor set window-size to manual.
  tmux({"resize-window", "-t", "0", "-x", std::to_string(cols), "-y", std::to_string(rows)});
}

std::optional<int> TmuxSession::exitStatus(std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  do {
    std::ifstream in(status_file_);
    int status = 0;
    // The file appears only after the program has ended, through the mv, so the first integer read
    // is the final status.
    if (in >> status) return status;
    std::this_thread::sleep_for(20ms);
  } while (std::chrono::steady_clock::now() < end);
  return std::nullopt;
}

}  // namespace zav::install::testing
