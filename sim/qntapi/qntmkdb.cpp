// qntmkdb - writes a groupware database file from a readable description, or
// prints a database file as a description.
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>

#include "platform/file_io.h"
#include "platform/read_file.h"
#include "platform/program_version.h"
#include "qntdb.h"
#include "qntdesc.h"

namespace {

const char kUsage[] =
    "usage: qntmkdb DESCRIPTION DATABASE   write DATABASE from DESCRIPTION (- reads standard input)\n"
    "       qntmkdb --dump DATABASE        print DATABASE as a description\n"
    "The description format is in sim/qntapi/README.md.\n";

zav::platform::Result<std::string> readText(const std::string& path) {
  if (path == "-") {
    std::string text;
    char buf[65536];
    for (;;) {
      auto n = zav::platform::readSome(0, buf, sizeof buf, "standard input");
      if (!n.ok()) return n.status();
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

int write(const std::string& from, const std::string& to) {
  auto text = readText(from);
  if (!text.ok()) {
    std::fprintf(stderr, "qntmkdb: %s\n", text.status().message().c_str());
    return 1;
  }
  auto db = qnt::parseDescription(*text);
  if (!db.ok()) {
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

int main(int argc, char** argv) {
  if (zav::platform::answerVersion("qntmkdb", argc, argv)) return 0;
  if (argc == 2 && (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h"))) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc == 3 && !std::strcmp(argv[1], "--dump")) return dump(argv[2]);
  if (argc == 3 && argv[1][0] != '-' ) return write(argv[1], argv[2]);
  if (argc == 3 && !std::strcmp(argv[1], "-")) return write(argv[1], argv[2]);
  std::fputs(kUsage, stderr);
  return 2;
}
