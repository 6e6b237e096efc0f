// qntmsg.cpp - the message table and qnt_print_message.
#include "qntmsg.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <fcntl.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/file_io.h"
#include "platform/program_path.h"
#include "platform/syscalls.h"

namespace qnt {

// The text is a series of [N] header lines, each followed by the lines of its message. Lines
// before the first header are dropped, and for a number that appears twice only the first text is
// kept.
MessageTable parseMessages(std::string_view text) {
  MessageTable table;
  std::string* current = nullptr;
  // Strips trailing line ends, so blank lines between messages do not become part of the previous
  // text. Blank lines inside a message stay.
  auto finish = [&] {
    while (current && !current->empty() && current->back() == '\n') current->pop_back();
  };
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Comment lines are skipped even in the middle of a message's text.
    if (!line.empty() && line[0] == '#') continue;
    // A header is [ followed by one to five digits and ], with a value of at most 65535. Anything
    // after the ] is ignored, and any other line starting with [ is text.
    if (line.size() > 2 && line[0] == '[') {
      size_t close = line.find(']');
      unsigned long n = 0;
      bool digits = close != std::string_view::npos && close > 1 && close < 7;
      for (size_t i = 1; digits && i < close; ++i) {
        digits = line[i] >= '0' && line[i] <= '9';
        n = n * 10 + static_cast<unsigned long>(line[i] - '0');
      }
      if (digits && n <= 0xffff) {
        finish();
        auto [it, fresh] = table.try_emplace(static_cast<uint16_t>(n));
        // A repeated number leaves current null, so its lines are skipped until the next header.
        current = fresh ? &it->second : nullptr;  // the first text of a number counts
        continue;
      }
    }
    // One leading backslash is removed, so a text line can begin with # or [.
    if (!line.empty() && line[0] == '\\') line.remove_prefix(1);
    if (current) current->append(line).push_back('\n');
  }
  finish();
  return table;
}

std::string formatMessage(std::string_view text, const std::vector<std::string>& inserts) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // A % at the end of the text, or followed by anything but % or 1-9, is copied as it is. An
    // insert number beyond `inserts` is replaced by nothing, so "%1 of %2" with inserts {"3"}
    // gives "3 of ".
    if (text[i] == '%' && i + 1 < text.size()) {
      char c = text[i + 1];
      if (c == '%') {
        out.push_back('%');
        ++i;
        continue;
      }
      if (c >= '1' && c <= '9') {
        size_t k = static_cast<size_t>(c - '1');
        if (k < inserts.size()) out += inserts[k];
        ++i;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

namespace {

// $ZAV_QNT_MSGFILE, else QNTAPI.MSG in the share directory beside the file
// that holds this code: ../share in the build tree, ../share/zav for a
// library in /usr/lib (as the RAS kernel looks), ../../../share/zav for the
// stand-ins' package, which keeps the library in /usr/lib/zav/standins.
std::string messageFilePath() {
  if (const char* p = std::getenv("ZAV_QNT_MSGFILE"); p && *p) return p;
  Dl_info info{};
  // dladdr on this function's own address gives the path of the file that holds this code, whether
  // the shared library or a program linked with it.
  if (dladdr(reinterpret_cast<void*>(&messageFilePath), &info) && info.dli_fname) {
    std::string self = info.dli_fname;
    const std::string dir = zav::platform::dirName(self);
    const std::string built = dir + "/../share/QNTAPI.MSG";
    struct stat st {};
    const auto& sys = zav::platform::sys();
    if (sys.stat(built.c_str(), &st) == 0) return built;
    for (const char* installed : {"/../share/zav/QNTAPI.MSG", "/../../../share/zav/QNTAPI.MSG"}) {
      if (sys.stat((dir + installed).c_str(), &st) == 0) return dir + installed;
    }
    // When no candidate exists, the build-tree path is returned anyway. Opening it then fails, and
    // the table is empty.
    return built;
  }
  return "QNTAPI.MSG";
}

MessageTable loadMessages() {
  auto fd = zav::platform::openFile(messageFilePath(), O_RDONLY);
  // A missing or unopenable table yields an empty table, not an error, so each message then prints
  // as its number and inserts.
  if (!fd.ok()) return {};
  std::string text;
  char buf[8192];
  // Reading stops once about 1 MiB has been read, and the last read may go past that by less than
  // one buffer. A read error ends reading but keeps the text already read.
  while (text.size() < (1u << 20)) {
    auto n = zav::platform::readSome(fd->get(), buf, sizeof buf, "message table");
    if (!n.ok() || *n == 0) break;
    text.append(buf, *n);
  }
  return parseMessages(text);
}

}  // namespace

const MessageTable& messageTable() {
  static std::once_flag once;
  static const MessageTable* table = nullptr;
  // The table is loaded once per process and thread-safely, so later changes to the file or to
  // ZAV_QNT_MSGFILE have no effect. It is never freed, so the returned reference stays valid until
  // the process ends.
  std::call_once(once, [] { table = new MessageTable(loadMessages()); });
  return *table;
}

}  // namespace qnt

