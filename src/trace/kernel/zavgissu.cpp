// The error pop-up: a frame of kernel messages around a numbered message,
// with up to three choice rows picked with the cursor keys and Enter.
#include "trace/kernel/zavgissu.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "trace/kernel/zavg_terminal_popup.h"
#include "trace/kernel/zavglogm.h"
#include "trace/kernel/zavg_message_file.h"

namespace zavg {
namespace {

constexpr uint32_t kMessageBufferSize = 5000;
constexpr uint32_t kLineBufferSize = 100;
// Rows are counted from the top of the terminal; each call to OutputMsg draws on row_ and then
// moves it down by one, so the frame grows downward from row 2.
constexpr int kFirstRow = 2;
constexpr int kTextColumn = 2;
constexpr int kMoreTextColumn = 11;
constexpr int kChoiceColumn = 29;
// The highlight bar starts ten cells left of the choice text at column 29 and covers 40 cells, so
// it spans columns 19 to 58.
constexpr int kHighlightColumn = 19;
constexpr int kHighlightCells = 40;

std::mutex popupLock;  // one pop-up of this process at a time

// The option bit also serves as the answer: run stores c.bit as the value GetUserResponse returns
// for that row.
struct Choice {
  uint32_t bit;
  uint32_t message;
};
// The order here sets the order of the rows on screen and the order the cursor keys cycle through
// them.
constexpr Choice kChoices[] = {{kPopupChoice1, kMsgChoice1}, {kPopupChoice2, kMsgChoice2},
                               {kPopupChoice4, kMsgChoice4}};

class Popup {
 public:
  explicit Popup(PopupTerminal& term) : term_(term) {}

  // OutputMsg: draws frame message `number` on the next row, with `overlay`
  // laid over it at `overlay_column`. False when the frame message is missing.
  bool OutputMsg(uint32_t number, const std::string& overlay = {}, int overlay_column = 0) {
    char line[kLineBufferSize];
    bool found = false;
    uint32_t n = getMessage(number, kKernelMessageFile, line, sizeof line, nullptr, &found);
    if (!found) return false;
    // Drops the last two of the n characters reported and never reads past the first NUL, e.g. n =
    // 10 with a 10-character line keeps 8; n below 2 gives an empty row.
    std::string text(line, n >= 2 ? std::min<size_t>(n - 2, std::strlen(line)) : 0);
    const size_t at = static_cast<size_t>(overlay_column);
    // The overlay is clipped to the end of the frame line so the row never widens: on a
    // 40-character line at column 29, a 20-character overlay replaces only 11 characters. An
    // overlay starting past the end is dropped.
    if (!overlay.empty() && at < text.size())
      text.replace(at, std::min(overlay.size(), text.size() - at), overlay, 0,
                   std::min(overlay.size(), text.size() - at));
    term_.put(row_++, 0, text);
    return true;
  }

  void Option_Cursor(int row, bool on) { term_.highlight(row, kHighlightColumn, kHighlightCells, on); }

  // GetUserResponse: the answer of the row chosen with Enter.
  uint32_t GetUserResponse(const std::vector<std::pair<int, uint32_t>>& rows) {
    size_t at = 0;
    if (!rows.empty()) Option_Cursor(rows[at].first, true);
    for (;;) {
      PopupKey key = term_.readKey();
      // A closed terminal ends the wait with the default answer and leaves the highlight as drawn.
      if (key == PopupKey::kClosed) return kPopupDefaultAnswer;
      // With no choice rows, only Enter or closing the terminal ends the wait, and both give the
      // default answer.
      if (rows.empty()) {
        if (key == PopupKey::kEnter) return kPopupDefaultAnswer;
        continue;
      }
      if (key == PopupKey::kEnter) {
        Option_Cursor(rows[at].first, false);
        return rows[at].second;
      }
      if (key != PopupKey::kPrevious && key != PopupKey::kNext) continue;
      Option_Cursor(rows[at].first, false);
      // Wraps around. Adding rows.size() before subtracting keeps the unsigned index from going
      // below zero: with three rows, Previous from 0 gives (0 + 3 - 1) % 3 = 2, and Next from 2
      // gives 0.
      at = key == PopupKey::kPrevious ? (at + rows.size() - 1) % rows.size() : (at + 1) % rows.size();
      Option_Cursor(rows[at].first, true);
    }
  }

  // Draws the whole pop-up and asks; the default answer when a frame or
  // title message is missing.
  uint32_t run(const char* module, ZRAS_DP dp, const char* text, uint32_t options) {
    char title[kLineBufferSize];
    bool found = false;
    getMessage(options & kPopupWarnTitle ? kMsgTitleOption8 : kMsgTitle, kKernelMessageFile, title,
               sizeof title, nullptr, &found);
    // If the title or the top frame message is missing, nothing is drawn and the default answer is
    // returned.
    if (!found || !OutputMsg(kMsgFrameTop, firstLine(title), kTextColumn)) return kPopupDefaultAnswer;
    // Rows from the top: blank, reporter, blank, message text, blank, separator. If any frame
    // message is missing, the call stops with the default answer and leaves the rows already
    // drawn.
    if (!OutputMsg(kMsgFrameBody) || !OutputMsg(kMsgFrameBody, reporter(module, dp), kTextColumn) ||
        !OutputMsg(kMsgFrameBody) || !drawText(text) || !OutputMsg(kMsgFrameBody) ||
        !OutputMsg(kMsgFrameSeparator))
      return kPopupDefaultAnswer;
    std::vector<std::pair<int, uint32_t>> rows;
    for (const Choice& c : kChoices) {
      if (!(options & c.bit)) continue;
      char choice[kLineBufferSize];
      getMessage(c.message, kKernelMessageFile, choice, sizeof choice, nullptr);
      // The row is recorded before OutputMsg, because OutputMsg draws on row_ and only then
      // advances it.
      rows.emplace_back(row_, c.bit);
      if (!OutputMsg(kMsgFrameBody, firstLine(choice), kChoiceColumn)) return kPopupDefaultAnswer;
    }
    if (!OutputMsg(kMsgFrameBottom)) return kPopupDefaultAnswer;
    return GetUserResponse(rows);
  }

 private:
  static std::string firstLine(const char* text) {
    const char* end = std::strchr(text, '\n');
    return end ? std::string(text, end) : std::string(text);
  }

  static std::string reporter(const char* module, ZRAS_DP dp) {
    char line[kLineBufferSize];
    // The reporter line is the kMsgReporter message filled with the module name and detect point.
    ListInsertSource values({Insert::str(module), Insert::num(dp)});
    getMessage(kMsgReporter, kKernelMessageFile, line, sizeof line, &values);
    return firstLine(line);
  }

  // The message, one row per line: the first at column 2, the rest at 11.
  bool drawText(const char* text) {
    bool first = true;
    // Empty text draws no rows. A trailing newline adds no empty row: for "a\n", text ends up on
    // the NUL after "a" is drawn.
    while (*text != '\0') {
      const char* end = std::strchr(text, '\n');
      std::string line = end ? std::string(text, end) : std::string(text);
      if (!OutputMsg(kMsgFrameBody, line, first ? kTextColumn : kMoreTextColumn)) return false;
      first = false;
      if (end == nullptr) break;
      text = end + 1;
    }
    return true;
  }

  PopupTerminal& term_;
  int row_ = kFirstRow;
};

// Without a terminal: the report as one line on standard error.
void reportOnStderr(const char* module, ZRAS_DP dp, const char* text) {
  std::string line = text;
  // Line breaks become spaces and trailing spaces are trimmed, so a multi-line message prints as
  // one stderr line.
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  while (!line.empty() && line.back() == ' ') line.pop_back();
  std::fprintf(stderr, "%s (detect point %u): %s\n", module != nullptr ? module : "?", dp, line.c_str());
  std::fflush(stderr);
}

}  // namespace

uint32_t issueError(const char* module, ZRAS_DP detectPoint, uint32_t number, const char* file,
                    uint32_t options, InsertSource& values) {
  // The lock is held for the whole pop-up, including the wait for a key, so another thread's
  // pop-up waits until this one is answered.
  std::lock_guard<std::mutex> hold(popupLock);
  static char message[kMessageBufferSize];  // guarded by popupLock
  getMessage(number, file, message, sizeof message, &values);
  std::unique_ptr<PopupTerminal> term = PopupTerminal::open();
  if (!term) {
    reportOnStderr(module, detectPoint, message);
    return kPopupDefaultAnswer;
  }
  // A null module is shown as an empty reporter name here, but as "?" on standard error.
  return Popup(*term).run(module != nullptr ? module : "", detectPoint, message, options);
}

}  // namespace zavg

extern "C" {

ZAVG_EXPORT uint32_t ZAVGISSUEERRORV(const char* module, ZRAS_DP detectPoint, uint32_t messageNumber,
                                     const char* messageFile, uint32_t options, va_list arg_ptr_in) {
  // The inserts are read from the caller's va_list through VaInsertSource while the message is
  // formatted.
  zavg::VaInsertSource values(arg_ptr_in);
  return zavg::issueError(module, detectPoint, messageNumber, messageFile, options, values);
}

ZAVG_EXPORT uint32_t ZAVGISSUEERROR(const char* module, ZRAS_DP detectPoint, uint32_t messageNumber,
                                    const char* messageFile, uint32_t options, ...) {
  va_list args;
  va_start(args, options);
  uint32_t answer = ZAVGISSUEERRORV(module, detectPoint, messageNumber, messageFile, options, args);
  va_end(args);
  return answer;
}

}  // extern "C"
