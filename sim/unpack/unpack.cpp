// UNPACK.EXE SOURCE TARGET: unpacks the archive SOURCE (tar, tar.gz, zip)
// into the directory TARGET, creating it when missing. What is made, what
// is refused and how files land whole: unpacker.h.
//
// Result codes: 0 unpacked; 1 bad arguments; 2 the target disk is full;
// 3 the archive cannot be read; 4 another failure to write; 5 unpacked, but
// members were refused. After 2, 3 or 4 the member being written keeps its
// old content (or stays absent). ZAV_UNPACK_LIMIT (bytes), when set, is the
// room left on the target drive: writing more fails as a full disk would.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "platform/program_version.h"
#include "unpacker.h"

int main(int argc, char** argv) {
  using namespace zav::unpack;
  if (zav::platform::answerVersion("UNPACK.EXE", argc, argv)) return kOk;
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::cout << "usage: UNPACK.EXE SOURCE TARGET\n"
                 "Unpacks the tar, tar.gz or zip archive SOURCE into the directory TARGET.\n"
                 "Makes files, directories and links that stay inside TARGET; refuses the rest.\n"
                 "Result codes: 0 done, 1 bad arguments, 2 target disk full, 3 archive unreadable,\n"
                 "4 other write failure, 5 done but unsafe members refused.\n"
                 "ZAV_UNPACK_LIMIT=BYTES: room left on the target drive.\n";
    return kOk;
  }
  if (argc != 3) {
    std::cerr << "UNPACK.EXE: expected SOURCE TARGET (try --help)\n";
    return kUsage;
  }
  long long limit = -1;
  if (const char* l = std::getenv("ZAV_UNPACK_LIMIT"); l && *l) limit = std::atoll(l);
  return Unpacker(argv[2], limit, std::cerr).run(argv[1]);
}
