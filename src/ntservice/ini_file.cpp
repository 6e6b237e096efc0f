/*
 * Parses settings text line by line into one flat map whose keys are the lower-cased section and
 * key joined by a newline, so get and getInt look up names case-insensitively. load reads the file
 * with a size cap and passes the text to parse. getInt builds on get and falls back to the default
 * whenever the value is missing, malformed or out of range.
 */
#include "ntservice/ini_file.h"

#include <cctype>
#include <charconv>

#include "platform/read_file.h"

namespace zavsvc {

namespace {

constexpr size_t kSettingsLimit = 1u << 20;

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// "[Net]" with the key " Port " gives "net\nport". A line never contains a newline, so the
// separator cannot collide with a name.
std::string keyOf(std::string_view section, std::string_view key) {
  return lower(trim(section)) + "\n" + lower(trim(key));
}

}  // namespace

IniFile IniFile::parse(std::string_view text) {
  IniFile ini;
  std::string section;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = trim(text.substr(0, end));
    // A last line with no newline is still handled, and the loop then ends.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // A comment is recognized only by its first non-blank character.
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[') {
      const size_t close = line.find(']');
      // Text after the closing bracket is ignored, and the name is trimmed later by keyOf. A line
      // with no closing bracket is skipped and leaves the current section unchanged.
      if (close != std::string_view::npos) section = std::string(line.substr(1, close - 1));
      continue;
    }
    const size_t eq = line.find('=');
    // The line is split at the first '=', so a value may itself contain '='. Lines with no '=' or
    // with an empty key are skipped.
    if (eq == std::string_view::npos || trim(line.substr(0, eq)).empty()) continue;
    // Assignment overwrites, which is why a later duplicate wins.
    ini.values_[keyOf(section, line.substr(0, eq))] = std::string(trim(line.substr(eq + 1)));
  }
  return ini;
}

std::optional<IniFile> IniFile::load(const std::string& path) {
  // A settings file is a few lines; the limit keeps /dev/zero or a FIFO
  // named as the settings file from exhausting or hanging the service.
  auto text = zav::platform::readFile(path, kSettingsLimit);
  if (!text.ok()) return std::nullopt;
  return parse(*text);
}

std::optional<std::string> IniFile::get(std::string_view section, std::string_view key) const {
  const auto it = values_.find(keyOf(section, key));
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

int IniFile::getInt(std::string_view section, std::string_view key, int fallback, int low, int high) const {
  const std::optional<std::string> value = get(section, key);
  if (!value) return fallback;
  std::string_view digits = *value;
  // from_chars does not accept a leading '+', so one '+' is removed here; '-' is parsed by
  // from_chars itself.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  int number = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  // "12x" and "abc" fall back. A number too large for int also falls back, because from_chars then
  // reports an error.
  if (ec != std::errc() || end == digits.data() || !trim(std::string_view(end, digits.data() + digits.size() - end)).empty()) {
    return fallback;
  }
  // Both bounds are inclusive.
  return number >= low && number <= high ? number : fallback;
}

}  // namespace zavsvc
