// Response files: keys, blocks, includes and their numbered problems.
#include <map>

#include <gtest/gtest.h>

#include "install/response_file.h"

namespace zav::install {
namespace {

struct Files {
  std::map<std::string, std::string> files;
  std::vector<std::pair<int, std::string>> problems;

  std::optional<ResponseFile> read(const std::string& path) {
    return ResponseFile::read(
        path,
        [this](const std::string& p) -> std::optional<std::string> {
          auto it = files.find(p);
          if (it == files.end()) return std::nullopt;
          return it->second;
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
  EXPECT_EQ(r->selectedKeywords(), (std::vector<std::string>{"AGENT", "CONSOLE", "NETIF", "ALERTS"}));
  EXPECT_EQ(*r->installTo(), "\\PROD\\DIR");
  EXPECT_FALSE(r->changeConfig());  // only T... or 1... count
  EXPECT_TRUE(r->routeNmvt());
  bool block = false;
  for (const auto& e : r->entries()) {
    if (e.key == "Block") {
      block = true;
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
  f.files["main"] = "include = one\nPackage = MAIN\ninclude = missing\ninclude = main\n";
  f.files["one"] = "Package = ONE\ninclude = two\n";
  f.files["two"] = "Package = TWO\ninclude = one\nChangeConfig = 1\n";
  auto r = f.read("main");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->selectedKeywords(), (std::vector<std::string>{"ONE", "TWO", "MAIN"}));
  EXPECT_TRUE(r->changeConfig());
  EXPECT_EQ(f.problems, (std::vector<std::pair<int, std::string>>{{5, "one"}, {5, "missing"}, {5, "main"}}));

  Files deep;
  for (int i = 0; i < 12; ++i)
    deep.files["f" + std::to_string(i)] = "Package = P" + std::to_string(i) + "\ninclude = f" + std::to_string(i + 1) + "\n";
  auto d = deep.read("f0");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->selectedKeywords().size(), 9u);  // the file and 8 levels of includes
  EXPECT_EQ(deep.problems, (std::vector<std::pair<int, std::string>>{{5, "f9"}}));
}

TEST(ResponseFile, MissingFileAndOpenBlock) {
  Files f;
  EXPECT_FALSE(f.read("none"));
  f.files["open"] = "Package = A\nB = (\nline\n";
  auto r = f.read("open");
  ASSERT_TRUE(r);
  EXPECT_EQ(f.problems, (std::vector<std::pair<int, std::string>>{{2, "none"}, {7, "3"}}));
}

TEST(ResponseFile, MessagesComeFromTheMessageFile) {
  std::string dir = std::string(std::getenv("ZAV_SOURCE_DIR")) + "/sim/package/respfile.msg";
  EXPECT_EQ(responseMessage(dir, 3, "12"), "RSP003: Syntax error in the response file at line 12.\n");
  EXPECT_EQ(responseMessage("/nonexistent/respfile.msg", 3, "1"), "Message file /nonexistent/respfile.msg not found\n");
  EXPECT_NE(responseMessage(dir, 77, "1").find("result code"), std::string::npos);
}

}  // namespace
}  // namespace zav::install
