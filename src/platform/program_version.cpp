/*
 * Gives the version fixed at build time by ZAV_VERSION, whose absence stops the build, and the
 * shared `--version` reply.
 */
#include "platform/program_version.h"

#include <cstdio>
#include <cstring>

#ifndef ZAV_VERSION
#error "ZAV_VERSION comes from the project's VERSION (src/platform/CMakeLists.txt)"
#endif

namespace zav::platform {

const char* projectVersion() { return ZAV_VERSION; }

bool answerVersion(const char* program, int argc, char** argv) {
  if (argc != 2 || std::strcmp(argv[1], "--version") != 0) return false;
  std::printf("%s %s\n", program, projectVersion());
  // Flushed at once, since the caller exits right after.
  std::fflush(stdout);
  return true;
}

}  // namespace zav::platform
