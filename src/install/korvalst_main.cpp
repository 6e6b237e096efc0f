// korvalst: the installer program.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "install/command_line.h"
#include "install/desktop.h"
#include "install/drive_map.h"
#include "install/install_log.h"
#include "install/installer.h"
#include "install/plain_ui.h"
#include "install/strings.h"
#include "install/terminal_ui.h"
#include "platform/lock_file.h"
#include "platform/program_path.h"
#include "platform/program_version.h"
#include "platform/runtime_dir.h"
#include "platform/syscalls.h"
#include "platform/termination_signals.h"
#include "platform/unique_fd.h"

namespace {

using namespace zav::install;

constexpr const char* kUsage =
    "usage: korvalst [/R:response-file] [/S:source-dir] [/T:target-drive] [/L1:log-file]\n"
    "                [/TU:config-sys-dir] [/E:x] [/G:x] [/SN:x]\n"
    "Installs the product from the source directory (diskettes or a directory) under the\n"
    "control of its install script (instnew.ini or install.ini). /R: runs unattended.\n"
    "A switch value ends at the next \"/\": quote Linux paths, '/R:\"/dir/kv.rsp\"'.\n"
    "Environment: ZAV_DRIVES (A=/dir,C=/dir:hpfs:free=N), ZAV_BOOT (boot drive, default C),\n"
    "ZAV_DESKTOP_DIR, COMSPEC, ZAV_UI=plain (line mode).\n"
    "Exit status: 0 installed, 2 no response file or script, 3 another installer runs,\n"
    "4 cancelled, 5 install-to directory failed, 6 its drive failed, 7 disk full,\n"
    "8 installed but files could not be copied or unpacked, 1 other errors.\n";

// How long a cancelled run may take to stop by itself, in milliseconds.
constexpr int kCancelGrace = 5000;

std::string exeDir() {
  const std::string dir = zav::platform::programDir();
  return dir.empty() ? std::string(".") : dir;
}

// A path given on the command line without a drive letter is a Linux path
// relative to where the installer started.
std::string hostArgument(const std::string& value, const DriveMap& drives, const std::string& start) {
  if (value.empty()) return value;
  if (driveOf(value)) {
    auto h = drives.toHost(value);
    return h.ok() ? *h : value;
  }
  return value[0] == '/' ? value : start + "/" + value;
}

}  // namespace

int main(int argc, char** argv) {
  if (zav::platform::answerVersion("korvalst", argc, argv)) return 0;
  std::vector<std::string> args(argv + 1, argv + argc);
  InstallOptions options = parseCommandLine(args);
  if (options.help) {
    std::cout << kUsage;
    return 0;
  }
  auto drives = DriveMap::fromEnvironment();
  if (!drives.ok()) {
    std::cerr << "korvalst: " << drives.status().message() << "\n";
    return 1;
  }
  InstallerSettings settings;
  if (const char* b = std::getenv("ZAV_BOOT"); b && std::isalpha(static_cast<unsigned char>(b[0])))
    settings.boot_drive = static_cast<char>(std::toupper(static_cast<unsigned char>(b[0])));
  settings.desktop_dir = Desktop::defaultDir();
  const char* comspec = std::getenv("COMSPEC");
  settings.comspec = comspec && *comspec ? comspec : exeDir() + "/zavcmd";
  settings.start_dir = zav::platform::currentDir();

  zav::platform::ignoreSigpipe();
  auto sem = zav::platform::resourcePath("\\SEM32\\KORVAL\\INSTALL.SEM");
  if (!sem.ok()) {
    std::cerr << "korvalst: " << sem.status().message() << "\n";
    return 1;
  }
  auto lock = zav::platform::LockFile::create(*sem);
  if (!lock.ok()) {
    std::cerr << "korvalst: " << lock.status().message() << "\n";
    return 1;
  }
  auto taken = lock->tryLock();
  if (!taken.ok() || !*taken) {
    std::cerr << "korvalst: another installation is running\n";
    return exitCodeOf(kStatusRunning);
  }

  InstallLog log(hostArgument(options.log_file, *drives, settings.start_dir));
  std::unique_ptr<InstallerUi> ui;
  const char* mode = std::getenv("ZAV_UI");
  bool plain = (mode && std::string(mode) == "plain") || !zav::platform::sys().isatty(STDOUT_FILENO);
  if (!plain) {
    std::string source = options.source.empty() ? settings.start_dir
                                                : hostArgument(options.source, *drives, settings.start_dir);
    ui = makeTerminalUi(source);
  }
  if (!ui) ui = std::make_unique<PlainUi>(std::cin, std::cout);

  Installer installer(options, settings, *drives, *ui, log);
  // A termination signal cancels the installation the way the Cancel
  // button does.
  auto signals = zav::platform::TerminationSignals::install();
  // The watcher sleeps until a signal comes or the installation is over
  // (a byte through `over`), so the end of the run never waits for it.
  // A run that has not ended kCancelGrace after the signal (a line-mode
  // prompt waiting for input), or a second signal, ends the program as
  // cancelled: every file is whole either way, and the locks go with it.
  int ends[2] = {-1, -1};
  const bool watched = signals.ok() && zav::platform::sys().pipe2(ends, O_CLOEXEC) == 0;
  zav::platform::UniqueFd over_read(ends[0]), over_write(ends[1]);
  std::thread watcher;
  if (watched) {
    watcher = std::thread([&] {
      bool cancelling = false;
      while (true) {
        pollfd p[2] = {{signals->fd(), POLLIN, 0}, {over_read.get(), POLLIN, 0}};
        const int ready = zav::platform::sys().poll(p, 2, cancelling ? kCancelGrace : -1);
        if (ready < 0) continue;
        if (p[1].revents) return;
        const bool signalled = p[0].revents && signals->take() != 0;
        if (ready == 0 || (signalled && cancelling)) {
          log.write(installString(str::kCancelled));
          std::fprintf(stderr, "korvalst: cancelled by a termination signal\n");
          _exit(exitCodeOf(kStatusCancelled));
        }
        if (signalled) {
          installer.requestCancel();
          cancelling = true;
        }
      }
    });
  }
  int status = installer.run();
  if (watcher.joinable()) {
    char byte = 1;
    (void)zav::platform::sys().write(over_write.get(), &byte, 1);
    watcher.join();
  }
  std::cout.flush();
  if (!installer.failure().empty()) std::cerr << "korvalst: " << installer.failure() << "\n";
  return exitCodeOf(status);
}
