// The installer end to end: korvalst runs in a temporary drive map with the
// line-mode front end, as an unattended installation would. The fixture
// gives each test its own drives (A, B, C as HPFS, D), runtime directory and
// desktop; the helpers write packages as their users wrote them.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zav::install::e2e {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void put(const fs::path& p, const std::string& text, bool executable = false) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
  if (executable) fs::permissions(p, fs::perms::owner_all, fs::perm_options::add);
}

inline std::string quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

struct Outcome {
  int exit_code = -1;
  std::string out, err;
};

// Writes a tar archive of (name, content or "->target" for a symlink).
inline void writeTar(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& members) {
  struct archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  archive_write_open_filename(a, path.c_str());
  for (const auto& [name, content] : members) {
    struct archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    if (content.rfind("->", 0) == 0) {
      archive_entry_set_filetype(e, AE_IFLNK);
      archive_entry_set_symlink(e, content.c_str() + 2);
      archive_entry_set_perm(e, 0777);
      archive_write_header(a, e);
    } else {
      archive_entry_set_filetype(e, AE_IFREG);
      archive_entry_set_perm(e, 0755);
      archive_entry_set_size(e, static_cast<la_int64_t>(content.size()));
      archive_write_header(a, e);
      archive_write_data(a, content.data(), content.size());
    }
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
}

class InstallE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("zav-install-" + std::to_string(getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    for (const char* d : {"a", "b", "c", "d", "desktop", "rt"}) fs::create_directories(root_ / d);
    fs::permissions(root_ / "rt", fs::perms::owner_all, fs::perm_options::replace);
    bin_ = std::getenv("ZAV_BIN_DIR");
    fs::copy_file(bin_ + "/UNPACK.EXE", root_ / "a" / "UNPACK.EXE");
    fs::copy_file(std::string(std::getenv("ZAV_LIB_DIR")) + "/testins.dll", root_ / "a" / "testins.dll");
    drives_ = "A=" + (root_ / "a").string() + ",B=" + (root_ / "b").string() + ",C=" + (root_ / "c").string() +
              ":hpfs,D=" + (root_ / "d").string();
  }
  void TearDown() override { fs::remove_all(root_); }

  std::string env() const {
    return "ZAV_DRIVES=" + quote(drives_) + " ZAV_BOOT=C ZAV_UI=plain ZAV_TIME_SCALE=1000 ZAV_DESKTOP_DIR=" +
           quote((root_ / "desktop").string()) + " ZAV_RUNTIME_DIR=" + quote((root_ / "rt").string()) +
           " COMSPEC=" + quote(bin_ + "/zavcmd") + " LOG_FILE=" + quote((root_ / "resp.log").string()) + " ";
  }

  // Runs korvalst with `args`, feeding `input` on standard input.
  Outcome korvalst(const std::string& args, const std::string& input = "") {
    put(root_ / "stdin", input);
    // A run that hangs is killed before the test's own time limit ends.
    std::string cmd = "cd " + quote(root_.string()) + " && env " + env() + "timeout -s KILL 240 " +
                      quote(bin_ + "/korvalst") + " " + args +
                      " < stdin > stdout 2> stderr";
    Outcome r;
    int status = std::system(cmd.c_str());
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = slurp(root_ / "stdout");
    r.err = slurp(root_ / "stderr");
    return r;
  }

  std::string log() const { return slurp(root_ / "c" / "INSTALL.LOG"); }

  // A script with one component [P] and the given labels and action lines.
  void script(const std::string& labels, const std::string& actions) {
    put(root_ / "a" / "install.ini", "Product [P]\n[==]\n" + labels + "[==]\nNULL P\n" + actions);
  }
  void response(const std::string& extra = "") { put(root_ / "a" / "R.RSP", "Package = P\n" + extra); }

  fs::path root_;
  std::string bin_;
  std::string drives_;
};

inline constexpr const char* kUnattended = "'/R:A:\\R.RSP' '/S:A:\\' '/L1:C:\\INSTALL.LOG'";

}  // namespace zav::install::e2e
