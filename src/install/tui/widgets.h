// The controls of a window, drawn with TuiTerminal: static
// texts, entry fields, push buttons with a mnemonic, and choice lists (radio
// buttons or check boxes that scroll past their visible rows). A TuiDialog
// owns its controls; positions are relative to the dialog's top-left corner.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "install/tui/terminal.h"

namespace zav::tui {

// Where a control draws: the terminal and the dialog's corner and width.
struct TuiCanvas {
  TuiTerminal& term;
  int top;
  int left;
  int width;
  // Writes inside the dialog's frame, cut at its right border.
  void put(int y, int x, std::string_view text, int attr = 0, int limit = 1 << 20) const;
};

class TuiWidget {
 public:
  TuiWidget(int id, int y, int x, int width) : id_(id), y_(y), x_(x), width_(width) {}
  virtual ~TuiWidget() = default;

  virtual void draw(const TuiCanvas& canvas, bool focused) const = 0;
  virtual bool focusable() const { return false; }
  // True when the key was used.
  virtual bool key(const TuiKey&) { return false; }
  // Letters typed into this control are text, not mnemonics.
  virtual bool takesText() const { return false; }

  int id() const { return id_; }
  bool visible() const { return visible_; }
  void setVisible(bool visible) { visible_ = visible; }
  bool enabled() const { return enabled_; }
  void setEnabled(bool enabled) { enabled_ = enabled; }
  bool canFocus() const { return visible_ && enabled_ && focusable(); }

 protected:
  int id_;
  int y_, x_, width_;
  bool visible_ = true;
  bool enabled_ = true;
};

// Text, word-wrapped over as many rows as it needs (up to `rows`).
class TuiStaticText : public TuiWidget {
 public:
  TuiStaticText(int id, int y, int x, int width, std::string text, int rows = 1);
  void draw(const TuiCanvas& canvas, bool focused) const override;
  void setText(std::string text) { text_ = std::move(text); }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  int rows_;
};

// A one-line entry field holding at most `limit` characters.
class TuiEntryField : public TuiWidget {
 public:
  TuiEntryField(int id, int y, int x, int width, size_t limit);
  void draw(const TuiCanvas& canvas, bool focused) const override;
  bool focusable() const override { return true; }
  bool key(const TuiKey& key) override;
  bool takesText() const override { return true; }

  const std::string& text() const { return text_; }
  void setText(std::string_view text);  // cut at the limit; cursor at the end

 private:
  std::string text_;
  size_t limit_;
  size_t cursor_ = 0;
};

// A push button "[ Label ]"; "~" in the label marks the mnemonic letter.
class TuiPushButton : public TuiWidget {
 public:
  TuiPushButton(int id, int y, int x, std::string_view label, std::function<void()> press);
  void draw(const TuiCanvas& canvas, bool focused) const override;
  bool focusable() const override { return true; }
  bool key(const TuiKey& key) override;
  char mnemonic() const { return mnemonic_; }  // upper case, 0 when none
  void press() { if (press_) press_(); }
  void setDefault(bool on) { default_ = on; }
  int width() const { return static_cast<int>(label_.size()) + 4; }

 private:
  std::string label_;
  int mnemonic_at_ = -1;
  char mnemonic_ = 0;
  std::function<void()> press_;
  bool default_ = false;
};

// Radio buttons (exactly one selected, selection follows the cursor) or
// check boxes (Space toggles), `rows` of them visible; longer lists scroll
// and show "^"/"v" where entries are out of sight.
class TuiChoiceList : public TuiWidget {
 public:
  enum class Kind { Radio, Check };
  TuiChoiceList(int id, int y, int x, int width, int rows, Kind kind);
  void draw(const TuiCanvas& canvas, bool focused) const override;
  bool focusable() const override { return !items_.empty(); }
  bool key(const TuiKey& key) override;

  void setItems(std::vector<std::string> items);  // none checked, first selected
  size_t size() const { return items_.size(); }
  size_t selected() const { return cursor_; }  // the radio choice / cursor row
  size_t visibleRow() const { return cursor_ - top_; }
  void select(size_t index);
  bool checked(size_t index) const { return checked_.at(index); }
  void setChecked(size_t index, bool on) { checked_.at(index) = on; }
  // Called after the radio selection changed.
  void onSelect(std::function<void(size_t)> callback) { on_select_ = std::move(callback); }

 private:
  void moveTo(size_t index);
  Kind kind_;
  int rows_;
  std::vector<std::string> items_;
  std::vector<bool> checked_;
  size_t cursor_ = 0;
  size_t top_ = 0;
  std::function<void(size_t)> on_select_;
};

// A read-only text of many rows, `rows` visible, scrolled with the arrow
// and page keys (help panels).
class TuiTextView : public TuiWidget {
 public:
  TuiTextView(int id, int y, int x, int width, int rows, const std::string& text);
  void draw(const TuiCanvas& canvas, bool focused) const override;
  bool focusable() const override { return true; }
  bool key(const TuiKey& key) override;

 private:
  std::vector<std::string> lines_;
  int rows_;
  size_t top_ = 0;
};

// Splits `text` into rows of at most `width` columns at blanks ("\n" breaks
// a row); a word longer than a row is cut.
std::vector<std::string> wrapText(std::string_view text, int width);

}  // namespace zav::tui
