// Where the running program lies, and the directory part of a path: programs
// find their libraries, helpers and message files beside themselves.
#pragma once

#include <string>
#include <string_view>

namespace zav::platform {

// The running program's file (the link /proc/self/exe); empty when it
// cannot be read.
std::string programFile();

// The directory that holds the running program's file; empty when unknown.
std::string programDir();

// The current directory, absolute; empty when it cannot be told (removed,
// or a path longer than PATH_MAX).
std::string currentDir();

// The directory part of `path`, as dirname(1) gives it: "a/b/c" -> "a/b",
// "/c" -> "/", "c" -> ".", trailing slashes ignored ("a/b/" -> "a").
std::string dirName(std::string_view path);

}  // namespace zav::platform
