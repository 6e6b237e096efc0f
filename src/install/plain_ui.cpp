// The line-mode front end.
#include "install/plain_ui.h"

#include <cctype>
#include <istream>
#include <ostream>
#include <sstream>

#include "install/directory_rules.h"
#include "install/strings.h"

namespace zav::install {
namespace {

// Strips blanks, tabs and carriage returns at both ends; an all-blank line gives "", which the
// dialogs read as "keep the current value" and isFirstAnswer as the first button.
std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

// The cast to unsigned char keeps bytes above 127 from reaching tolower as negative values.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// An answer that chooses a box's first button (Yes or OK).
bool isFirstAnswer(const std::string& line) {
  // Case and surrounding blanks are ignored, so " Yes\r" counts as the first button, while "n",
  // "no" or "cancel" count as the second.
  const std::string a = lower(trim(line));
  return a.empty() || a == "y" || a == "yes" || a == "ok" || a == "o";
}

}  // namespace

// Each line of the text is trimmed and blank ones are dropped; e.g. title "Error", text "Disk
// full\n\nRetry?" gives "Error: Disk full | Retry?". An all-blank text leaves "Error: ".
std::string PlainUi::boxLine(const std::string& title, const std::string& text) {
  std::string joined;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    line = trim(line);
    if (line.empty()) continue;
    if (!joined.empty()) joined += " | ";
    joined += line;
  }
  return title + ": " + joined;
}

std::optional<std::string> PlainUi::readLine() {
  std::string line;
  if (!std::getline(in_, line)) return std::nullopt;
  // Drops one trailing carriage return so input with CRLF line endings compares like LF input.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

Answer PlainUi::messageBox(const std::string& title, const std::string& text, Buttons buttons,
                           Icon) {
  out_ << boxLine(title, text) << std::endl;
  // An OK-only box prints and returns without reading, so it never consumes a line of input; the
  // icon plays no part in line mode.
  if (buttons == Buttons::kOk) return Answer::kOk;
  const bool yes_no = buttons == Buttons::kYesNo;
  auto line = readLine();
  if (!line) return yes_no ? Answer::kNo : Answer::kCancel;
  const bool first = isFirstAnswer(*line);
  if (yes_no) return first ? Answer::kYes : Answer::kNo;
  return first ? Answer::kOk : Answer::kCancel;
}

// The fields are read, then checked as the window checks them; a field
// error shows its box and the fields are asked for again with the field
// restored. A missing To directory is created only on an answer to the 926
// question: at the end of input nobody is there to answer, so nothing is
// created and the dialog ends cancelled.
int PlainUi::runDirectoriesDialog(DirectoriesDialog& d) {
  // `d.drives` is dereferenced here, so it must be set before the dialog runs.
  const DirectoryAccess access = directoryAccess(*d.drives);
  DirectoriesState state{d.source, d.install_to, {}, {}};
  bool unanswered = false;
  // The first callback shows a field error as an OK-only box, which reads no input. The second
  // asks the 926 question and records end of input in `unanswered`, so the loop can cancel once
  // pressDirectoriesOk has returned.
  const DirectoriesBoxes boxes{
      [this](const std::string& text, int title) {
        messageBox(installString(title), text, Buttons::kOk, Icon::kWarning);
      },
      [&](const std::string& dir) {
        out_ << boxLine(installString(str::kToMissingTitle), formatText(installString(str::kToWillCreate), {dir})) << std::endl;
        auto line = readLine();
        if (!line) {
          unanswered = true;
          return false;
        }
        return isFirstAnswer(*line);
      }};
  // These hold the values offered in the prompts; an empty reply keeps them, so the first round
  // offers the incoming values.
  std::string from = d.source, to = d.install_to;
  while (true) {
    out_ << "Directory to Install from: " << from << std::endl;
    auto from_line = readLine();
    // Both lines are read before either is applied; end of input at either prompt cancels and
    // leaves `d` untouched.
    if (!from_line) return kResultCancelled;
    out_ << "Directory to Install to: " << to << std::endl;
    auto to_line = readLine();
    if (!to_line) return kResultCancelled;
    if (!trim(*from_line).empty()) from = trim(*from_line);
    if (!trim(*to_line).empty()) to = trim(*to_line);
    switch (pressDirectoriesOk(from, to, state, access, boxes)) {
      case OkOutcome::kAccepted:
        d.source = state.from;
        d.install_to = state.to;
        return kResultGoOn;
      // A restored field puts the state's previous value back into the prompt, so the next round
      // offers it.
      case OkOutcome::kToRestored: to = state.previous_to; break;
      case OkOutcome::kFromRestored: from = state.previous_from; break;
      case OkOutcome::kStays: break;
    }
    // Accepted outcomes have already returned, so this only ends a round that failed after the 926
    // question met end of input.
    if (unanswered) {
      out_ << "No answer at the end of input: " << to << " was not created." << std::endl;
      return kResultCancelled;
    }
  }
}

int PlainUi::runSelectionDialog(SelectionDialog& d) {
  out_ << "Packages:" << std::endl;
  for (size_t i = 0; i < d.components.size(); ++i)
    out_ << "  " << i + 1 << ") " << d.components[i].component.description << std::endl;
  auto pick = readLine();
  if (!pick) return kResultCancelled;
  size_t chosen = 0;
  if (!trim(*pick).empty()) {
    try {
      // Numbers are 1-based; "0" becomes 0 - 1, which wraps to the largest size_t and is then
      // caught by the range check below, giving component 0 like an empty reply or a non-number.
      chosen = std::stoul(trim(*pick)) - 1;
    } catch (...) {
      chosen = 0;
    }
    if (chosen >= d.components.size()) chosen = 0;
  }
  d.selected_component = chosen;
  d.selected_options.clear();
  // With no components, `chosen` stays 0 and nothing is indexed.
  if (d.components.empty() || d.components[chosen].options.empty()) return kResultGoOn;
  const auto& options = d.components[chosen].options;
  out_ << "Options:" << std::endl;
  for (size_t i = 0; i < options.size(); ++i)
    out_ << "  " << i + 1 << ") " << options[i].description << std::endl;
  auto marks = readLine();
  if (!marks) return kResultCancelled;
  // The options line holds 1-based numbers separated by blanks. Words that fail to parse and
  // numbers out of range are skipped, and repeats are kept: "2 2 x 9" with three options gives {1,
  // 1}.
  std::istringstream words(*marks);
  for (std::string w; words >> w;) {
    try {
      size_t n = std::stoul(w);
      if (n >= 1 && n <= options.size()) d.selected_options.push_back(n - 1);
    } catch (...) {
    }
  }
  return kResultGoOn;
}

int PlainUi::runProgress(UiQueue& queue, DiskPromptAnswer& answer) {
  out_ << "Setting up for Install..." << std::endl << "0% Done" << std::endl;
  while (true) {
    // Blocks on the calling thread; an empty result just loops. Only kDiskFull and kClose leave
    // the loop, and input is read only for a diskette prompt.
    auto m = queue.pop(-1);
    if (!m) continue;
    switch (m->kind) {
      case UiMessageKind::kStatusText:
      case UiMessageKind::kPercentText:
        // A burst of lines is written at once; the last one of it goes out
        // as soon as nothing more waits.
        out_ << m->text << '\n';
        // Flushing only when the queue is empty writes a burst of lines with one flush.
        if (queue.empty()) out_.flush();
        break;
      // Each kNeedDisk gets exactly one answer call. End of input cancels; an empty line keeps the
      // message's current source, or "A:\" when that is empty.
      case UiMessageKind::kNeedDisk: {
        out_ << m->text << std::endl;
        auto line = readLine();
        if (!line) {
          answer.cancel();
        } else if (trim(*line).empty()) {
          answer.accept(m->current_source.empty() ? "A:\\" : m->current_source);
        } else {
          answer.accept(trim(*line));
        }
        break;
      }
      case UiMessageKind::kDiskFull:
        messageBox(installString(str::kDiskFullTitle), installString(str::kDiskFull), Buttons::kOk, Icon::kError);
        return kResultDiskFull;
      case UiMessageKind::kClose:
        return kResultGoOn;
    }
  }
}

int PlainUi::runWaitWindow(UiQueue& queue, const std::function<void()>& up) {
  out_ << "Please Wait..." << std::endl;
  // `up()` runs after the window's line is printed. Every message other than kClose is dropped.
  up();
  while (true) {
    auto m = queue.pop(-1);
    if (m && m->kind == UiMessageKind::kClose) return kResultGoOn;
  }
}

}  // namespace zav::install
