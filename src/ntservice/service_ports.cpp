/*
 * Finds the TCP port of a service name: first in the services-format file named by ZAV_SERVICES,
 * then through getservbyname_r, else the caller's fallback. findServicePort walks the text a line
 * at a time and portOfEntry parses one line, so the first matching line wins.
 */
#include "ntservice/service_ports.h"

#include <netdb.h>
#include <netinet/in.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/read_file.h"

namespace zavsvc {

namespace {

// Read limit for the ZAV_SERVICES file: 4 << 20 bytes, 4 MiB.
constexpr size_t kServicesLimit = 4u << 20;

// The next blank-separated word of `line`, consumed.
std::string_view nextWord(std::string_view& line) {
  // Only spaces, tabs and carriage returns separate words, so CRLF files parse; when only blanks
  // remain the line is emptied and an empty word returned.
  const size_t start = line.find_first_not_of(" \t\r");
  if (start == std::string_view::npos) return line = {}, std::string_view();
  line.remove_prefix(start);
  const size_t end = line.find_first_of(" \t\r");
  std::string_view word = line.substr(0, end);
  line = end == std::string_view::npos ? std::string_view() : line.substr(end);
  return word;
}

std::optional<int> portOfEntry(std::string_view line, std::string_view name) {
  line = line.substr(0, line.find('#'));
  const std::string_view service = nextWord(line);
  const std::string_view portProto = nextWord(line);
  const size_t slash = portProto.find('/');
  // Lines without a slash, or for other protocols such as "foo 1234/udp", are skipped.
  if (service.empty() || slash == std::string_view::npos || portProto.substr(slash + 1) != "tcp") {
    return std::nullopt;
  }
  bool named = service == name;
  // After the service name, aliases are read only until one matches.
  for (std::string_view alias = nextWord(line); !alias.empty() && !named; alias = nextWord(line)) {
    named = alias == name;
  }
  int port = 0;
  const std::string_view digits = portProto.substr(0, slash);
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  // The whole number part must parse and lie in 0..65535, so "12a/tcp" and "70000/tcp" are
  // rejected and the search goes on to later lines.
  if (!named || ec != std::errc() || end != digits.data() + digits.size() || port < 0 || port > 65535) {
    return std::nullopt;
  }
  return port;
}

}  // namespace

std::optional<int> findServicePort(std::string_view text, std::string_view name) {
  while (!text.empty()) {
    const size_t end = text.find('\n');
    if (std::optional<int> port = portOfEntry(text.substr(0, end), name)) return port;
    // A last line without a newline is still examined.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return std::nullopt;
}

int lookupPort(std::string_view name, int fallback) {
  if (const char* file = std::getenv("ZAV_SERVICES"); file != nullptr && *file) {
    // A services table is tens of kilobytes; a device or a FIFO named here
    // is passed over like a missing file.
    auto text = zav::platform::readFile(file, kServicesLimit);
    // An unreadable file is reported on stderr; it, like a file without the name, falls through to
    // the system database.
    if (!text.ok()) {
      std::fprintf(stderr, "zavhsvc: ZAV_SERVICES ignored: %s\n", text.status().message().c_str());
    } else if (std::optional<int> port = findServicePort(*text, name)) {
      return *port;
    }
  }
  const std::string key(name);
  servent entry{};
  servent* found = nullptr;
  char scratch[1024];
  if (getservbyname_r(key.c_str(), "tcp", &entry, scratch, sizeof scratch, &found) == 0 && found != nullptr) {
    // s_port is in network byte order, so it is converted before being returned.
    return ntohs(static_cast<uint16_t>(found->s_port));
  }
  return fallback;
}

}  // namespace zavsvc
