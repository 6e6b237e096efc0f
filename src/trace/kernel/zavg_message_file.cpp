// Message files: parsing our text format and finding a named file.
#include "trace/kernel/zavg_message_file.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <vector>

#include "platform/program_path.h"
#include "platform/read_file.h"
#include "trace/kernel/zavgsprt.h"

namespace zavg {
namespace {

// A message file larger than this is not read: message files are small, and
// a huge or endless file (a device, say) must not stall a report.
constexpr off_t kMaxFileSize = 1 << 20;

// "[N]" with N of 1 to 9 digits, blanks allowed after it.
std::optional<uint32_t> headerNumber(std::string_view line) {
  if (line.size() < 3 || line[0] != '[') return std::nullopt;
  size_t close = line.find(']');
  if (close == std::string_view::npos || close < 2 || close > 10) return std::nullopt;
  uint32_t n = 0;
  for (size_t i = 1; i < close; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(line[i]))) return std::nullopt;
    n = n * 10 + static_cast<uint32_t>(line[i] - '0');
  }
  for (size_t i = close + 1; i < line.size(); ++i)
    if (line[i] != ' ' && line[i] != '\t') return std::nullopt;
  return n;
}

void finishMessage(std::map<uint32_t, std::string>& out, std::optional<uint32_t> number,
                   std::vector<std::string_view>& lines) {
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  if (number && !out.contains(*number)) {
    std::string text;
    for (std::string_view l : lines) {
      text.append(l);
      text.append("\r\n");
    }
    out.emplace(*number, std::move(text));
  }
  lines.clear();
}

std::optional<std::string> readSmallFile(const std::string& path) {
  auto text = zav::platform::readFile(path, static_cast<size_t>(kMaxFileSize));
  if (!text.ok()) return std::nullopt;
  return std::move(*text);
}

// The file that holds the kernel: the library, or the program itself when it
// carries the kernel inside (the loader then names no file of its own for it).
std::string kernelFile() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&kernelFile), &info) != 0 && info.dli_fname != nullptr &&
      std::strchr(info.dli_fname, '/') != nullptr) {
    return info.dli_fname;
  }
  return zav::platform::programFile();
}

// The share directories beside the kernel's file: "../share" in the build
// tree, "../share/zav" where the package installs it (/usr/lib -> /usr/share/zav,
// /usr/bin -> /usr/share/zav).
std::vector<std::string> shareDirs() {
  const std::string lib = kernelFile();
  if (lib.empty()) return {};
  const std::string base = zav::platform::dirName(lib) + "/..";
  return {base + "/share", base + "/share/zav"};
}

std::vector<std::string> searchDirs() {
  std::vector<std::string> dirs;
  if (const char* env = std::getenv("ZAV_MSG_PATH")) {
    std::string_view rest = env;
    while (!rest.empty()) {
      size_t colon = rest.find(':');
      std::string_view dir = rest.substr(0, colon);
      if (!dir.empty()) dirs.emplace_back(dir);
      rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    }
  }
  for (std::string& share : shareDirs()) dirs.push_back(std::move(share));
  return dirs;
}

// The content of the first file named `name` on the search path.
std::optional<std::string> locateFile(std::string_view name) {
  if (name.empty()) return std::nullopt;
  if (name.front() == '/') return readSmallFile(std::string(name));
  for (const std::string& dir : searchDirs()) {
    if (auto content = readSmallFile(dir + "/" + std::string(name))) return content;
  }
  return std::nullopt;
}

bool isKernelFile(std::string_view name) {
  return name.size() == std::string_view(kKernelMessageFile).size() &&
         strncasecmp(name.data(), kKernelMessageFile, name.size()) == 0;
}

std::optional<std::string> builtinMessage(uint32_t number) {
  static const std::map<uint32_t, std::string> builtin = parseMessageFile(builtinKernelMessages());
  auto it = builtin.find(number);
  if (it == builtin.end()) return std::nullopt;
  return it->second;
}

}  // namespace

std::map<uint32_t, std::string> parseMessageFile(std::string_view content) {
  std::map<uint32_t, std::string> out;
  std::optional<uint32_t> number;
  std::vector<std::string_view> lines;
  while (!content.empty()) {
    size_t nl = content.find('\n');
    std::string_view line = content.substr(0, nl);
    content = nl == std::string_view::npos ? std::string_view{} : content.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty() && line.front() == '#') continue;
    if (auto n = headerNumber(line)) {
      finishMessage(out, number, lines);
      number = n;
      continue;
    }
    if (!line.empty() && line.front() == '\\') line.remove_prefix(1);  // escaped first char
    if (number) lines.push_back(line);
  }
  finishMessage(out, number, lines);
  return out;
}

size_t kernelMessageInserts(uint32_t number) {
  switch (number) {
    case kMsgInternal: case kMsgReporter: return 2;
    case kMsgUnexpectedRc: return 3;
    default: return 0;
  }
}

std::optional<std::string> findMessage(uint32_t number, std::string_view file_name,
                                       std::string* failure) {
  const bool kernel = isKernelFile(file_name);
  if (auto content = locateFile(file_name)) {
    auto messages = parseMessageFile(*content);
    auto it = messages.find(number);
    if (it != messages.end() &&
        (!kernel || countPlaceholders(it->second) <= kernelMessageInserts(number)))
      return it->second;
  }
  if (kernel) {
    if (auto text = builtinMessage(number)) return text;
  }
  if (failure != nullptr) {
    *failure = "Message " + std::to_string(number) + " was not found in the message file " +
               std::string(file_name) + ".\r\n";
  }
  return std::nullopt;
}

}  // namespace zavg
