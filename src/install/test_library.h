// TestLibrary: the script's test functions, from "testins.dll" in the source
// directory (a shared object of that name, loaded once at start). A test is
// "NULL" (true), "NAME" (NAME called without argument), "NAME(text)" (called
// with the text) or either form after "!" (negated). A function the library
// does not export, or a missing library, gives false.
//
// The library is code shipped with the install media: loading it runs it.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace zav::install {

class TestLibrary {
 public:
  TestLibrary() = default;  // no library: every function is false
  // Loads `path`; a file that is missing or not loadable gives an empty one.
  static TestLibrary load(const std::string& path);
  ~TestLibrary();
  TestLibrary(TestLibrary&&) noexcept;
  TestLibrary& operator=(TestLibrary&&) noexcept;

  bool loaded() const { return handle_ != nullptr; }

  // Evaluates a test text. `log` receives "invalid test function: <test>"
  // for a "(" without ")" (the test is then false).
  bool evaluate(const std::string& test, const std::function<void(const std::string&)>& log) const;

 private:
  bool call(const std::string& name, const std::string* argument) const;
  void* handle_ = nullptr;
};

}  // namespace zav::install
