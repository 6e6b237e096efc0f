/*
 * Maps a window and control to a help panel number through a fixed table, and reads a help file
 * into panels keyed by number. HelpFile::load reads the file and hands its text to parse, whose
 * map panel() then looks up.
 */
#include "install/window_help.h"

#include <sstream>

#include "platform/read_file.h"

namespace zav::install {
namespace {

struct HelpEntry {
  int subtable;
  int control;
  int panel;
};

constexpr int kExtendedHelp = 10;

constexpr HelpEntry kHelpTable[] = {
    {500, 108, 20}, {500, 109, 25}, {500, 110, 30}, {500, 111, 35}, {500, 112, 40},
    {500, 113, 45}, {500, 114, 50}, {500, 115, 55}, {500, 105, 80}, {500, 106, 90},
    {500, 103, 60}, {500, 101, 70}, {600, 106, 90}, {700, 103, 60}, {700, 101, 70},
    {700, 105, 80}, {700, 106, 90},
};

// Windows 200 and 300 share one subtable; any other window gives 0, which helpPanel returns at
// once.
int subtableOf(int window) {
  switch (window) {
    case 100: return 500;
    case 200:
    case 300: return 600;
    case 400: return 700;
    default: return 0;
  }
}

}  // namespace

int helpPanel(int window, int control) {
  const int subtable = subtableOf(window);
  if (subtable == 0) return 0;
  for (const auto& entry : kHelpTable) {
    if (entry.subtable == subtable && entry.control == control) return entry.panel;
  }
  // Example: window 200, control 106 finds {600, 106, 90} and gives 90; control 108 there matches
  // nothing and gives 10.
  return kExtendedHelp;
}

std::optional<HelpFile> HelpFile::load(const std::string& path) {
  // A help file is tens of kilobytes; the limit only keeps a device out.
  auto text = platform::readFile(path, 16u << 20);
  if (!text.ok()) return std::nullopt;
  return parse(*text);
}

HelpFile HelpFile::parse(const std::string& text) {
  HelpFile file;
  std::istringstream in(text);
  std::string line;
  std::string* panel = nullptr;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind(":panel ", 0) == 0) {
      std::istringstream head(line.substr(7));
      int number = 0;
      panel = nullptr;
      // A header without a number leaves panel null, so lines up to the next header are dropped,
      // as are lines before the first header.
      if (!(head >> number)) continue;
      std::string heading;
      std::getline(head >> std::ws, heading);
      // A repeated number restarts that panel's text.
      panel = &file.panels_[number];
      *panel = heading.empty() ? std::string() : heading + "\n\n";
      continue;
    }
    if (panel) *panel += line + "\n";
  }
  for (auto& [number, body] : file.panels_) {
    while (!body.empty() && body.back() == '\n') body.pop_back();
  }
  return file;
}

std::optional<std::string> HelpFile::panel(int number) const {
  auto it = panels_.find(number);
  if (it == panels_.end()) return std::nullopt;
  return it->second;
}

}  // namespace zav::install
