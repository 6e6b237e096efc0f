// zavcmd: the installer's default command processor. It takes the legacy
// argument text ("/C C:\KORVAL\BIN\SETUP.EXE /R:... ") as its arguments and
// finds the program as the legacy command processor does: a path is taken
// against the current directory and drive ("BIN\X.EXE", ".\X.EXE",
// "\KORVAL\X.EXE", "C:\KORVAL\X.EXE") and mapped through ZAV_DRIVES; a bare
// name is looked for in the current directory, then in PATH; a name without
// an extension may also be the name with ".COM", ".EXE" or ".CMD". The rest
// is split into arguments at blanks (double quotes group). It ends with the
// program's status, or 127 when the program cannot be found or started.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "install/drive_map.h"
#include "platform/child_process.h"
#include "platform/program_path.h"
#include "platform/program_version.h"
#include "platform/syscalls.h"

extern char** environ;

namespace {

std::vector<std::string> splitWords(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  bool quoted = false, any = false;
  for (char c : text) {
    if (c == '"') {
      quoted = !quoted;
      any = true;
      continue;
    }
    if (!quoted && (c == ' ' || c == '\t')) {
      if (any) words.push_back(word);
      word.clear();
      any = false;
      continue;
    }
    word += c;
    any = true;
  }
  if (any) words.push_back(word);
  return words;
}

constexpr int kNotFound = 127;

bool isProgram(const std::string& path) {
  struct stat st {};
  return zav::platform::sys().stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         (st.st_mode & 0111) != 0;
}

// The current directory as a legacy path; the boot drive's root when it
// lies on no drive.
std::string currentLegacy(const zav::install::DriveMap& drives) {
  const std::string here = zav::platform::currentDir();
  if (auto legacy = drives.toLegacy(here); !here.empty() && legacy) return *legacy;
  const char* b = std::getenv("ZAV_BOOT");
  return std::string(1, b && *b ? *b : 'C') + ":\\";
}

// The Linux path of the legacy program `name` as it stands, or with one of
// the extensions the command processor tries when it has none.
std::optional<std::string> findLegacy(const zav::install::DriveMap& drives, const std::string& name) {
  const std::string legacy = zav::install::resolveLegacy(name, currentLegacy(drives));
  size_t last = legacy.find_last_of("\\/:");
  const bool has_extension = legacy.find('.', last == std::string::npos ? 0 : last + 1) != std::string::npos;
  for (const char* ext : {"", ".COM", ".EXE", ".CMD"}) {
    if (*ext && has_extension) break;
    auto host = drives.toHost(legacy + ext);
    if (host.ok() && isProgram(*host)) return *host;
  }
  return std::nullopt;
}

// What to start for `name`: a Linux path, or the bare name for PATH.
std::optional<std::string> findProgram(const zav::install::DriveMap& drives, const std::string& name) {
  const bool is_path = zav::install::driveOf(name) || name.find_first_of("\\/") != std::string::npos;
  if (auto found = findLegacy(drives, name)) return found;
  if (is_path) return std::nullopt;
  return name;  // not in the current directory: PATH
}

}  // namespace

int main(int argc, char** argv) {
  if (zav::platform::answerVersion("zavcmd", argc, argv)) return 0;
  std::string text;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) text += ' ';
    text += argv[i];
  }
  if (text == "--help" || text == "-h") {
    std::cout << "usage: zavcmd /C PROGRAM [ARGUMENTS...]\n"
                 "Runs PROGRAM (a legacy path taken against the current directory and mapped\n"
                 "through ZAV_DRIVES; a bare name is looked for in the current directory, then\n"
                 "in PATH) with the arguments and ends with its exit status, or 127 when the\n"
                 "program cannot be found or started.\n";
    return 0;
  }
  std::vector<std::string> words = splitWords(text);
  if (!words.empty() && (words[0] == "/C" || words[0] == "/c")) words.erase(words.begin());
  if (words.empty()) {
    std::cerr << "zavcmd: no command given (try --help)\n";
    return 1;
  }
  auto drives = zav::install::DriveMap::fromEnvironment();
  if (!drives.ok()) {
    std::cerr << "zavcmd: " << drives.status().message() << "\n";
    return 1;
  }
  auto found = findProgram(*drives, words[0]);
  if (!found) {
    std::cerr << "zavcmd: " << words[0] << " is not a program in " << currentLegacy(*drives) << "\n";
    return kNotFound;
  }
  words[0] = *found;
  auto status = zav::platform::runAttached(words);
  if (!status.ok()) {
    std::cerr << "zavcmd: cannot run " << words[0] << ": " << std::strerror(status.err()) << "\n";
    return kNotFound;
  }
  return status->exited() ? status->code() : 128 + status->signal();
}
