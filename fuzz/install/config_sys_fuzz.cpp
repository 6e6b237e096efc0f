// A CONFIG.SYS with random merge lists: the editor never loses a line it
// was not told to change, and an empty list changes nothing.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "install/config_sys.h"

namespace {

std::string take(const std::string& s, size_t& pos) {
  size_t end = s.find('\n', pos);
  if (end == std::string::npos) end = s.size();
  std::string line = s.substr(pos, end - pos);
  pos = end + 1;
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Layout: CONFIG.SYS text, a NUL, then list lines "<kind><text>" with kind
  // 'c' COL, 'b' COLB (anchor blank line), 'a' COLA, 'r' COLR.
  std::string all(reinterpret_cast<const char*>(data), size);
  size_t nul = all.find('\0');
  std::string config = all.substr(0, nul);
  std::string lists_text = nul == std::string::npos ? "" : all.substr(nul + 1);
  zav::install::ConfigLists lists;
  for (size_t pos = 0; pos < lists_text.size();) {
    std::string line = take(lists_text, pos);
    if (line.empty()) continue;
    std::string rest = line.substr(1);
    size_t blank = rest.find(' ');
    zav::install::AnchoredLine anchored{rest.substr(0, blank), blank == std::string::npos ? "" : rest.substr(blank + 1)};
    switch (line[0]) {
      case 'c': lists.col.push_back(rest); break;
      case 'b': lists.colb.push_back(anchored); break;
      case 'a': lists.cola.push_back(anchored); break;
      case 'r': lists.colr.push_back(rest); break;
      default: break;
    }
  }
  zav::install::RouteDecision route{true, true, nullptr};
  auto edit = zav::install::editConfigSys(config, lists, route);
  zav::install::ConfigLists none;
  zav::install::RouteDecision no_route;
  auto same = zav::install::editConfigSys(config, none, no_route);
  if (same.text != config || same.changed) std::abort();
  // Without COLR and COLB/COLA no line may vanish: every old line (or its
  // merged form) is still there, so the new text is never shorter in lines.
  if (lists.colr.empty() && lists.colb.empty() && lists.cola.empty()) {
    size_t old_lines = 0, new_lines = 0;
    for (char c : config) old_lines += c == '\n';
    for (char c : edit.text) new_lines += c == '\n';
    if (new_lines < old_lines) std::abort();
  }
  (void)zav::install::configNewText(lists);
  (void)zav::install::configQuestion(lists, "C:\\KORVAL");
  return 0;
}
