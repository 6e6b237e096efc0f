// TerminalUi: the installer's windows on the terminal, as the InstallerUi
// the engine drives. It binds the windows of terminal_windows to the engine's
// data: the drive map for the directories dialog, the posted-message queue
// for the progress and wait windows, and the diskette prompt's answer.
#include "install/directory_rules.h"
#include "install/drive_map.h"
#include "install/terminal_ui.h"
#include "install/terminal_windows.h"

namespace zav::install {
namespace {

class TerminalUi : public InstallerUi {
 public:
  TerminalUi(std::unique_ptr<TuiTerminal> term, std::optional<HelpFile> help)
      : term_(std::move(term)), loop_(*term_), help_(std::move(help)) {}

  Answer messageBox(const std::string& title, const std::string& text, Buttons buttons,
                    Icon icon) override {
    return runMessageBox(loop_, text, title, buttons, icon);
  }

  int runDirectoriesDialog(DirectoriesDialog& d) override {
    return install::runDirectoriesDialog(loop_, d.source, d.install_to,
                                         directoryAccess(*d.drives), help());
  }

  int runSelectionDialog(SelectionDialog& d) override {
    return install::runSelectionDialog(loop_, d, help());
  }

  int runProgress(UiQueue& queue, DiskPromptAnswer& answer) override {
    ProgressWindow window(loop_, help());
    window.onCancel = [&window] { window.cancelPrompt(); };
    bool over = false;
    loop_.watch(queue.wakeFd(), [&] {
      while (!over) {
        auto message = queue.tryPop();
        if (!message) break;
        over = deliver(window, *message, answer);
      }
    }, [&queue] { return queue.sleepLimitMs(); });
    const int result = window.run();
    loop_.unwatch(queue.wakeFd());
    return result;
  }

  int runWaitWindow(UiQueue& queue, const std::function<void()>& up) override {
    WaitWindow window(loop_);
    loop_.post([this, &up] {
      loop_.drawNow();
      up();
    });
    loop_.watch(queue.wakeFd(), [&] {
      while (auto message = queue.tryPop()) {
        if (message->kind == UiMessageKind::kClose) {
          window.close();
          break;
        }
      }
    }, [&queue] { return queue.sleepLimitMs(); });
    const int result = window.run();
    loop_.unwatch(queue.wakeFd());
    return result;
  }

 private:
  const HelpFile* help() const { return help_ ? &*help_ : nullptr; }

  // Hands one posted message to the progress window; true when the window
  // is over and later messages are not its own.
  static bool deliver(ProgressWindow& window, const UiMessage& message, DiskPromptAnswer& answer) {
    switch (message.kind) {
      case UiMessageKind::kStatusText: window.setStatus(message.text); return false;
      case UiMessageKind::kPercentText: window.setPercent(message.text); return false;
      case UiMessageKind::kClose: window.close(); return true;
      case UiMessageKind::kDiskFull: window.diskFull(); return true;
      case UiMessageKind::kNeedDisk:
        window.needDisk(message.text, message.current_source,
                        [&answer](bool cancelled, const std::string& dir) {
                          if (cancelled) answer.cancel();
                          else answer.accept(dir);
                        });
        return false;
    }
    return false;
  }

  std::unique_ptr<TuiTerminal> term_;
  TuiLoop loop_;
  std::optional<HelpFile> help_;
};

}  // namespace

std::unique_ptr<InstallerUi> makeTerminalUi(const std::string& source_dir) {
  auto term = TuiTerminal::start();
  if (!term.ok()) return nullptr;
  std::optional<HelpFile> help = HelpFile::load(source_dir + "/INSTALL.HLP");
  if (!help) help = HelpFile::load(source_dir + "/install.hlp");
  return std::make_unique<TerminalUi>(std::move(*term), std::move(help));
}

}  // namespace zav::install
