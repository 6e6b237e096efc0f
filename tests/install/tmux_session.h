// TmuxSession: runs a program on a real terminal for tests. The program
// starts in a detached tmux session of a fixed size on a tmux server of its
// own (its own socket, so tests run in parallel without meeting each other);
// the test sends keys and reads the screen back as text.
//
// Tests start with ZAV_REQUIRE_TMUX(): without tmux they skip, except in CI
// (CI set), where tmux is part of the set-up and a missing one is a failure.
// The server (and with it the program) is killed when the object goes.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace zav::install::testing {

// The screen as one line of words: frame characters gone, blanks joined, so
// a text that a window wrapped over several rows reads as one.
std::string flatten(const std::string& screen);

class TmuxSession {
 public:
  static bool available();
  // Whether a missing tmux fails the test rather than skipping it: in CI.
  static bool required();

  // Starts `argv` with `env` ("NAME=value" each) added to its environment,
  // on a terminal of `cols` x `rows`. Its exit status is written to a file
  // in `work_dir`, which must exist.
  TmuxSession(const std::vector<std::string>& argv, const std::vector<std::string>& env,
              const std::string& work_dir, int cols = 80, int rows = 24);
  ~TmuxSession();
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  // Sends key names as tmux knows them ("Tab", "BTab", "Enter", "Escape",
  // "F1", "M-o", "Up", "C-u", "Space").
  void keys(const std::vector<std::string>& names);
  // Types `text` literally.
  void type(const std::string& text);
  // Sends keys and waits until the program has read them from its terminal
  // (the bytes its processes read grow), for keys that change nothing on
  // the screen. False when nothing was read within `timeout`.
  bool keysRead(const std::vector<std::string>& names,
                std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // The screen as text, one line per row; line-drawing characters read as
  // blanks.
  std::string screen();
  // Waits until the flattened screen (see flatten) holds `text`.
  bool waitForText(const std::string& text,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Waits until the screen holds `text` (true) or `timeout` passed (false).
  bool waitFor(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Waits until the screen no longer holds `text`.
  bool waitGone(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Makes the terminal `cols` x `rows`.
  void resize(int cols, int rows);
  // The program's exit status once it has ended, waiting at most `timeout`.
  std::optional<int> exitStatus(std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  std::string tmux(const std::vector<std::string>& args);
  // Bytes read so far by the pane's shell and its children (/proc/PID/io).
  unsigned long long bytesRead();
  std::string socket_;
  std::string status_file_;
};

}  // namespace zav::install::testing

// In SetUp or a test body: skips (or, in CI, fails) when tmux is missing.
#define ZAV_REQUIRE_TMUX()                                                                       \
  do {                                                                                           \
    if (!::zav::install::testing::TmuxSession::available()) {                                    \
      if (::zav::install::testing::TmuxSession::required())                                      \
        FAIL() << "tmux is not installed; CI must run the window tests (tools/setup.sh installs it)"; \
      GTEST_SKIP() << "tmux is not installed";                                                   \
    }                                                                                            \
  } while (false)
