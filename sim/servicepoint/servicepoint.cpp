// servicepoint - the service point stand-in: runs one RUNCMD text through the
// relay client bound to the command route "BLYTHMOR.ZAVHKORV" and returns what
// the client prints, as the real service point returns it to the host.
//
// The text's blank-separated words become the client's arguments. The client
// is zavhclnt beside this program, or $ZAV_RELAY_CLIENT.
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "platform/child_process.h"
#include "platform/program_path.h"
#include "platform/program_version.h"

namespace {

std::string clientPath() {
  if (const char* env = std::getenv("ZAV_RELAY_CLIENT"); env && *env) return env;
  const std::string dir = zav::platform::programDir();
  return dir.empty() ? "zavhclnt" : dir + "/zavhclnt";
}

}  // namespace

int main(int argc, char** argv) {
  if (zav::platform::answerVersion("servicepoint", argc, argv)) return 0;
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::printf("usage: servicepoint RUNCMD-TEXT...\n"
                "Starts the relay client with the text's words and prints what it prints.\n"
                "Exit status: the client's, or 125 when it could not be run.\n");
    return 0;
  }
  std::vector<std::string> args{clientPath()};
  for (int i = 1; i < argc; ++i) {
    std::istringstream in(argv[i]);
    for (std::string word; in >> word;) args.push_back(word);
  }
  // The client bounds its own waits; this limit only catches a client that hangs.
  auto run = zav::platform::runCapture(args, std::chrono::hours(1));
  if (!run.ok()) {
    std::fprintf(stderr, "servicepoint: cannot run %s: %s\n", args[0].c_str(), run.status().message().c_str());
    return 125;
  }
  std::fwrite(run->output.data(), 1, run->output.size(), stdout);
  std::fflush(stdout);
  if (run->timed_out) return 124;
  return run->status.exited() ? run->status.code() : 125;
}
