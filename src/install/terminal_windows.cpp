/*
 * Builds the installer's terminal dialogs on the Tui toolkit: message boxes, the help window, the
 * directories and selection dialogs, the progress window with its diskette prompt, and the wait
 * window. Each run function lays out a TuiDialog, adds controls under the identifiers below,
 * places buttons with addButtons and runs the dialog modally on the caller's TuiLoop, returning
 * the value the dialog was ended with. ProgressWindow and WaitWindow keep their dialog in an Impl,
 * so loop callbacks can update or end it while run() is blocked in runModal. The diskette prompt
 * is opened on the loop without a modal run, and its answer goes back through a callback. Help is
 * attached by wireHelp, which maps a window and control to a panel of the HelpFile.
 */
#include "install/terminal_windows.h"

#include <algorithm>

#include "install/strings.h"

namespace zav::install {
namespace {

// Control identifiers of the dialog templates.
enum Control {
  // These are the dialogs' control identifiers; help is looked up by window and control together.
  // kPromptText reuses 104, but it appears only in the diskette prompt window.
  kToField = 101, kToLabel = 102, kFromField = 103, kFromLabel = 104, kOkButton = 105,
  kCancelButton = 106, kHelpButton = 107, kFirstRadio = 108, kFirstCheck = 116,
  kPackagesLabel = 121, kOptionsLabel = 122, kLoadingText = 201, kWaitText = 202,
  kStatusLine = 301, kPercentLine = 302, kPromptText = 104,
};
// Window identifiers, given to each TuiDialog and passed to helpPanel through dialog.window().
enum Window { kSelection = 100, kWait = 200, kProgress = 300, kDirectories = 400,
              kDiskPrompt = 800 };

// The most characters an entry field takes.
constexpr size_t kFieldLimit = 240;
// The rows each choice list shows at once; longer lists scroll.
constexpr int kVisibleChoices = 5;
const char* const kTitle = "Vastel Korvalent Install";

// Copies the table text; an unknown identifier yields an empty string.
std::string text(int id) { return std::string(installString(id)); }

// Lays push buttons out side by side, centred on `row` of a dialog `width`
// wide; returns them in order.
std::vector<TuiPushButton*> addButtons(
    TuiDialog& dialog, int row, int width,
    const std::vector<std::tuple<int, std::string, std::function<void()>>>& wanted) {
  // The estimate counts each button as its label (with its "~") plus 3 columns, plus a 3-column
  // gap. The +3 below removes the gap after the last button. With "~OK" and "~Cancel" on a width
  // of 34, total is 9 + 13 = 22, so x = (34 - 22 + 3) / 2 = 7.
  int total = 0;
  for (const auto& want : wanted) total += static_cast<int>(std::get<1>(want).size()) + 3 + 3;
  int x = std::max(2, (width - total + 3) / 2);
  std::vector<TuiPushButton*> buttons;
  for (const auto& [id, label, press] : wanted) {
    // Placement advances by each button's real width, not by the estimate.
    auto& button = dialog.add<TuiPushButton>(id, row, x, label, press);
    x += button.width() + 3;
    buttons.push_back(&button);
  }
  return buttons;
}

// F1 and the Help button of a window: the panel for `control`.
void wireHelp(TuiLoop& loop, TuiDialog& dialog, const HelpFile* help,
              std::function<int(int)> controlOf = {}) {
  // Without a help file onHelp stays empty, so pressHelp does nothing.
  if (!help) return;
  // controlOf can redirect a control to another panel. A zero panel from helpPanel shows nothing.
  dialog.onHelp = [&loop, &dialog, help, controlOf](int control) {
    if (controlOf) control = controlOf(control);
    if (const int panel = helpPanel(dialog.window(), control)) runHelp(loop, *help, panel);
  };
}

// The Help button: help for the focused control (with Alt+H the focus
// stays where it was; on the button itself it is the window's own help).
void pressHelp(TuiDialog& dialog) {
  // With nothing focused, control 0 asks for the window's own panel.
  if (dialog.onHelp) dialog.onHelp(dialog.focused() ? dialog.focused()->id() : 0);
}

}  // namespace

Answer runMessageBox(TuiLoop& loop, const std::string& message, const std::string& title,
                        Buttons buttons, Icon icon) {
  // The text wraps to between 20 and 66 columns. An 80-column terminal gives min(66, 66) = 66, and
  // a 30-column one gives max(20, 16) = 20.
  const int room = std::max(20, std::min(66, loop.terminal().cols() - 14));
  const auto rows = wrapText(message, room);
  int widest = static_cast<int>(title.size()) + 2;
  for (const auto& row : rows) widest = std::max(widest, static_cast<int>(row.size()));
  // The box is at least 34 wide and 10 wider than the widest wrapped row or the title plus 2.
  const int width = std::max(widest + 10, 34);
  // A text taller than the screen scrolls (arrow keys) above buttons that stay in sight.
  const int fit = std::max(1, loop.terminal().rows() - 6);
  const int shown = std::min(static_cast<int>(rows.size()), fit);
  // The 5 extra rows hold the border, the gaps and the button row at height - 2.
  const int height = shown + 5;
  TuiDialog box(0, title, height, width);
  static const char* const kIcons[] = {"(i)", "(!)", "(X)", "(?)"};
  box.add<TuiStaticText>(0, 2, 2, 4, kIcons[static_cast<int>(icon)]);
  TuiTextView* scroller = nullptr;
  // Only text that does not fit gets a scrolling view; otherwise static text shows every row.
  if (shown < static_cast<int>(rows.size()))
    scroller = &box.add<TuiTextView>(0, 2, 7, width - 9, shown, message);
  else
    box.add<TuiStaticText>(0, 2, 7, width - 9, message, shown);
  Answer answer = Answer::kOk;
  // Each closure records its answer in `answer` and ends the box. It holds references to locals,
  // which is fine because the box runs modally before this function returns.
  auto answerWith = [&](Answer a) { return [&box, &answer, a] { answer = a; box.end(0); }; };
  std::vector<std::tuple<int, std::string, std::function<void()>>> wanted;
  switch (buttons) {
    case Buttons::kOk:
      wanted = {{1, "~OK", answerWith(Answer::kOk)}};
      break;
    case Buttons::kOkCancel:
      wanted = {{1, "~OK", answerWith(Answer::kOk)}, {2, "~Cancel", answerWith(Answer::kCancel)}};
      break;
    case Buttons::kYesNo:
      wanted = {{1, "~Yes", answerWith(Answer::kYes)}, {2, "~No", answerWith(Answer::kNo)}};
      break;
  }
  auto added = addButtons(box, height - 2, width, wanted);
  box.setDefault(*added.front());
  if (scroller) box.setFocus(*scroller);  // Enter still presses the default button
  else box.setFocus(*added.front());
  // Esc takes the answer that changes nothing.
  const Answer on_escape = buttons == Buttons::kOk      ? Answer::kOk
                              : buttons == Buttons::kYesNo ? Answer::kNo
                                                             : Answer::kCancel;
  // Esc maps to OK for a single button, No for Yes/No, and Cancel for OK/Cancel.
  box.onCancel = answerWith(on_escape);
  loop.runModal(box);
  return answer;
}

void runHelp(TuiLoop& loop, const HelpFile& help, int panel) {
  // A panel the help file lacks shows a short notice instead of an empty window.
  const std::string body =
      help.panel(panel).value_or("No help is available for panel " + std::to_string(panel) + ".");
  // The help window is 30 to 72 columns wide and shows 3 to 14 text rows.
  const int width = std::max(30, std::min(72, loop.terminal().cols() - 2));
  const int rows = std::max(3, std::min(14, loop.terminal().rows() - 6));
  TuiDialog window(0, text(str::kHelpTitle), rows + 4, width);
  window.add<TuiTextView>(0, 1, 2, width - 5, rows, body);
  auto& ok = window.add<TuiPushButton>(1, rows + 2, (width - 6) / 2, "~OK", [&] { window.end(0); });
  window.setDefault(ok);
  window.focusFirst();
  loop.runModal(window);
}

// `from` and `to` are in/out: they change only when OK is accepted, which ends the dialog with 0.
// Cancel ends it with 1.
int runDirectoriesDialog(TuiLoop& loop, std::string& from, std::string& to,
                         const DirectoryAccess& access, const HelpFile* help) {
  constexpr int kWidth = 72, kHeight = 9, kFieldX = 29;
  TuiDialog dialog(kDirectories, kTitle, kHeight, kWidth);
  dialog.add<TuiStaticText>(kFromLabel, 2, 2, 26, "Directory to Install from:");
  auto& from_field = dialog.add<TuiEntryField>(kFromField, 2, kFieldX, kWidth - kFieldX - 3,
                                               kFieldLimit);
  dialog.add<TuiStaticText>(kToLabel, 4, 2, 26, "Directory to Install to:");
  auto& to_field = dialog.add<TuiEntryField>(kToField, 4, kFieldX, kWidth - kFieldX - 3,
                                             kFieldLimit);
  from_field.setText(from);
  to_field.setText(to);

  // pressDirectoriesOk keeps the accepted values and the previous ones here, so a rejected field
  // can be set back.
  DirectoriesState state{from, to, {}, {}};
  // The first box warns with a title given by string identifier. The second asks before a missing
  // To directory is created and is true only on OK.
  const DirectoriesBoxes boxes{
      [&](const std::string& message, int title) {
        runMessageBox(loop, message, text(title), Buttons::kOk, Icon::kWarning);
      },
      [&](const std::string& dir) {
        return runMessageBox(loop, formatText(installString(str::kToWillCreate), {dir}), text(str::kToMissingTitle), Buttons::kOkCancel,
                             Icon::kQuestion) == Answer::kOk;
      }};
  auto accept = [&] {
    // Field contents are judged only when OK is pressed. A restored field also takes the focus, so
    // the user edits it next; kStays leaves everything as typed.
    switch (pressDirectoriesOk(from_field.text(), to_field.text(), state, access, boxes)) {
      case OkOutcome::kAccepted:
        from = state.from;
        to = state.to;
        dialog.end(0);
        return;
      case OkOutcome::kToRestored:
        to_field.setText(state.previous_to);
        dialog.setFocus(to_field);
        return;
      case OkOutcome::kFromRestored:
        from_field.setText(state.previous_from);
        dialog.setFocus(from_field);
        return;
      case OkOutcome::kStays:
        return;
    }
  };
  auto buttons = addButtons(dialog, 6, kWidth,
                            {{kOkButton, "~Ok", accept},
                             {kCancelButton, "~Cancel", [&] { dialog.end(1); }},
                             {kHelpButton, "~Help", [&] { pressHelp(dialog); }}});
  dialog.setDefault(*buttons[0]);
  wireHelp(loop, dialog, help);
  dialog.focusFirst();
  return loop.runModal(dialog);
}

int runSelectionDialog(TuiLoop& loop, SelectionDialog& d, const HelpFile* help) {
  const auto& components = d.components;
  constexpr int kWidth = 76, kHeight = 20, kFieldX = 29;
  TuiDialog dialog(kSelection, kTitle, kHeight, kWidth);
  dialog.add<TuiStaticText>(kFromLabel, 1, 2, 26, "Directory to Install from:");
  auto& from_field =
      dialog.add<TuiEntryField>(kFromField, 1, kFieldX, kWidth - kFieldX - 3, kFieldLimit);
  dialog.add<TuiStaticText>(kToLabel, 2, 2, 26, "Directory to Install to:");
  auto& to_field =
      dialog.add<TuiEntryField>(kToField, 2, kFieldX, kWidth - kFieldX - 3, kFieldLimit);
  from_field.setText(d.source);
  to_field.setText(d.install_to);
  // The directories are shown for reference only; this dialog cannot change them.
  from_field.setEnabled(false);
  to_field.setEnabled(false);
  dialog.add<TuiStaticText>(kPackagesLabel, 4, 2, 20, "Packages:");
  auto& packages = dialog.add<TuiChoiceList>(kFirstRadio, 5, 4, kWidth - 8, kVisibleChoices,
                                             TuiChoiceList::Kind::Radio);
  auto& options_label = dialog.add<TuiStaticText>(kOptionsLabel, 11, 2, 20, "Options:");
  auto& options = dialog.add<TuiChoiceList>(kFirstCheck, 12, 4, kWidth - 8, kVisibleChoices,
                                            TuiChoiceList::Kind::Check);
  std::vector<std::string> descriptions;
  for (const auto& entry : components) descriptions.push_back(entry.component.description);
  packages.setItems(descriptions);

  // Choosing another package rebuilds its options list, so earlier checks are lost. An index past
  // the end, as with no components, hides the options label and list.
  auto showOptions = [&](size_t index) {
    std::vector<std::string> names;
    if (index < components.size()) {
      for (const auto& option : components[index].options)
        names.push_back(option.description);
    }
    options.setItems(names);  // every box unchecked
    options_label.setVisible(!names.empty());
    options.setVisible(!names.empty());
  };
  packages.onSelect(showOptions);
  // Fills the options for the first package before the dialog first draws.
  showOptions(0);

  auto install = [&] {
    // With no packages, Install does nothing and only Cancel ends the dialog.
    if (components.empty()) return;
    // Records positions in the lists, not names: the selected package and the index of each
    // checked option.
    d.selected_component = packages.selected();
    d.selected_options.clear();
    for (size_t i = 0; i < options.size(); ++i) {
      if (options.checked(i)) d.selected_options.push_back(i);
    }
    dialog.end(0);
  };
  auto buttons = addButtons(dialog, kHeight - 2, kWidth,
                            {{kOkButton, "~Install", install},
                             {kCancelButton, "~Cancel", [&] { dialog.end(1); }},
                             {kHelpButton, "~Help", [&] { pressHelp(dialog); }}});
  dialog.setDefault(*buttons[0]);
  // All radio buttons share kFirstRadio, so the help panel is chosen by the row in sight: row 2
  // gives panel 110. With 5 rows the panels run from 108 to 112.
  wireHelp(loop, dialog, help, [&packages](int control) {
    // Each radio button has its own panel: the row in sight tells which.
    return control == kFirstRadio ? kFirstRadio + static_cast<int>(packages.visibleRow())
                                  : control;
  });
  dialog.focusFirst();
  return loop.runModal(dialog);
}

struct ProgressWindow::Impl {
  Impl(TuiLoop& loop_in, const HelpFile* help)
      : loop(loop_in), dialog(kProgress, std::string(kTitle) + " - Installing...", 9, 72) {
    status = &dialog.add<TuiStaticText>(kStatusLine, 2, 3, 66, "Setting up for Install...", 2);
    percent = &dialog.add<TuiStaticText>(kPercentLine, 4, 3, 66, "0% Done");
    auto& button = dialog.add<TuiPushButton>(kCancelButton, 6, 30, "~Cancel", [this] { cancel(); });
    dialog.setDefault(button);
    dialog.onCancel = [this] { cancel(); };
    wireHelp(loop, dialog, help);
  }
  // The result is set first so end() passes kCancelled out. on_cancel runs before the dialog ends;
  // the terminal front end uses it to close an open diskette prompt.
  void cancel() {
    result = kCancelled;
    if (on_cancel) on_cancel();
    dialog.end(result);
  }
  TuiLoop& loop;
  TuiDialog dialog;
  TuiStaticText* status = nullptr;
  TuiStaticText* percent = nullptr;
  int result = 0;
  std::function<void()> on_cancel;
  // The open diskette prompt, or the last one, kept alive because the loop shows it by reference.
  std::unique_ptr<TuiDialog> prompt;
  std::function<void(bool, std::string)> finish_prompt;
};

ProgressWindow::ProgressWindow(TuiLoop& loop, const HelpFile* help)
    : impl_(std::make_unique<Impl>(loop, help)) {}
ProgressWindow::~ProgressWindow() {
  // Takes any prompt off the loop before the Impl, and the prompt with it, are destroyed.
  if (impl_->prompt) impl_->loop.close(*impl_->prompt);
}

int ProgressWindow::run() {
  // onCancel is copied here, so it must be set before run(); later changes are not seen.
  impl_->on_cancel = onCancel;
  impl_->dialog.focusFirst();
  return impl_->loop.runModal(impl_->dialog);
}

void ProgressWindow::setStatus(const std::string& line) {
  // Invalidating makes the loop redraw the new status on its next pass.
  impl_->status->setText(line);
  impl_->loop.invalidate();
}

void ProgressWindow::setPercent(const std::string& line) {
  impl_->percent->setText(line);
  impl_->loop.invalidate();
}

// Ends with the stored result: 0 unless cancel or diskFull set it first.
void ProgressWindow::close() { impl_->dialog.end(impl_->result); }

bool ProgressWindow::promptOpen() const { return impl_->prompt && !impl_->prompt->ended(); }

void ProgressWindow::cancelPrompt() {
  if (promptOpen()) impl_->finish_prompt(true, {});
}

void ProgressWindow::diskFull() {
  // The message box runs modally on top of the progress window before that window ends with
  // kDiskFull.
  runMessageBox(impl_->loop, text(str::kDiskFull), text(str::kDiskFullTitle), Buttons::kOk, Icon::kError);
  impl_->result = kDiskFull;
  impl_->dialog.end(kDiskFull);
}

void ProgressWindow::needDisk(const std::string& prompt_text, const std::string& source,
                              std::function<void(bool, const std::string&)> answer) {
  Impl& impl = *impl_;
  // Takes an earlier prompt off the loop; the reassignment below then destroys it.
  if (impl.prompt) impl.loop.close(*impl.prompt);
  constexpr int kWidth = 60, kHeight = 10;
  impl.prompt = std::make_unique<TuiDialog>(kDiskPrompt, kTitle, kHeight, kWidth);
  TuiDialog& prompt = *impl.prompt;
  prompt.add<TuiStaticText>(kPromptText, 2, 3, kWidth - 6, prompt_text, 3);
  auto& field = prompt.add<TuiEntryField>(kFromField, 5, 3, kWidth - 6, kFieldLimit);
  // An empty current source is offered as "A:\".
  field.setText(source.empty() ? "A:\\" : source);
  // Closing hands the answer back once, then takes the prompt away; the
  // prompt object itself goes when the next one opens or the window ends.
  impl.finish_prompt = [&impl, &prompt, answer](bool cancelled, std::string dir) {
    // Guards against a second answer: OK, Cancel, Esc and cancelPrompt all end here, and only the
    // first one is passed on.
    if (prompt.ended()) return;
    prompt.end(cancelled ? 1 : 0);
    impl.loop.close(prompt);
    answer(cancelled, dir);
  };
  auto finish = impl.finish_prompt;
  auto ok = [&field, finish] {
    // A cleared field means "A:\", and a trailing backslash is always added, so "B:" becomes
    // "B:\".
    std::string dir = field.text().empty() ? "A:\\" : field.text();
    if (dir.back() != '\\') dir += '\\';
    finish(false, dir);
  };
  auto buttons = addButtons(prompt, 7, kWidth,
                            {{kOkButton, "~OK", ok},
                             {kCancelButton, "~Cancel", [finish] { finish(true, {}); }}});
  prompt.setDefault(*buttons[0]);
  prompt.onCancel = [finish] { finish(true, {}); };
  prompt.focusFirst();
  // Opened without a modal run, so the progress window's loop keeps delivering messages while the
  // prompt waits.
  impl.loop.open(prompt);
}

struct WaitWindow::Impl {
  explicit Impl(TuiLoop& loop_in) : loop(loop_in), dialog(kWait, kTitle, 8, 40) {
    // The loading text and the button are created but hidden.
    dialog.add<TuiStaticText>(kLoadingText, 2, 3, 34, "Loading Data Files").setVisible(false);
    dialog.add<TuiStaticText>(kWaitText, 3, 3, 34, "Please Wait...");
    dialog.add<TuiPushButton>(kHelpButton, 5, 14, "~Cancel", [] {}).setVisible(false);
    // An empty handler keeps Esc from ending the window.
    dialog.onCancel = [] {};  // the commands run to their end
  }
  TuiLoop& loop;
  TuiDialog dialog;
  bool shown = false;
};

WaitWindow::WaitWindow(TuiLoop& loop) : impl_(std::make_unique<Impl>(loop)) {}
// Closing in the destructor ends the dialog and takes it off the loop if open() had shown it.
WaitWindow::~WaitWindow() { close(); }

int WaitWindow::run() { return impl_->loop.runModal(impl_->dialog); }

void WaitWindow::open() {
  impl_->shown = true;
  impl_->loop.open(impl_->dialog);
}

void WaitWindow::close() {
  impl_->dialog.end(0);
  // Only a dialog shown by open() is taken off the loop. shown is then cleared, so a second close
  // only ends the dialog again.
  if (impl_->shown) impl_->loop.close(impl_->dialog);
  impl_->shown = false;
}

}  // namespace zav::install
