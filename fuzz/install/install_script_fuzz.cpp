// Any script text: the reader logs and skips what it cannot use, never
// more than the limits allow, and every kept line stays within them.
// ("%DMI" holds its own name and never settles.)
#include <cstdint>
#include <cstdlib>
#include <string>

#include "install/install_script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  zav::install::LogFn log = [](const std::string&) {};
  auto script = zav::install::InstallScript::parse(text, log);
  if (script.components().size() > 16) std::abort();
  std::vector<std::string> selected;
  for (const auto& c : script.components()) {
    if (c.options.size() > 16) std::abort();
    selected.push_back(c.component.keyword);
    for (const auto& o : c.options) selected.push_back(o.keyword);
  }
  zav::install::TestLibrary none;
  zav::install::ScriptVariables vars{'C', "C:\\KORVAL", "A:\\", "%DMI%BD"};
  auto a = script.readActions(selected, vars, none, log);
  if (a.labels.size() > 16) std::abort();
  for (const auto& c : a.col) {
    if (c.size() > zav::install::kCommandLimit) std::abort();
  }
  // Variables may carry a line past 511 characters; never past the bound.
  for (const auto& d : a.directories) {
    if (d.size() > zav::install::kMaxExpandedLine) std::abort();
  }
  return 0;
}
