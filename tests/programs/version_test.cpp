// Every program in the build's bin directory answers --version with its own
// name and the project's version, exit status 0 and nothing on standard error.
// The programs are found by listing the directory, so a program added later
// is held to the same rule without touching this file.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

std::vector<fs::path> programs() {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(std::getenv("ZAV_BIN_DIR"))) {
    if (entry.is_regular_file() && ::access(entry.path().c_str(), X_OK) == 0) found.push_back(entry.path());
  }
  return found;
}

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs `program --version` with standard input closed off and a time limit,
// so a program that ignored the option and started working cannot hang us.
Outcome runVersion(const fs::path& program) {
  const fs::path err = fs::temp_directory_path() / ("zav-version-" + std::to_string(::getpid()));
  const std::string command =
      "timeout 20 '" + program.string() + "' --version </dev/null 2>'" + err.string() + "'";
  Outcome run;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  std::array<char, 256> chunk{};
  size_t n = 0;
  while ((n = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0) run.out.append(chunk.data(), n);
  const int status = ::pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (FILE* e = std::fopen(err.c_str(), "r")) {
    while ((n = std::fread(chunk.data(), 1, chunk.size(), e)) > 0) run.err.append(chunk.data(), n);
    std::fclose(e);
  }
  fs::remove(err);
  return run;
}

TEST(Version, EveryProgramNamesItselfAndTheProjectVersion) {
  const auto found = programs();
  ASSERT_GE(found.size(), 5u) << "the build's programs are missing from " << std::getenv("ZAV_BIN_DIR");
  for (const auto& program : found) {
    const std::string name = program.filename().string();
    const Outcome run = runVersion(program);
    EXPECT_EQ(run.status, 0) << name;
    EXPECT_EQ(run.out, name + " " ZAV_EXPECTED_VERSION "\n") << name;
    EXPECT_EQ(run.err, "") << name;
  }
}

}  // namespace
