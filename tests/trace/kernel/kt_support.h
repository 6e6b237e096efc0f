// Support for the kernel tests: a fresh runtime directory per test, helper
// processes (kt_helper) run to completion or kept alive as block holders,
// and readers for the binary log files.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kt {

namespace fs = std::filesystem;

inline std::string helperPath() {
  return (fs::read_symlink("/proc/self/exe").parent_path() / "kt_helper").string();
}

struct Run {
  int status = -1;  // exit code, or 128 + signal
  std::string out;
  std::string err;
};

// A helper process; with `keepInput` its standard input stays open until
// finish(), so a "hold" helper keeps the block alive meanwhile.
class Helper {
 public:
  explicit Helper(const std::vector<std::string>& args) {
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) abort();
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      dup2(err[1], 2);
      std::vector<std::string> all{helperPath()};
      all.insert(all.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (std::string& a : all) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
  }
  ~Helper() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      finish();
    }
  }
  pid_t pid() const { return pid_; }

  // Writes `text` to its standard input.
  void send(const std::string& text) {
    if (write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) abort();
  }
  // Reads standard output up to the next line end.
  std::string line() {
    std::string s;
    char c;
    while (read(out_, &c, 1) == 1 && c != '\n') s += c;
    return s;
  }
  // Closes its input, collects the rest of its output, reaps it.
  Run finish() {
    if (in_ >= 0) close(in_), in_ = -1;
    Run r;
    r.out = drain(out_);
    r.err = drain(err_);
    int st = 0;
    waitpid(pid_, &st, 0);
    reaped_ = true;
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
  }
  Run kill9() {
    kill(pid_, SIGKILL);
    return finish();
  }

 private:
  static std::string drain(int& fd) {
    std::string s;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
    close(fd);
    fd = -1;
    return s;
  }
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  bool reaped_ = false;
};

inline Run run(const std::vector<std::string>& args) { return Helper(args).finish(); }

inline std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

inline uint16_t u16(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }
inline uint32_t u32(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint32_t>(b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24));
}

// Splits a log into its records by their major-vector lengths; `whole` is
// false when the file does not end exactly at a record boundary.
inline std::vector<std::vector<uint8_t>> records(const std::vector<uint8_t>& log, bool* whole = nullptr) {
  std::vector<std::vector<uint8_t>> out;
  size_t at = 0;
  while (at + 4 <= log.size()) {
    uint16_t len = u16(log, at);
    if (len < 4 || at + len > log.size()) break;
    out.emplace_back(log.begin() + static_cast<long>(at), log.begin() + static_cast<long>(at + len));
    at += len;
  }
  if (whole != nullptr) *whole = at == log.size();
  return out;
}

// Each test gets a runtime directory of its own and no pop-ups.
class KernelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zavkt-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    rt_ = tmpl;
    setenv("ZAV_RUNTIME_DIR", rt_.c_str(), 1);
    setenv("ZAV_POPUP", "none", 1);
    unsetenv("ZAV_LOG_DIR");
    unsetenv("ZAV_TIME_SCALE");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(rt_, ec);
  }
  std::string logDir() const { return rt_ + "/log/"; }
  std::string traceLog() const { return logDir() + "ZAVTRACE.LOG"; }
  std::string traceBak() const { return logDir() + "ZAVTRACE.BAK"; }
  std::string errorLog() const { return logDir() + "ZAVERROR.LOG"; }
  std::string segment() const { return rt_ + "/SHAREMEM/OXM/ZAVG/RAS/MEMORY"; }
  std::string rt_;
};

}  // namespace kt
