// Test functions through dlopen/dlsym.
#include "install/test_library.h"

#include <dlfcn.h>

#include <utility>

namespace zav::install {
namespace {

// Strips spaces and tabs from both ends; a blank or empty text gives "", e.g. "  !F(x) " becomes
// "!F(x)".
std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

}  // namespace

// When dlopen fails, handle_ stays null, so the result is an empty library whose every call()
// answers false. RTLD_NOW resolves all symbols at load time.
TestLibrary TestLibrary::load(const std::string& path) {
  TestLibrary lib;
  lib.handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  return lib;
}

TestLibrary::~TestLibrary() {
  if (handle_) dlclose(handle_);
}

TestLibrary::TestLibrary(TestLibrary&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

TestLibrary& TestLibrary::operator=(TestLibrary&& other) noexcept {
  if (this != &other) {
    if (handle_) dlclose(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

// The symbol is called as int(const char*) when an argument is given, otherwise as int(); a
// nonzero return means true.
bool TestLibrary::call(const std::string& name, const std::string* argument) const {
  if (!handle_ || name.empty()) return false;
  void* symbol = dlsym(handle_, name.c_str());
  if (!symbol) return false;
  if (argument) {
    auto fn = reinterpret_cast<int (*)(const char*)>(symbol);
    return fn(argument->c_str()) != 0;
  }
  auto fn = reinterpret_cast<int (*)()>(symbol);
  return fn() != 0;
}

bool TestLibrary::evaluate(const std::string& test,
                           const std::function<void(const std::string&)>& log) const {
  std::string t = trim(test);
  bool negate = false;
  if (!t.empty() && t[0] == '!') {
    negate = true;
    t = trim(t.substr(1));
  }
  if (t == "NULL") return !negate;
  size_t open = t.find('(');
  // Without "(" the whole text is the name. negate != result flips the answer only after "!", e.g.
  // "!F" with F returning 0 gives true.
  if (open == std::string::npos) return negate != call(t, nullptr);
  size_t close = t.find(')', open);
  if (close == std::string::npos) {
    log("invalid test function: " + trim(test));
    return false;
  }
  std::string name = trim(t.substr(0, open));
  // The text between the first "(" and the next ")" is passed untrimmed, and anything after ")" is
  // ignored, e.g. "F( a )x" calls F with " a ".
  std::string argument = t.substr(open + 1, close - open - 1);
  return negate != call(name, &argument);
}

}  // namespace zav::install
