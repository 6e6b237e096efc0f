// qntmkdb - writes a groupware database file from a readable description, or
// prints a database file as a description.
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>

#include "platform/file_io.h"
#include "platform/gnu_options.h"
#include "platform/read_file.h"
#include "qntdb.h"
#include "qntdesc.h"

namespace {

const char kUsage[] =
    "usage: qntmkdb DESCRIPTION DATABASE   write DATABASE from DESCRIPTION (- reads standard input)\n"
    "       qntmkdb --dump=DATABASE        print DATABASE as a description (also -d DATABASE)\n"
    "       qntmkdb -h|--help, -V|--version\n"
    "The description format is in sim/qntapi/README.md.\n";

// "-" reads standard input to its end and refuses it once it would pass the database size limit.
// Any other path goes through readFile with the same limit.
zav::platform::Result<std::string> readText(const std::string& path) {
  if (path == "-") {
    std::string text;
    char buf[65536];
    for (;;) {
      auto n = zav::platform::readSome(0, buf, sizeof buf, "standard input");
      if (!n.ok()) return n.status();
      // A read of zero bytes marks the end of input.
      if (*n == 0) return text;
      if (text.size() + *n > qnt::kMaxDatabaseFile)
        return zav::platform::Status::error(EFBIG, "standard input: larger than a database description may be");
      text.append(buf, *n);
    }
  }
  return zav::platform::readFile(path, qnt::kMaxDatabaseFile);
}

int dump(const std::string& path) {
  auto db = qnt::loadDatabase(path);
  if (!db.ok()) {
    std::fprintf(stderr, "qntmkdb: %s\n", db.status().message().c_str());
    return 1;
  }
  std::fputs(qnt::describe(*db).c_str(), stdout);
  return 0;
}

// Nothing is written unless the whole description parses. The database file is then replaced in
// one step by saveDatabase.
int write(const std::string& from, const std::string& to) {
  auto text = readText(from);
  if (!text.ok()) {
    std::fprintf(stderr, "qntmkdb: %s\n", text.status().message().c_str());
    return 1;
  }
  auto db = qnt::parseDescription(*text);
  if (!db.ok()) {
    // Parse errors name only the line, so the description path is put in front of them.
    std::fprintf(stderr, "qntmkdb: %s: %s\n", from.c_str(), db.status().message().c_str());
    return 1;
  }
  if (auto st = qnt::saveDatabase(to, *db); !st.ok()) {
    std::fprintf(stderr, "qntmkdb: %s\n", st.message().c_str());
    return 1;
  }
  return 0;
}

}  // namespace

constexpr zav::platform::GnuOption kOptions[] = {{"dump", 'd', true}};

int main(int argc, char** argv) {
  zav::platform::GnuCommandLine line;
  // The exit status is 0 for help, version and success, 1 when reading, parsing or writing fails,
  // and 2 for a command-line error.
  switch (zav::platform::parseGnuCommandLine("qntmkdb", argc, argv, kOptions, &line)) {
    case zav::platform::GnuParse::kHelp: std::fputs(kUsage, stdout); return 0;
    case zav::platform::GnuParse::kVersion: return 0;
    case zav::platform::GnuParse::kUsageError: return 2;
    case zav::platform::GnuParse::kRun: break;
  }
  // The dump runs only when its option is the only thing given. Combining it with operands, or
  // giving it twice, falls through to the usage error.
  if (line.options.size() == 1 && line.operands.empty()) return dump(line.options.front().value);
  if (line.options.empty() && line.operands.size() == 2) return write(line.operands[0], line.operands[1]);
  std::fputs("qntmkdb: give DESCRIPTION and DATABASE, or --dump=DATABASE alone (try --help)\n", stderr);
  return 2;
}
