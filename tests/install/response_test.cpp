// Response files: keys, blocks, includes and their numbered problems.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "install/response_file.h"

namespace zav::install {
namespace {

using Failure = ResponseText::Failure;

struct Files {
  std::map<std::string, std::string> files;
  // Files whose reading stops with a failure after their text.
  std::map<std::string, Failure> failing;
  std::vector<std::pair<int, std::string>> problems;

  std::optional<ResponseFile> read(const std::string& path) {
    return ResponseFile::read(
        path,
        [this](const std::string& p) {
          auto it = files.find(p);
          if (it == files.end()) return ResponseText::notOpened();
          auto f = failing.find(p);
          return ResponseText{f == failing.end() ? Failure::kNone : f->second, it->second};
        },
        [](const std::string& name, const std::string&) { return name; },
        [this](int n, const std::string& insert) { problems.push_back({n, insert}); });
  }
};

TEST(ResponseFile, KeysValuesBlocksAndComments) {
  Files f;
  f.files["main"] =
      "* comment\n; comment\n\n  Package = AGENT\nPACKAGE=CONSOLE\nOptions = NETIF  ALERTS \n"
      "InstallTo = \\PROD\\DIR \nStandalone\nBlock = (\n  a = (\n  b\n  )\n)\nChangeConfig = Yes\n"
      "RouteNMVT = true\n= novalue\n)\n";
  auto r = f.read("main");
  ASSERT_TRUE(r);
  // Package values come first in file order, then each blank-separated word of Options, so
  // "PACKAGE" matches the key regardless of case and the double blank between NETIF and ALERTS
  // yields no empty keyword.
  EXPECT_EQ(r->selectedKeywords(), (std::vector<std::string>{"AGENT", "CONSOLE", "NETIF", "ALERTS"}));
  // The value loses its trailing blank, while the backslashes stay as written.
  EXPECT_EQ(*r->installTo(), "\\PROD\\DIR");
  EXPECT_FALSE(r->changeConfig());  // only T... or 1... count
  EXPECT_TRUE(r->routeNmvt());
  bool block = false;
  for (const auto& e : r->entries()) {
    if (e.key == "Block") {
      block = true;
      // A block's value is its inner lines, from the line after "Block = (" to the line before the
      // ")" that matches it. The nested "a = (" and its ")" stay inside, indentation is kept and
      // there is no final line end.
      EXPECT_EQ(e.value, "  a = (\n  b\n  )");
    }
    if (e.key == "Standalone") {
      EXPECT_EQ(e.value, "");
    }
  }
  EXPECT_TRUE(block);
  EXPECT_EQ(f.problems, (std::vector<std::pair<int, std::string>>{{3, "16"}, {3, "17"}}));
}

TEST(ResponseFile, IncludesAreBoundedAndCyclesRefused) {
  Files f;
  // main includes an existing file, a file that does not exist and itself, and "two" includes
  // "one" back, so the read meets two cycles and one missing file.
  f.files["main"] = "include = one\nPackage = MAIN\ninclude = missing\ninclude = main\n";
  f.files["one"] = "Package = ONE\ninclude = two\n";
  f.files["two"] = "Package = TWO\ninclude = one\nChangeConfig = 1\n";
  auto r = f.read("main");
  ASSERT_TRUE(r);
  // Included entries are placed at the point of the include: ONE and then TWO both come before
  // MAIN's own Package. A refused include does not drop the rest of its file, because ChangeConfig
  // = 1 from "two" still counts.
  EXPECT_EQ(r->selectedKeywords(), (std::vector<std::string>{"ONE", "TWO", "MAIN"}));
  EXPECT_TRUE(r->changeConfig());
  // A cycle, a missing file and a self-include all report the same problem 5, naming the include
  // as written. They come in the order they were met, with the deepest one ("one", included from
  // "two") first.
  EXPECT_EQ(f.problems, (std::vector<std::pair<int, std::string>>{{5, "one"}, {5, "missing"}, {5, "main"}}));

  Files deep;
  // Chain f0 -> f1 -> ... -> f11, where f11 includes an f12 that does not exist. Because the depth
  // limit stops the chain first, f12 is never asked for.
  for (int i = 0; i < 12; ++i)
    deep.files["f" + std::to_string(i)] = "Package = P" + std::to_string(i) + "\ninclude = f" + std::to_string(i + 1) + "\n";
  auto d = deep.read("f0");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->selectedKeywords().size(), 9u);  // the file and 8 levels of includes
  // The include of f9 from f8 is refused with the same problem 5 as a cycle. The read still
  // succeeds with what came before, and f10 and later files are never opened.
  EXPECT_EQ(deep.problems, (std::vector<std::pair<int, std::string>>{{5, "f9"}}));
}

TEST(ResponseFile, MissingFileAndOpenBlock) {
  Files f;
  // An unknown top-level file makes the whole read return nothing and reports problem 2 with its
  // path, while an unknown include only reports problem 5.
  EXPECT_FALSE(f.read("none"));
  f.files["open"] = "Package = A\nB = (\nline\n";
  auto r = f.read("open");
  ASSERT_TRUE(r);
  // A block that is never closed is reported as problem 7, with the insert "3" for this three-line
  // file, and the read still returns a result.
  EXPECT_EQ(f.problems, (std::vector<std::pair<int, std::string>>{{2, "none"}, {7, "3"}}));
}

// A file that cannot be read to its end fails the whole read, with the
// problem of its kind, counted inside a block when the text stopped in one;
// only a file that cannot be opened is "cannot be opened".
TEST(ResponseFile, ReadFailuresAreNotOpenFailures) {
  // One case: the text "inc" yields before its failure, the failure kind, and the single problem
  // number expected.
  struct Row {
    const char* why;
    std::string text;  // what "inc" gave before it stopped
    Failure failure;
    int problem;
  };
  // Problem numbers by failure: kRead gives 4 between lines and 8 inside a block, kStorage gives
  // 1, and kOther gives 6 between lines and 9 inside a block.
  const Row rows[] = {
      {"read error between lines", "Package = B\n", Failure::kRead, 4},
      {"read error inside a block", "Block = (\n  line\n", Failure::kRead, 8},
      {"out of storage", "Package = B\n", Failure::kStorage, 1},
      {"unexpected result between lines", "Package = B\n", Failure::kOther, 6},
      {"unexpected result inside a block", "Block = (\n", Failure::kOther, 9},
  };
  for (const Row& row : rows) {
    // Each row starts with a fresh Files, so problems from one row never carry into the next.
    Files f;
    f.files["main"] = "Package = A\ninclude = inc\nPackage = C\n";
    f.files["inc"] = row.text;
    f.failing["inc"] = row.failure;
    EXPECT_FALSE(f.read("main")) << row.why;
    // The only problem names the included file "inc", and not "main", even though main's own lines
    // were all read.
    EXPECT_EQ(f.problems, (std::vector<std::pair<int, std::string>>{{row.problem, "inc"}})) << row.why;
  }
  Files top;
  top.files["main"] = "Package = A\n";
  top.failing["main"] = Failure::kRead;
  EXPECT_FALSE(top.read("main"));
  // A failing top-level file uses the same problem 4 as a failing include, with its own name as
  // the insert.
  EXPECT_EQ(top.problems, (std::vector<std::pair<int, std::string>>{{4, "main"}}));
}

// Includes as the legacy installer's users wrote them: a drive letter and
// backslashes, a name relative to the including file's directory, a
// leading backslash on its drive, another case than on disk, CR LF lines.
TEST(ResponseFile, IncludesWithDrivesAndBackslashes) {
  namespace fs = std::filesystem;
  // The process id in the directory name keeps test processes that run at the same time from
  // sharing files.
  const fs::path root = fs::temp_directory_path() / ("zav-rsp-" + std::to_string(getpid()));
  // Clears anything left by an earlier run that used the same process id.
  fs::remove_all(root);
  auto put = [](const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    // Binary mode writes the "\r\n" line ends byte for byte.
    std::ofstream(p, std::ios::binary) << text;
  };
  // The four includes are a path on a mapped drive C, a path relative to KV.RSP's directory, a
  // path from the root of KV.RSP's own drive A, and a path on a drive Q that is not mapped.
  put(root / "a" / "KV.RSP",
      "Package = AGENT\r\ninclude = C:\\RSP\\COMMON.RSP\r\ninclude = sub\\local.rsp\r\n"
      "include = \\SHARED.RSP\r\ninclude = Q:\\NONE.RSP\r\n");
  // The directory and file names differ in case from "C:\RSP\COMMON.RSP", so resolving must match
  // names regardless of case.
  put(root / "c" / "Rsp" / "common.rsp", "Options = NETIF\r\n");
  put(root / "a" / "SUB" / "LOCAL.RSP", "Options = ALERTS\r\n");
  put(root / "a" / "shared.rsp", "ChangeConfig = TRUE\r\n");
  auto drives = DriveMap::parse("A=" + (root / "a").string() + ",C=" + (root / "c").string());
  ASSERT_TRUE(drives.ok());
  std::vector<std::pair<int, std::string>> problems;
  auto r = ResponseFile::read((root / "a" / "KV.RSP").string(), readResponseText, resolveWithDrives(*drives),
                              [&](int n, const std::string& insert) { problems.push_back({n, insert}); });
  ASSERT_TRUE(r);
  EXPECT_EQ(r->selectedKeywords(), (std::vector<std::string>{"AGENT", "NETIF", "ALERTS"}));
  EXPECT_TRUE(r->changeConfig());
  EXPECT_EQ(problems, (std::vector<std::pair<int, std::string>>{{5, "Q:\\NONE.RSP"}}));  // no drive Q
  fs::remove_all(root);
}

TEST(ResponseFile, MessagesComeFromTheMessageFile) {
  // ZAV_SOURCE_DIR must be set by the test environment, since the result of getenv goes straight
  // into a std::string.
  std::string dir = std::string(std::getenv("ZAV_SOURCE_DIR")) + "/sim/package/respfile.msg";
  // The insert takes the place of the line number in message 3's text.
  EXPECT_EQ(responseMessage(dir, 3, "12"), "RSP003: Syntax error in the response file at line 12.\n");
  EXPECT_EQ(responseMessage("/nonexistent/respfile.msg", 3, "1"), "Message file /nonexistent/respfile.msg not found\n");
  // A number with no entry in the message file still yields a text, one that mentions a result
  // code.
  EXPECT_NE(responseMessage(dir, 77, "1").find("result code"), std::string::npos);
}

}  // namespace
}  // namespace zav::install
