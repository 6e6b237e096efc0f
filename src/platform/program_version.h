// The project's version, set once in the top CMakeLists.txt (project VERSION),
// and the `--version` answer every program gives from here.
#pragma once

namespace zav::platform {

// The version text, e.g. "1.0.0".
const char* projectVersion();

// When the only argument is "--version", prints "<program> <version>" on
// standard output and returns true: the caller then exits 0. Otherwise
// returns false and prints nothing.
bool answerVersion(const char* program, int argc, char** argv);

}  // namespace zav::platform
