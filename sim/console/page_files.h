// page_files.h - the console's page (HTML, script, style) built into the
// program from sim/console/page by embed.cmake, so nothing is fetched from
// anywhere else and no file has to be installed beside it.
#pragma once

namespace zavconsole {

struct PageFile {
  const char* path;  // "/index.html", ...
  const char* content;
};

// Ends with {nullptr, nullptr}.
extern const PageFile kPageFiles[];

}  // namespace zavconsole
