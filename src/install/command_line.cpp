// Reading the installer's switches from one argument text.
#include "install/command_line.h"

#include <cctype>

namespace zav::install {
namespace {

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Reads one switch body (after "/") at `pos`: the name up to and including
// ":", then the value (quotes removed) up to a blank or "/" outside quotes.
void readSwitch(const std::string& text, size_t& pos, std::string& name, std::string& value) {
  size_t colon = pos;
  while (colon < text.size() && text[colon] != ':' && text[colon] != ' ' && text[colon] != '/')
    ++colon;
  if (colon < text.size() && text[colon] == ':') ++colon;
  name = upper(text.substr(pos, colon - pos));
  pos = colon;
  value.clear();
  bool quoted = false;
  for (; pos < text.size(); ++pos) {
    char c = text[pos];
    if (c == '"') {
      quoted = !quoted;
      continue;
    }
    if (!quoted && (c == ' ' || c == '/')) break;
    value += c;
  }
}

}  // namespace

InstallOptions parseCommandLine(const std::vector<std::string>& args) {
  InstallOptions o;
  for (const std::string& a : args) {
    if (a == "--help" || a == "-h" || a == "/?") o.help = true;
    if (!o.arguments.empty()) o.arguments += ' ';
    o.arguments += a;
  }
  const std::string& text = o.arguments;
  size_t pos = 0;
  while (pos < text.size()) {
    if (text[pos] != '/') {
      ++pos;
      continue;
    }
    ++pos;
    std::string name, value;
    readSwitch(text, pos, name, value);
    if (name == "R:") {
      o.response_file = value;
      o.response_given = true;
    }
    else if (name == "S:") o.source = value;
    else if (name == "T:") o.target_drive = value;
    else if (name == "L1:") o.log_file = value;
    else if (name == "TU:") o.config_dir = value;
    else if (name == "E:") o.e = value;
    else if (name == "G:") o.g = value;
    else if (name == "SN:") o.sn = value;
  }
  return o;
}

}  // namespace zav::install
