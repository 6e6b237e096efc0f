// Desktop objects as .desktop and .directory files.
#include "install/desktop.h"

#include <fcntl.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "install/file_ops.h"
#include "platform/file_io.h"
#include "platform/read_file.h"
#include "platform/replace_file.h"

namespace zav::install {
namespace {

// Returns the tail of s from the first character at or after pos that is neither a blank nor a
// tab.
std::string skipBlanks(const std::string& s, size_t pos) {
  while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t')) ++pos;
  return s.substr(pos);
}

// Splits off the first blank-separated word. rest gets the remainder without its leading blanks,
// and "" when there is only one word.
std::string firstWord(const std::string& s, std::string& rest) {
  std::string t = skipBlanks(s, 0);
  size_t end = t.find_first_of(" \t");
  std::string word = t.substr(0, end);
  rest = end == std::string::npos ? "" : skipBlanks(t, end);
  return word;
}

// A file-name-safe form of an id or title.
std::string fileName(const std::string& s) {
  std::string out;
  for (char c : s) {
    unsigned char u = static_cast<unsigned char>(c);
    // Every byte other than a letter, digit, "-", "_", "." or blank becomes "_", so a "/" can
    // never form a subdirectory. Leading dots and blanks are then dropped, and an empty result
    // gives "object".
    out += (std::isalnum(u) || c == '-' || c == '_' || c == '.' || c == ' ') ? c : '_';
  }
  while (!out.empty() && (out[0] == '.' || out[0] == ' ')) out.erase(0, 1);
  return out.empty() ? "object" : out;
}

std::string stripBrackets(std::string id) {
  if (id.size() >= 2 && id.front() == '<' && id.back() == '>') id = id.substr(1, id.size() - 2);
  return id;
}

// REQUIRES: `id` is upper case.
bool isSystemFolder(const std::string& id) {
  // The id must be longer than "<WP_" plus ">": "<WP_TOOLS>" passes, "<WP_>" does not.
  return id.size() > 5 && id.compare(0, 4, "<WP_") == 0 && id.back() == '>';
}

// Values in .desktop files: no line breaks.
std::string flat(std::string s) {
  for (char& c : s) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return s;
}

}  // namespace

std::string setupValue(const std::string& setup, const std::string& key) {
  size_t pos = 0;
  // Items are split on ";" and the first one whose key matches regardless of case wins:
  // "OBJECTID=<A>;objectid=<B>" gives "<A>". Items without "=" are passed over, and a value may
  // itself hold "=", since only the first one splits.
  while (pos <= setup.size()) {
    size_t end = setup.find(';', pos);
    std::string item = setup.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    size_t eq = item.find('=');
    if (eq != std::string::npos) {
      std::string k = item.substr(0, eq);
      bool same = k.size() == key.size();
      for (size_t i = 0; same && i < k.size(); ++i)
        same = std::toupper(static_cast<unsigned char>(k[i])) == std::toupper(static_cast<unsigned char>(key[i]));
      if (same) return item.substr(eq + 1);
    }
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  return "";
}

DesktopObject parseObjectLine(const std::string& line, bool with_location) {
  DesktopObject o;
  std::string rest;
  o.setup = firstWord(line, rest);
  if (!with_location) {
    o.title = rest;
    return o;
  }
  // A quoted location runs to the next quote, and the title keeps any blanks after it. With no
  // closing quote, the whole rest is the location and the title is empty.
  if (!rest.empty() && rest[0] == '"') {
    size_t close = rest.find('"', 1);
    o.location = rest.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    o.title = close == std::string::npos ? "" : rest.substr(close + 1);
    return o;
  }
  o.location = firstWord(rest, o.title);
  return o;
}

std::string Desktop::defaultDir() {
  // A non-empty ZAV_DESKTOP_DIR wins. Without HOME, the desktop is /tmp/Desktop.
  if (const char* d = std::getenv("ZAV_DESKTOP_DIR"); d && *d) return d;
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "/tmp") + "/Desktop";
}

platform::Result<std::string> Desktop::locate(const std::string& location) {
  std::string id = location;
  for (char& c : id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The comparison uses the upper-cased id, so "<wp_desktop>" also names the desktop, as does an
  // empty location.
  if (id.empty() || id == "<WP_DESKTOP>") return dir_;
  if (id == "<WP_START>") return dir_ + "/Startup";
  auto names = platform::listDirectory(dir_);
  // An unreadable desktop directory is searched as if it were empty.
  for (const std::string& name : names.ok() ? *names : std::vector<std::string>()) {
    const std::string folder = dir_ + "/" + name;
    const std::string text = folder + "/.directory";
    if (!pathExists(text)) continue;
    auto fd = platform::openRegularFile(text);  // a FIFO never blocks the look
    if (!fd.ok()) continue;
    char buf[4096];
    auto n = platform::readSome(fd->get(), buf, sizeof buf, text);
    // Only the first 4096 bytes are searched. The id must match the location exactly, case
    // included, and be followed by a newline, so "<KV>" does not match "X-Zav-ObjectId=<KV_MAIN>".
    if (n.ok() && std::string(buf, *n).find("X-Zav-ObjectId=" + location + "\n") != std::string::npos)
      return folder;
  }
  // The system's own folders ("<WP_PROGRAMSFOLDER>", "<WP_TOOLS>") always
  // exist on the legacy desktop: each is a folder of its name here.
  if (isSystemFolder(id)) return dir_ + "/" + fileName(stripBrackets(id));
  return platform::Status::error(ENOENT, "no folder " + location);
}

platform::Status Desktop::createFolder(const DesktopObject& o) {
  std::string path = dir_ + "/" + fileName(o.title);
  // A folder is never overwritten: an existing entry of the same name, whether a directory or a
  // file, gives EEXIST.
  if (pathExists(path)) return platform::Status::error(EEXIST, path + " exists");
  if (platform::Status s = platform::makeDirs(path); !s.ok()) return s;
  std::string text = "[Desktop Entry]\nType=Directory\nName=" + flat(o.title) +
                     "\nX-Zav-ObjectId=" + flat(setupValue(o.setup, "OBJECTID")) +
                     "\nX-Zav-Setup=" + flat(o.setup) + "\n";
  return platform::replaceFile(path + "/.directory", text, 0644);
}

platform::Status Desktop::createProgram(const DesktopObject& o) {
  auto where = locate(o.location);
  if (!where.ok()) return where.status();
  if (platform::Status s = platform::makeDirs(*where); !s.ok()) return s;
  std::string id = stripBrackets(setupValue(o.setup, "OBJECTID"));
  std::string exe = setupValue(o.setup, "EXENAME");
  std::string params = setupValue(o.setup, "PARAMETERS");
  std::string dir = setupValue(o.setup, "STARTUPDIR");
  // Exec is EXENAME mapped to a Linux path, then PARAMETERS after a blank. Without EXENAME, Exec
  // holds only a blank and the parameters, or nothing.
  std::string text = "[Desktop Entry]\nType=Application\nName=" + flat(o.title) + "\nExec=" +
                     flat(exe.empty() ? "" : to_host_(exe)) + (params.empty() ? "" : " " + flat(params)) +
                     "\n";
  if (!dir.empty()) text += "Path=" + flat(to_host_(dir)) + "\n";
  text += "X-Zav-ObjectId=" + flat(setupValue(o.setup, "OBJECTID")) + "\nX-Zav-Setup=" + flat(o.setup) + "\n";
  // The file name is the OBJECTID without brackets, else the title, so a second object with the
  // same id replaces the first one's file.
  return platform::replaceFile(*where + "/" + fileName(id.empty() ? o.title : id) + ".desktop", text, 0644);
}

}  // namespace zav::install
