// zavcmd: the installer's default command processor. It takes the legacy
// argument text ("/C C:\KORVAL\BIN\SETUP.EXE /R:... ") as its arguments,
// maps the program's legacy path through ZAV_DRIVES (a name without a drive
// or backslash is looked up in PATH), splits the rest into arguments at
// blanks (double quotes group), runs the program and ends with its status.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "install/drive_map.h"
#include "platform/program_version.h"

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
                 "Runs PROGRAM (a legacy path mapped through ZAV_DRIVES, or a name in PATH)\n"
                 "with the arguments and ends with its exit status.\n";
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
  std::string program = words[0];
  if (zav::install::driveOf(program) || program.find('\\') != std::string::npos) {
    char current = 'C';
    if (const char* b = std::getenv("ZAV_BOOT"); b && *b) current = *b;
    auto host = drives->toHost(program, current);
    if (!host.ok()) {
      std::cerr << "zavcmd: " << host.status().message() << "\n";
      return 1;
    }
    program = *host;
  }
  std::vector<char*> args;
  args.push_back(program.data());
  for (size_t i = 1; i < words.size(); ++i) args.push_back(words[i].data());
  args.push_back(nullptr);
  pid_t pid = 0;
  int err = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, args.data(), environ);
  if (err != 0) {
    std::cerr << "zavcmd: cannot run " << program << "\n";
    return 1;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + WTERMSIG(status);
}
