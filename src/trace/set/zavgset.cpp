// zavgset: shows and changes the RAS kernel's settings and each program's
// trace options in the shared control block.
//
// Exit status: 1 when every option was accepted, 0 when one failed (the
// settings tool's historical convention; scripts test for 1).
#include <cstdio>
#include <cstring>
#include <exception>

#include "platform/program_version.h"
#include "trace/kernel/zavgras.h"
#include "trace/kernel/zavgsetc.h"

namespace {

// This full help is shown only when the single argument is --help; a run without arguments gets
// just the one usage line.
constexpr const char* kUsage =
    "Usage: zavgset \"parms\"\n"
    "\n"
    "Options (keyword after '-' or '/', case does not matter):\n"
    "  -PRINT                 show the current settings (nothing is changed)\n"
    "  -FLUSH                 write the trace buffer to the trace log (nothing is changed)\n"
    "  -PATH dir/             directory prefix of the log files (keep the trailing '/')\n"
    "  -TRC_NAME name         trace log name (ZAVTRACE)\n"
    "  -ERR_NAME name         error log name (ZAVERROR)\n"
    "  -MSG_NAME name         message log name (ZAVMESSAGE)\n"
    "  -TRC_SIZE kb           trace log size before rotation, 512..10240 (else 512)\n"
    "  -ERR_SIZE kb           error log size before rotation, 512..10240 (else 512)\n"
    "  -MSG_SIZE kb           message log size\n"
    "  -BUFFER_SIZE bytes     trace buffer size of a new segment, 8192..1048576 (else 65536)\n"
    "  -DATA_SIZE n           maximum data size\n"
    "  -FLUSH_INT n           flush interval\n"
    "  -FLUSH_NOTIFY Y|N      notify on flush\n"
    "  -LOG_TO_DISK Y|N       write the trace buffer to disk when it is flushed\n"
    "  -INPUT_FILE file       apply the options of a file of 'KEYWORD = value' lines\n"
    "  -APP name              select a registered program (its trace kinds are cleared)\n"
    "  -ENTRY_TRACE -EXIT_TRACE -API_TRACE -GUI_TRACE -USER_TRACE -MEMORY_TRACE\n"
    "                         switch a trace kind on for the selected program\n"
    "  -TRACE_LEVEL_1 .. -TRACE_LEVEL_4\n"
    "                         trace level of the selected program\n"
    "\n"
    "Example: zavgset -APP kazkv_agent -ENTRY_TRACE -EXIT_TRACE -TRACE_LEVEL_3\n"
    "     or: zavgset \"-APP kazkv_agent -ENTRY_TRACE -EXIT_TRACE -TRACE_LEVEL_3\"\n"
    "Exit status: 1 when every option was accepted, 0 otherwise.\n";

}  // namespace

int main(int argc, char** argv) {
  if (zav::platform::answerVersion("zavgset", argc, argv)) return 0;
  // Without options it prints the short usage and returns 0, the same status as a failed option.
  if (argc < 2) {
    std::printf("Usage: zavgset \"parms\"\n");
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kUsage, stdout);
    return 0;
  }

  ZRAS_VALUES_HANDLE handle = nullptr;
  ZAVGINITTRACE("RasControlTool", "", &handle);
  ZRAS_TRACE_BUFFER_CB_PTR block = ZAVGINITGETCBPTR();
  // Without the shared block nothing can be shown or changed, and the status 0 follows the failure
  // convention.
  if (block == nullptr) {
    std::fprintf(stderr, "zavgset: the RAS kernel's shared settings are not available\n");
    return 0;
  }

  ZRAS_BOOLEAN accepted = 0;
  try {
    // Being static, the settings object is built once and is not destroyed when the try block
    // ends; its destructor runs only at process exit.
    static zavgSet settings(block);  // lives to the end of the process
    // zavgset "parms": one argument holding all the options is applied as
    // an option string.
    const bool one_string = argc == 2 && std::strpbrk(argv[1], " \t") != nullptr;
    accepted = one_string ? settings.parseArgs(argv[1]) : settings.parseArgs(argc, argv);
    // Printing and flushing run after every option has been parsed, whatever their position among
    // the options.
    if (settings.printRequested()) settings.print();
    if (settings.flushRequested()) settings.flush();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zavgset: %s\n", e.what());
  }
  std::fflush(stdout);
  return accepted ? 1 : 0;
}
