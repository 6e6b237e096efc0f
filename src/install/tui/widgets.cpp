/*
 * Implements the controls a dialog holds: static text, entry field, push button, choice list and
 * text view. Each draws through a TuiCanvas, which shifts coordinates to the dialog's corner and
 * clips them at the frame. Each key() returns true when it consumed the key, so otherwise the
 * dialog can try mnemonics. wrapText is the line breaker shared by static text and the text view.
 */
#include "install/tui/widgets.h"

#include <curses.h>

#include <algorithm>
#include <cctype>

namespace zav::tui {
namespace {

// Depending on the terminal, Backspace arrives as the curses key, as DEL (127) or as Ctrl-H (8).
bool isBackspace(int code) { return code == KEY_BACKSPACE || code == 127 || code == 8; }
constexpr int kCtrlU = 21;

}  // namespace

void TuiCanvas::put(int y, int x, std::string_view text, int attr, int limit) const {
  // The limit is cut so text stops one column before the dialog's right edge, e.g. width 40 and x
  // 30 leave at most 9 columns.
  term.put(top + y, left + x, text, attr, std::min(limit, width - 1 - x));
}

// Splits at each newline, then breaks longer lines at the last space within width, or hard at
// width when there is none; spaces at a break are dropped. E.g. "ab cd" at width 3 gives "ab" and
// "cd", and an empty text gives one empty row.
std::vector<std::string> wrapText(std::string_view text, int width) {
  std::vector<std::string> rows;
  const size_t room = static_cast<size_t>(std::max(width, 1));
  size_t start = 0;
  // Using <= lets a text that ends in a newline yield a final empty row.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (line.empty()) rows.emplace_back();
    while (!line.empty()) {
      if (line.size() <= room) {
        rows.emplace_back(line);
        break;
      }
      size_t cut = line.rfind(' ', room);
      // A space at index 0 would give an empty row and no progress, so it counts as no space.
      if (cut == std::string_view::npos || cut == 0) cut = room;
      rows.emplace_back(line.substr(0, cut));
      line.remove_prefix(cut);
      while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    }
    start = end + 1;
  }
  return rows;
}

TuiStaticText::TuiStaticText(int id, int y, int x, int width, std::string text, int rows)
    : TuiWidget(id, y, x, width), text_(std::move(text)), rows_(rows) {}

void TuiStaticText::draw(const TuiCanvas& canvas, bool) const {
  const auto rows = wrapText(text_, width_);
  // Rows beyond rows_ are dropped without any mark.
  for (int i = 0; i < rows_ && i < static_cast<int>(rows.size()); ++i)
    canvas.put(y_ + i, x_, rows[static_cast<size_t>(i)], tui_attr::kNormal, width_);
}

TuiEntryField::TuiEntryField(int id, int y, int x, int width, size_t limit)
    : TuiWidget(id, y, x, width), limit_(limit) {}

void TuiEntryField::setText(std::string_view text) {
  // Text longer than limit_ is cut, and the cursor goes to the end.
  text_ = std::string(text.substr(0, limit_));
  cursor_ = text_.size();
}

bool TuiEntryField::key(const TuiKey& key) {
  if (key.alt) return false;
  const int c = key.code;
  if (c >= 0x20 && c < 0x7f) {
    // A full field swallows printable keys without inserting them, so they never reach the
    // mnemonics.
    if (text_.size() >= limit_) return true;
    text_.insert(cursor_++, 1, static_cast<char>(c));
  } else if (isBackspace(c)) {
    if (cursor_ > 0) text_.erase(--cursor_, 1);
  } else if (c == KEY_DC) {
    if (cursor_ < text_.size()) text_.erase(cursor_, 1);
  } else if (c == KEY_LEFT) {
    if (cursor_ > 0) --cursor_;
  } else if (c == KEY_RIGHT) {
    if (cursor_ < text_.size()) ++cursor_;
  } else if (c == KEY_HOME || c == 1) {
    cursor_ = 0;
  } else if (c == KEY_END || c == 5) {
    cursor_ = text_.size();
  } else if (c == kCtrlU) {
    text_.clear();
    cursor_ = 0;
  } else {
    return false;
  }
  return true;
}

void TuiEntryField::draw(const TuiCanvas& canvas, bool focused) const {
  // With width 10, room is 9, so a cursor at 15 shows the text from index 6 and the cursor sits in
  // column 9, the field's last.
  const size_t room = static_cast<size_t>(std::max(width_, 2)) - 1;
  // Keep the cursor in sight: show the tail when the text is wider.
  const size_t first = cursor_ > room ? cursor_ - room : 0;
  const std::string shown = text_.substr(std::min(first, text_.size()), room + 1);
  const int attr = enabled_ ? tui_attr::kUnderline : tui_attr::kDim;
  // Blanks the whole width first, so a shorter text leaves nothing of the old one.
  canvas.put(y_, x_, std::string(static_cast<size_t>(width_), ' '), attr, width_);
  canvas.put(y_, x_, shown, attr, width_);
  if (focused)
    canvas.term.placeCursor(canvas.top + y_, canvas.left + x_ + static_cast<int>(cursor_ - first));
}

TuiPushButton::TuiPushButton(int id, int y, int x, std::string_view label,
                             std::function<void()> press)
    : TuiWidget(id, y, x, 0), press_(std::move(press)) {
  // The first "~" marks the next character as the mnemonic and is dropped from the label; later
  // "~"s and a trailing one stay as text. E.g. "~Yes" gives the label "Yes" with mnemonic 'Y' at
  // index 0.
  for (size_t i = 0; i < label.size(); ++i) {
    if (label[i] == '~' && i + 1 < label.size() && mnemonic_at_ < 0) {
      mnemonic_at_ = static_cast<int>(label_.size());
      mnemonic_ = static_cast<char>(std::toupper(static_cast<unsigned char>(label[i + 1])));
      continue;
    }
    label_ += label[i];
  }
  width_ = width();
}

bool TuiPushButton::key(const TuiKey& key) {
  if (!key.alt && (key.code == ' ' || key.code == '\r' || key.code == '\n' ||
                   key.code == KEY_ENTER)) {
    press();
    return true;
  }
  return false;
}

void TuiPushButton::draw(const TuiCanvas& canvas, bool focused) const {
  // Focus shows as reverse and the default button as bold; the mnemonic letter is redrawn
  // underlined, 2 columns past "[ ".
  const int base = focused ? tui_attr::kReverse : (default_ ? tui_attr::kBold : tui_attr::kNormal);
  canvas.put(y_, x_, "[ " + label_ + " ]", base);
  if (mnemonic_at_ >= 0)
    canvas.put(y_, x_ + 2 + mnemonic_at_, label_.substr(static_cast<size_t>(mnemonic_at_), 1),
               base | tui_attr::kUnderline);
}

TuiChoiceList::TuiChoiceList(int id, int y, int x, int width, int rows, Kind kind)
    : TuiWidget(id, y, x, width), kind_(kind), rows_(rows) {}

void TuiChoiceList::setItems(std::vector<std::string> items) {
  items_ = std::move(items);
  // New items clear every check mark and scroll back to the top.
  checked_.assign(items_.size(), false);
  cursor_ = top_ = 0;
}

void TuiChoiceList::select(size_t index) {
  if (index < items_.size()) moveTo(index);
}

void TuiChoiceList::moveTo(size_t index) {
  const size_t rows = static_cast<size_t>(rows_);
  // Radio lists report only real moves, so select() of the current index calls no handler.
  const bool changed = index != cursor_;
  cursor_ = index;
  if (cursor_ < top_) top_ = cursor_;
  // Scrolls just enough to keep the cursor visible, e.g. 5 rows, top 0 and cursor 7 set top to 3.
  if (cursor_ >= top_ + rows) top_ = cursor_ + 1 - rows;
  if (changed && kind_ == Kind::Radio && on_select_) on_select_(cursor_);
}

bool TuiChoiceList::key(const TuiKey& key) {
  if (key.alt || items_.empty()) return false;
  const size_t last = items_.size() - 1;
  const size_t page = static_cast<size_t>(rows_);
  switch (key.code) {
    case KEY_UP: moveTo(cursor_ > 0 ? cursor_ - 1 : 0); return true;
    case KEY_DOWN: moveTo(std::min(cursor_ + 1, last)); return true;
    case KEY_HOME: moveTo(0); return true;
    case KEY_END: moveTo(last); return true;
    // Page keys move by the list's height and stop at either end.
    case KEY_PPAGE: moveTo(cursor_ > page ? cursor_ - page : 0); return true;
    case KEY_NPAGE: moveTo(std::min(cursor_ + page, last)); return true;
    case ' ':
      // Space toggles the current item in a check list; in a radio list it is consumed without
      // effect.
      if (kind_ == Kind::Check) checked_[cursor_] = !checked_[cursor_];
      return true;
    default: return false;
  }
}

void TuiChoiceList::draw(const TuiCanvas& canvas, bool focused) const {
  for (int row = 0; row < rows_; ++row) {
    const size_t index = top_ + static_cast<size_t>(row);
    if (index >= items_.size()) break;
    std::string mark;
    if (kind_ == Kind::Radio) mark = index == cursor_ ? "(*) " : "( ) ";
    else mark = checked_[index] ? "[X] " : "[ ] ";
    const int attr = focused && index == cursor_ ? tui_attr::kReverse : tui_attr::kNormal;
    canvas.put(y_ + row, x_, mark + items_[index], attr, width_ - 2);
    // "^" marks items hidden above and "v" items hidden below, both in the list's last column.
    if (row == 0 && top_ > 0) canvas.put(y_ + row, x_ + width_ - 1, "^", tui_attr::kBold);
    if (row == rows_ - 1 && index < items_.size() - 1)
      canvas.put(y_ + row, x_ + width_ - 1, "v", tui_attr::kBold);
    // The cursor is placed inside the brackets of the current row's mark.
    if (focused && index == cursor_)
      canvas.term.placeCursor(canvas.top + y_ + row, canvas.left + x_ + 1);
  }
}

// The text is wrapped once, at construction, to the view's width.
TuiTextView::TuiTextView(int id, int y, int x, int width, int rows, const std::string& text)
    : TuiWidget(id, y, x, width), lines_(wrapText(text, width)), rows_(rows) {}

bool TuiTextView::key(const TuiKey& key) {
  if (key.alt) return false;
  const size_t rows = static_cast<size_t>(rows_);
  // last is the highest top that still fills the view, so a text shorter than the view never
  // scrolls.
  const size_t last = lines_.size() > rows ? lines_.size() - rows : 0;
  switch (key.code) {
    case KEY_UP: top_ = top_ > 0 ? top_ - 1 : 0; return true;
    case KEY_DOWN: top_ = std::min(top_ + 1, last); return true;
    case KEY_PPAGE: top_ = top_ > rows ? top_ - rows : 0; return true;
    case KEY_NPAGE: top_ = std::min(top_ + rows, last); return true;
    case KEY_HOME: top_ = 0; return true;
    case KEY_END: top_ = last; return true;
    default: return false;
  }
}

void TuiTextView::draw(const TuiCanvas& canvas, bool) const {
  for (int row = 0; row < rows_; ++row) {
    const size_t index = top_ + static_cast<size_t>(row);
    if (index >= lines_.size()) break;
    canvas.put(y_ + row, x_, lines_[index], tui_attr::kNormal, width_);
  }
  if (top_ > 0) canvas.put(y_, x_ + width_, "^", tui_attr::kBold);
  if (top_ + static_cast<size_t>(rows_) < lines_.size())
    canvas.put(y_ + rows_ - 1, x_ + width_, "v", tui_attr::kBold);
}

}  // namespace zav::tui
