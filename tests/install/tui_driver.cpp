// tui_driver: runs one of the installer's terminal windows through the
// InstallerUi interface, for the tmux tests, and writes what the window
// answered to the file named by TUI_RESULT (the terminal is the window's).
//
//   tui_driver directories [FROM TO]      the directories dialog (ZAV_DRIVES)
//   tui_driver selection COMPONENT...     the selection dialog; a component is
//                                         "Desc=kw" or "Desc=kw:Opt=o,Opt2=o2"
//   tui_driver progress STEP...           the progress window fed by a worker
//                                         thread: status:TEXT percent:N
//                                         disk:LABEL sleep:MS flood:N close full
//                                         until:FILE (waits until FILE exists)
//   tui_driver wait until:FILE            the wait window, closed once FILE
//                                         exists (the test's word)
//   tui_driver box TITLE TEXT ok|okcancel|yesno
//   tui_driver loopflood N                the progress window's loop flooded
//                                         with N texts; reports its draws
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

#include "install/drive_map.h"
#include "install/strings.h"
#include "install/terminal_ui.h"
#include "install/terminal_windows.h"

using namespace zav::install;

namespace {

std::ofstream g_result;

std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  std::string part;
  while (std::getline(in, part, sep)) parts.push_back(part);
  return parts;
}

Choice choiceOf(const std::string& text) {
  const auto eq = text.rfind('=');
  return {text.substr(0, eq), eq == std::string::npos ? text : text.substr(eq + 1)};
}

int directories(InstallerUi& ui, int argc, char** argv) {
  auto drives = DriveMap::fromEnvironment();
  if (!drives.ok()) {
    std::cerr << drives.status().message() << "\n";
    return 2;
  }
  DirectoriesDialog d{argc > 3 ? argv[2] : "A:\\", argc > 3 ? argv[3] : "C:\\KORVAL", &*drives};
  const int result = ui.runDirectoriesDialog(d);
  g_result << "result=" << result << " from=" << d.source << " to=" << d.install_to << "\n";
  return result;
}

int selection(InstallerUi& ui, int argc, char** argv) {
  SelectionDialog d{"A:\\", "C:\\KORVAL", {}, 0, {}};
  for (int i = 2; i < argc; ++i) {
    const std::string choice = argv[i];
    const auto colon = choice.find(':');
    ComponentChoice c{choiceOf(choice.substr(0, colon)), {}};
    if (colon != std::string::npos) {
      for (const auto& option : split(choice.substr(colon + 1), ',')) c.options.push_back(choiceOf(option));
    }
    d.components.push_back(c);
  }
  const int result = ui.runSelectionDialog(d);
  g_result << "result=" << result;
  if (result == 0) {
    const auto& chosen = d.components[d.selected_component];
    g_result << " component=" << chosen.component.keyword << " options=";
    for (size_t i : d.selected_options) g_result << chosen.options[i].keyword << ";";
  }
  g_result << "\n";
  return result;
}

// The diskette prompt's answer, as the copy thread waits for it.
class PromptAnswer : public DiskPromptAnswer {
 public:
  void accept(const std::string& entered) override { give("accept:" + entered); }
  void cancel() override { give("cancel"); }
  std::string take() {
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait(lock, [this] { return !answer_.empty(); });
    std::string answer;
    answer.swap(answer_);
    return answer;
  }

 private:
  void give(const std::string& answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    answer_ = answer;
    ready_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable ready_;
  std::string answer_;
};

bool fileExists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// Waits until the test makes `path` (its word that a step may go on), or
// `stop` is set; after a minute it goes on anyway, so a test that forgot
// the file ends with its own failure instead of hanging the driver.
void waitForFile(const std::string& path, const std::atomic<bool>* stop = nullptr) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!fileExists(path) && !(stop && *stop) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

int progress(InstallerUi& ui, int argc, char** argv) {
  UiQueue queue;
  PromptAnswer answer;
  std::vector<std::string> steps(argv + 2, argv + argc);
  std::atomic<bool> stop{false};
  std::thread worker([&] {
    for (const auto& step : steps) {
      if (stop) return;
      const auto colon = step.find(':');
      const std::string verb = step.substr(0, colon);
      const std::string arg = colon == std::string::npos ? "" : step.substr(colon + 1);
      if (verb == "status") queue.post(UiMessage::status(arg));
      else if (verb == "percent") queue.post(UiMessage::percent(percentText(std::stoi(arg))));
      else if (verb == "sleep") {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::stoi(arg));
        while (!stop && std::chrono::steady_clock::now() < end)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      else if (verb == "until") {
        waitForFile(arg, &stop);
      }
      else if (verb == "close") queue.post(UiMessage::close());
      else if (verb == "full") queue.post(UiMessage::diskFull());
      else if (verb == "flood") {
        for (int i = 0; i < std::stoi(arg) && !stop; ++i) {
          queue.post(UiMessage::status("Copying A:\\FILE" + std::to_string(i) + " to C:\\KORVAL"));
          queue.post(UiMessage::percent(percentText(i * 100 / std::stoi(arg))));
        }
      } else if (verb == "disk") {
        queue.post(UiMessage::needDisk(formatText(installString(910), {arg}), 1,
                                       "A:\\PROG.EXE", "A:\\"));
        const std::string got = answer.take();
        std::ofstream(std::getenv("TUI_RESULT"), std::ios::app) << "prompt=" << got << "\n";
      }
    }
  });
  const int result = ui.runProgress(queue, answer);
  stop = true;
  answer.cancel();  // a worker still waiting for the prompt goes on
  worker.join();
  g_result << "result=" << result << "\n";
  return 0;
}

int wait(InstallerUi& ui, int, char** argv) {
  UiQueue queue;
  const std::string until = argv[2];
  bool was_up = false;
  std::thread closer;
  const int result = ui.runWaitWindow(queue, [&] {
    was_up = true;
    closer = std::thread([&queue, until] {
      waitForFile(until.substr(until.rfind("until:", 0) == 0 ? 6 : 0));
      queue.post(UiMessage::close());
    });
  });
  closer.join();
  g_result << "up=" << was_up << " result=" << result << "\n";
  return 0;
}

int box(InstallerUi& ui, char** argv) {
  const std::string kind = argv[4];
  const Buttons buttons = kind == "yesno"      ? Buttons::kYesNo
                          : kind == "okcancel" ? Buttons::kOkCancel
                                               : Buttons::kOk;
  const Answer answer = ui.messageBox(argv[2], argv[3], buttons, Icon::kQuestion);
  static const char* const kNames[] = {"ok", "cancel", "yes", "no"};
  g_result << "answer=" << kNames[static_cast<int>(answer)] << "\n";
  return 0;
}

// The progress window's loop on its own, flooded with status texts by a
// thread: how often the screen was drawn and over how long.
int loopFlood(int count) {
  auto term = TuiTerminal::start();
  if (!term.ok()) return 2;
  TuiLoop loop(**term);
  ProgressWindow window(loop, nullptr);
  const auto start = std::chrono::steady_clock::now();
  std::thread worker([&] {
    for (int i = 1; i <= count; ++i) {
      loop.post([&window, i] { window.setStatus("Copying A:\\FILE" + std::to_string(i)); });
    }
    loop.post([&window] { window.close(); });
  });
  window.run();
  worker.join();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start).count();
  g_result << "draws=" << loop.draws() << " ms=" << ms << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || std::string(argv[1]) == "--help") {
    std::cout << "usage: tui_driver directories|selection|progress|wait|box ARGS...\n";
    return argc < 2 ? 2 : 0;
  }
  const char* result_file = std::getenv("TUI_RESULT");
  g_result.open(result_file ? result_file : "/dev/null", std::ios::app);
  if (std::string(argv[1]) == "loopflood" && argc > 2) return loopFlood(std::atoi(argv[2]));
  auto ui = makeTerminalUi(std::getenv("TUI_SOURCE") ? std::getenv("TUI_SOURCE") : ".");
  if (!ui) {
    std::cerr << "tui_driver: no terminal\n";
    return 2;
  }
  const std::string what = argv[1];
  if (what == "directories") return directories(*ui, argc, argv);
  if (what == "selection") return selection(*ui, argc, argv);
  if (what == "progress") return progress(*ui, argc, argv);
  if (what == "wait" && argc > 2) return wait(*ui, argc, argv);
  if (what == "box" && argc > 4) return box(*ui, argv);
  std::cerr << "tui_driver: unknown window '" << what << "'\n";
  return 2;
}
