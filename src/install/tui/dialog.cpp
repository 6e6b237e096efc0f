/*
 * Widgets are kept in insertion order, which is both the drawing order and the Tab order, and
 * focus_ is an index into that list. key() offers each key to the dialog-wide keys first (Alt,
 * Tab, Esc, F1, Enter), then to the focused widget, then to the button mnemonics. draw() centres
 * the frame on the terminal and hands the widgets a canvas anchored at its corner.
 */
#include "install/tui/dialog.h"

#include <curses.h>

#include <algorithm>
#include <cctype>

namespace zav::tui {

TuiDialog::TuiDialog(int window, std::string title, int height, int width)
    : window_(window), title_(std::move(title)), height_(height), width_(width) {
  // The default cancel ends the dialog with 1; a caller may replace onCancel.
  onCancel = [this] { end(1); };
}

TuiWidget* TuiDialog::find(int id) const {
  for (const auto& widget : widgets_) {
    if (widget->id() == id) return widget.get();
  }
  return nullptr;
}

void TuiDialog::setDefault(TuiPushButton& button) {
  if (default_) default_->setDefault(false);
  default_ = &button;
  button.setDefault(true);
}

// The frame is clipped to the terminal and centred, e.g. a 20-wide dialog on 80 columns starts at
// column 30. The title is centred but kept at least one column from the left corner.
void TuiDialog::draw(TuiTerminal& term) const {
  const int height = std::min(height_, term.rows());
  const int width = std::min(width_, term.cols());
  const int top = std::max(0, (term.rows() - height) / 2);
  const int left = std::max(0, (term.cols() - width) / 2);
  for (int row = 0; row < height; ++row) term.fill(top + row, left, width, tui_attr::kNormal);
  term.box(top, left, height, width, tui_attr::kNormal);
  const std::string title = " " + title_ + " ";
  const int title_x = std::max(1, (width - static_cast<int>(title.size())) / 2);
  term.put(top, left + title_x, title, tui_attr::kBold, width - 2);
  const TuiCanvas canvas{term, top, left, width};
  const TuiWidget* with_focus = focused();
  for (const auto& widget : widgets_) {
    if (widget->visible()) widget->draw(canvas, widget.get() == with_focus);
  }
}

// Null when focus_ is out of range or the widget there can no longer take the focus.
TuiWidget* TuiDialog::focused() const {
  if (focus_ < 0 || focus_ >= static_cast<int>(widgets_.size())) return nullptr;
  TuiWidget* widget = widgets_[static_cast<size_t>(focus_)].get();
  return widget->canFocus() ? widget : nullptr;
}

void TuiDialog::focusFirst() {
  focus_ = -1;
  moveFocus(1);
}

void TuiDialog::setFocus(TuiWidget& target) {
  for (size_t i = 0; i < widgets_.size(); ++i) {
    if (widgets_[i].get() == &target && target.canFocus()) focus_ = static_cast<int>(i);
  }
}

void TuiDialog::fixFocus() {
  if (!focused()) moveFocus(1);
}

// Walks the list cyclically for at most one lap. With no focus yet, step 1 starts at index 0 and
// step -1 at the last widget. When no widget can take the focus, focus_ becomes -1.
void TuiDialog::moveFocus(int step) {
  const int count = static_cast<int>(widgets_.size());
  if (count == 0) return;
  int at = focus_ < 0 ? (step > 0 ? -1 : 0) : focus_;
  for (int tries = 0; tries < count; ++tries) {
    at = ((at + step) % count + count) % count;
    if (widgets_[static_cast<size_t>(at)]->canFocus()) {
      focus_ = at;
      return;
    }
  }
  focus_ = -1;
}

// Only alphanumeric codes 1-255 count. The letter is compared upper-cased, so 'y' and 'Y' both
// press a button marked "~Y", and the first matching focusable button wins.
bool TuiDialog::pressMnemonic(int code) {
  if (code <= 0 || code > 255 || !std::isalnum(code)) return false;
  const char letter = static_cast<char>(std::toupper(code));
  for (const auto& widget : widgets_) {
    auto* button = dynamic_cast<TuiPushButton*>(widget.get());
    if (button && button->canFocus() && button->mnemonic() == letter) {
      button->press();
      return true;
    }
  }
  return false;
}

void TuiDialog::key(const TuiKey& key) {
  TuiWidget* with_focus = focused();
  if (key.alt) {
    pressMnemonic(key.code);
    return;
  }
  switch (key.code) {
    case '\t': moveFocus(1); return;
    case KEY_BTAB: moveFocus(-1); return;
    case 27:
      if (onCancel) onCancel();
      return;
    case KEY_F(1):
      if (onHelp) onHelp(with_focus ? with_focus->id() : 0);
      return;
    default: break;
  }
  const bool enter = key.code == '\r' || key.code == '\n' || key.code == KEY_ENTER;
  // Enter on anything but a push button presses the default button; on a button it falls through,
  // so the button presses itself.
  if (enter && !dynamic_cast<TuiPushButton*>(with_focus)) {
    if (default_ && default_->canFocus()) default_->press();
    return;
  }
  if (with_focus && with_focus->key(key)) return;
  // A key the focused widget did not consume becomes a mnemonic unless that widget takes text, so
  // letters typed into an entry field never press buttons.
  if (!(with_focus && with_focus->takesText())) pressMnemonic(key.code);
}

}  // namespace zav::tui
