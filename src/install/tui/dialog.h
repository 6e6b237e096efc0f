// TuiDialog: one framed window with its title and its
// controls (owned), the focus order (the order controls were added), the
// default button, and the keys every window shares: Tab and Shift-Tab move
// the focus, Enter presses the focused or the default button, Esc cancels,
// a button's mnemonic letter presses it (with Alt always, alone when the
// focused control does not take text), F1 asks for help.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "install/tui/widgets.h"

namespace zav::tui {

class TuiDialog {
 public:
  // `window` is the window's identifier (it selects the help subtable);
  // `height` and `width` count the frame.
  TuiDialog(int window, std::string title, int height, int width);

  template <class W, class... Args>
  W& add(Args&&... args) {
    auto widget = std::make_unique<W>(std::forward<Args>(args)...);
    W& ref = *widget;
    widgets_.push_back(std::move(widget));
    return ref;
  }
  // The control with identifier `id`, nullptr when none (first of several).
  TuiWidget* find(int id) const;
  void setDefault(TuiPushButton& button);

  void draw(TuiTerminal& term) const;
  void key(const TuiKey& key);

  void focusFirst();
  void setFocus(TuiWidget& widget);
  TuiWidget* focused() const;
  // Moves the focus on when the focused control can no longer take it.
  void fixFocus();

  void end(int result) { result_ = result; ended_ = true; }
  bool ended() const { return ended_; }
  int result() const { return result_; }
  int window() const { return window_; }
  const std::string& title() const { return title_; }

  // Esc (and closing the window): by default ends with result 1.
  std::function<void()> onCancel;
  // F1: called with the identifier of the focused control (0 when none).
  std::function<void(int control)> onHelp;

 private:
  void moveFocus(int step);
  bool pressMnemonic(int code);
  int window_;
  std::string title_;
  int height_, width_;
  std::vector<std::unique_ptr<TuiWidget>> widgets_;
  int focus_ = -1;
  TuiPushButton* default_ = nullptr;
  bool ended_ = false;
  int result_ = 0;
};

}  // namespace zav::tui
