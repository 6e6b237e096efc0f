// The unpacker against hostile archives and failing disks: nothing is made
// outside the target, no link is written through, only files, directories
// and checked links are made, and a file is replaced whole or not at all.
#include <archive.h>
#include <archive_entry.h>
#include <limits.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/syscalls.h"
#include "unpacker.h"

namespace zav::unpack {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// One archive member as a hostile or careless packer writes it.
struct Member {
  Member(std::string n, std::string c, mode_t t = AE_IFREG, mode_t p = 0644, std::string h = "")
      : name(std::move(n)), content(std::move(c)), type(t), perm(p), hardlink(std::move(h)) {}
  std::string name;
  std::string content;  // file data, or the link's text
  mode_t type;
  mode_t perm;
  std::string hardlink;  // a hard link to this earlier member
};

Member dir(std::string name, mode_t perm = 0755) { return {std::move(name), "", AE_IFDIR, perm, ""}; }
Member link(std::string name, std::string to) { return {std::move(name), std::move(to), AE_IFLNK, 0777, ""}; }

void writeTar(const fs::path& path, const std::vector<Member>& members) {
  struct archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  archive_write_open_filename(a, path.c_str());
  for (const Member& m : members) {
    struct archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, m.name.c_str());
    archive_entry_set_filetype(e, m.type);
    archive_entry_set_perm(e, m.perm);
    if (!m.hardlink.empty()) archive_entry_set_hardlink(e, m.hardlink.c_str());
    if (m.type == AE_IFLNK) archive_entry_set_symlink(e, m.content.c_str());
    if (m.type == AE_IFCHR) archive_entry_set_rdev(e, makedev(1, 3));
    const bool data = m.type == AE_IFREG && m.hardlink.empty();
    archive_entry_set_size(e, data ? static_cast<la_int64_t>(m.content.size()) : 0);
    archive_write_header(a, e);
    if (data) archive_write_data(a, m.content.data(), m.content.size());
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class UnpackerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "zav-unpack-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    base_ = pattern;
    target_ = base_ / "drive" / "KORVAL";
    fs::create_directories(target_);
    fs::create_directories(base_ / "outside");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(base_, ec);
  }

  int unpack(const std::vector<Member>& members, long long limit = -1) {
    writeTar(base_ / "IN.TAR", members);
    err_.str("");
    return Unpacker(target_.string(), limit, err_).run((base_ / "IN.TAR").string());
  }

  // Everything under the target, links followed where they go.
  void expectNothingLeadsOutside() {
    const std::string top = fs::canonical(target_).string();
    for (const auto& e : fs::recursive_directory_iterator(target_)) {
      if (!e.is_symlink()) continue;
      std::error_code ec;
      const std::string where = fs::weakly_canonical(e.path(), ec).string();
      EXPECT_TRUE(where == top || where.rfind(top + "/", 0) == 0) << e.path() << " leads to " << where;
    }
    EXPECT_TRUE(fs::is_empty(base_ / "outside")) << "nothing was written outside the target";
  }

  std::vector<std::string> leftovers() const {
    std::vector<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(target_))
      if (e.path().filename().string().find(".~zavtmp.") != std::string::npos) found.push_back(e.path());
    return found;
  }

  fs::path base_, target_;
  std::ostringstream err_;
};

// The chain of links that each pass a look at their text alone, ending in a
// link that leads out of the target and a member written through it.
std::vector<Member> escapingChain() {
  std::vector<Member> m{link("x", "."), link("u0", "x/..")};
  for (int i = 1; i < 12; ++i) m.push_back(link("u" + std::to_string(i), "u" + std::to_string(i - 1) + "/.."));
  m.push_back(link("ESC", "u11/outside"));
  m.push_back({"ESC/planted.txt", "owned"});
  return m;
}

TEST_F(UnpackerTest, HostileArchivesAreRefusedAndNothingLeadsOutside) {
  struct Row {
    const char* why;
    std::vector<Member> members;
    std::vector<const char*> absent;  // under the target
  };
  const std::vector<Row> rows = {
      {"a chain of links, each harmless to look at, climbing out", escapingChain(), {"u0"}},
      {"a link replaced later so that an earlier one leads out",
       {dir("a"), dir("a/b"), link("x", "a/b"), link("u0", "x/../../outside"), link("x", ".")},
       {"u0"}},
      {"links whose text climbs out, from the top and from below",
       {link("up", "../outside"), dir("a"), link("a/l", "../../outside"), link("abs", "/tmp")},
       {"up", "a/l", "abs"}},
      {"a file written through a link planted by an earlier member",
       {link("d", "."), link("d2", "d/../.."), {"d2/outside/f.txt", "x"}},
       {"d2"}},
      {"absolute and climbing names", {{"/tmp/abs.txt", "x"}, {"../outside/up.txt", "x"}}, {}},
      {"a hard link to a file outside the target", {{"h", "", AE_IFREG, 0644, "../outside/secret"}}, {"h"}},
  };
  for (const Row& r : rows) {
    fs::remove_all(target_);
    fs::create_directories(target_);
    EXPECT_EQ(unpack(r.members), kRefused) << r.why << "\n" << err_.str();
    expectNothingLeadsOutside();
    for (const char* name : r.absent) EXPECT_FALSE(fs::is_symlink(target_ / name)) << r.why << ": " << name;
    EXPECT_THAT(err_.str(), HasSubstr("UNPACK.EXE: refused member ")) << r.why;
  }
}

TEST_F(UnpackerTest, ALinkAlreadyOnDiskIsNeverWrittenThrough) {
  // Planted by someone else (or an earlier archive): the member is refused.
  fs::create_directory_symlink(base_ / "outside", target_ / "BIN");
  EXPECT_EQ(unpack({{"BIN/KORVAL.EXE", "program"}, {"KEPT.TXT", "kept"}}), kRefused);
  EXPECT_TRUE(fs::is_empty(base_ / "outside"));
  EXPECT_EQ(slurp(target_ / "KEPT.TXT"), "kept") << "the other members are unpacked";
  // A link at a file's own name is replaced, its target untouched.
  std::ofstream(base_ / "victim") << "victim";
  fs::create_symlink(base_ / "victim", target_ / "README.TXT");
  EXPECT_EQ(unpack({{"README.TXT", "new"}}), kOk) << err_.str();
  EXPECT_FALSE(fs::is_symlink(target_ / "README.TXT"));
  EXPECT_EQ(slurp(target_ / "README.TXT"), "new");
  EXPECT_EQ(slurp(base_ / "victim"), "victim");
}

TEST_F(UnpackerTest, OnlyFilesDirectoriesAndLinksWithoutSpecialBits) {
  fs::permissions(target_, fs::perms(0750), fs::perm_options::replace);
  const mode_t old_umask = umask(022);
  const int code = unpack({
      dir(".", 0777),                           // the target itself
      {"SETUID", "x", AE_IFREG, 04755, ""},
      {"SETGID", "x", AE_IFREG, 02755, ""},
      dir("SHARED", 03777),
      {"null", "", AE_IFCHR, 0666, ""},
      {"pipe", "", AE_IFIFO, 0666, ""},
      {"COPY", "", AE_IFREG, 0644, "SETUID"},   // a hard link: a copy
      link("LINK", "SETUID"),
  });
  umask(old_umask);
  EXPECT_EQ(code, kRefused) << err_.str();
  EXPECT_EQ(fs::status(target_).permissions(), fs::perms(0750)) << "the target's mode is never changed";
  struct stat st {};
  for (const char* name : {"SETUID", "SETGID", "SHARED", "COPY"}) {
    ASSERT_EQ(0, lstat((target_ / name).c_str(), &st)) << name;
    EXPECT_EQ(st.st_mode & 07000, 0u) << name << " keeps no set-uid, set-gid or sticky bit";
  }
  EXPECT_EQ(st.st_mode & 0777, 0755u) << "a hard link's copy has the file's permissions";
  EXPECT_EQ(slurp(target_ / "COPY"), "x");
  EXPECT_FALSE(fs::exists(fs::symlink_status(target_ / "null"))) << "no device node, even for root";
  EXPECT_FALSE(fs::exists(fs::symlink_status(target_ / "pipe")));
  EXPECT_EQ(fs::read_symlink(target_ / "LINK"), "SETUID");
}

// Files wait to be published together; a later member still sees every
// earlier one as the archive orders them.
TEST_F(UnpackerTest, LaterMembersSeeTheFilesBeforeThem) {
  struct Row {
    const char* why;
    std::vector<Member> members;
    int code;
    const char* name;      // under the target
    const char* content;   // a file's content, or a link's text
    bool isLink;
  };
  const std::vector<Row> rows = {
      {"a file given twice: the second wins", {{"F", "one"}, {"F", "two"}}, kOk, "F", "two", false},
      {"a hard link to a file of the same batch", {{"F", "data"}, {"H", "", AE_IFREG, 0644, "F"}}, kOk, "H", "data",
       false},
      {"a link replacing a file", {{"F", "data"}, link("F", "G")}, kOk, "F", "G", true},
      {"a file replacing a link", {link("F", "G"), {"F", "data"}}, kOk, "F", "data", false},
      {"a file in the way of a directory", {{"D", "file"}, {"D/F", "under"}}, kRefused, "D", "file", false},
  };
  for (const Row& r : rows) {
    fs::remove_all(target_);
    fs::create_directories(target_);
    EXPECT_EQ(unpack(r.members), r.code) << r.why << "\n" << err_.str();
    if (r.isLink) {
      EXPECT_EQ(fs::read_symlink(target_ / r.name), r.content) << r.why;
    } else {
      EXPECT_FALSE(fs::is_symlink(target_ / r.name)) << r.why;
      EXPECT_EQ(slurp(target_ / r.name), r.content) << r.why;
    }
    EXPECT_TRUE(leftovers().empty()) << r.why;
  }
}

TEST_F(UnpackerTest, AFailingWriteKeepsTheOldFileAndLeavesNoTemporary) {
  struct Row {
    const char* step;
    int err;
    int code;
    void (*inject)(platform::SysCalls&, int);
  };
  // Each entry fails at every call: the first write, the temporary's open...
  const Row rows[] = {
      {"write", ENOSPC, kDiskFull, [](platform::SysCalls& t, int e) {
         t.write = [e](int, const void*, size_t) -> ssize_t { errno = e; return -1; }; }},
      {"write", EIO, kWriteFailed, [](platform::SysCalls& t, int e) {
         t.write = [e](int, const void*, size_t) -> ssize_t { errno = e; return -1; }; }},
      {"open", ENOSPC, kDiskFull, [](platform::SysCalls& t, int e) {
         auto real = t.open;
         t.open = [real, e](const char* p, int f, mode_t m) {
           if (f & O_CREAT) { errno = e; return -1; }
           return real(p, f, m); }; }},
      {"sync", EDQUOT, kDiskFull, [](platform::SysCalls& t, int e) {
         t.fsync = [e](int) { errno = e; return -1; };
         t.syncfs = [e](int) { errno = e; return -1; }; }},
      {"rename", EIO, kWriteFailed, [](platform::SysCalls& t, int e) {
         t.rename = [e](const char*, const char*) { errno = e; return -1; }; }},
  };
  for (const Row& r : rows) {
    std::ofstream(target_ / "KORVAL.EXE") << "old program";
    platform::SysCalls table = platform::realSysCalls();
    r.inject(table, r.err);
    int code;
    writeTar(base_ / "IN.TAR", {{"KORVAL.EXE", std::string(300000, 'n')}, {"LATER.TXT", "later"}});
    {
      platform::ScopedSysCalls injected(table);
      code = Unpacker(target_.string(), -1, err_).run((base_ / "IN.TAR").string());
    }
    EXPECT_EQ(code, r.code) << r.step << " " << err_.str();
    EXPECT_EQ(slurp(target_ / "KORVAL.EXE"), "old program") << r.step;
    EXPECT_FALSE(fs::exists(target_ / "LATER.TXT")) << r.step << ": the unpack stops at the failure";
    EXPECT_TRUE(leftovers().empty()) << r.step;
  }
}

TEST_F(UnpackerTest, TheRoomGivenIsHonouredWholeOrNothing) {
  std::ofstream(target_ / "BIG.BIN") << "old";
  EXPECT_EQ(unpack({{"SMALL.BIN", "small"}, {"BIG.BIN", std::string(5000, 'b')}}, 1000), kDiskFull);
  EXPECT_EQ(slurp(target_ / "SMALL.BIN"), "small");
  EXPECT_EQ(slurp(target_ / "BIG.BIN"), "old");
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(UnpackerTest, TemporariesOfAKilledUnpackerAreRemovedByTheNextRun) {
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  const std::string killed = ".~zavtmp." + std::to_string(pid) + ".0";
  fs::create_directories(target_ / "BIN");
  std::ofstream(target_ / "BIN" / ("KORVAL.EXE" + killed)) << "half";
  std::ofstream(target_ / "BIN" / "NOTES.~tmp") << "the user's";
  EXPECT_EQ(unpack({{"BIN/KORVAL.EXE", "whole"}}), kOk) << err_.str();
  EXPECT_EQ(slurp(target_ / "BIN" / "KORVAL.EXE"), "whole");
  EXPECT_FALSE(fs::exists(target_ / "BIN" / ("KORVAL.EXE" + killed)));
  EXPECT_EQ(slurp(target_ / "BIN" / "NOTES.~tmp"), "the user's");
}

TEST_F(UnpackerTest, AFifoAsTheArchiveIsRefusedAtOnce) {
  ASSERT_EQ(0, mkfifo((base_ / "FIFO.TAR").c_str(), 0600));
  EXPECT_EQ(Unpacker(target_.string(), -1, err_).run((base_ / "FIFO.TAR").string()), kBadArchive);
  EXPECT_THAT(err_.str(), HasSubstr("not a regular file"));
}

// A real full file system: a small tmpfs in a mount namespace of this test's
// own (needs the right to mount; skipped without it).
TEST_F(UnpackerTest, AFullFileSystemFailsTheUnpackAndKeepsTheOldFile) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child alone enters the namespace; the mount ends with it.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", target_.c_str(), "tmpfs", 0, "size=256k") != 0)
      _exit(77);
    std::ofstream(target_ / "BIG.BIN") << "old";
    writeTar(base_ / "IN.TAR", {{"BIG.BIN", std::string(1 << 20, 'b')}});
    std::ostringstream err;
    const int code = Unpacker(target_.string(), -1, err).run((base_ / "IN.TAR").string());
    bool clean = true;
    for (const auto& e : fs::directory_iterator(target_)) clean &= e.path().filename() == "BIG.BIN";
    _exit(code == kDiskFull && slurp(target_ / "BIG.BIN") == "old" && clean ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no right to mount a tmpfs here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "exit 2, the old file whole, no temporary left";
}

}  // namespace
}  // namespace zav::unpack
