// Installer: one installation from the command line to the exit status.
//
// The main thread reads the response file and the script, runs the front
// end's dialogs (interactive) and then works through the fixed order:
// install-to directory, current directory, helpers, "MD" directories, the
// copy thread with the progress window, desktop objects, commands and
// CONFIG.SYS. The copy thread (install/copy_worker.h) talks to the front
// end only through the UiQueue. run() returns the legacy status word; see
// exitCodeOf() for the Linux exit code.
//
// Borrowed: the front end, the log and the drive map outlive the Installer.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "install/command_line.h"
#include "install/drive_map.h"
#include "install/install_log.h"
#include "install/install_script.h"
#include "install/installer_ui.h"
#include "install/response_file.h"
#include "platform/lock_file.h"
#include "platform/status.h"

namespace zav::install {

// Legacy status words.
constexpr int kStatusCompleted = 0xFE00;
constexpr int kStatusNoScript = 2048;  // response file or script cannot be opened
constexpr int kStatusRunning = 2052;   // another installer runs
constexpr int kStatusCancelled = 5636;
constexpr int kStatusNoDirectory = 4608;
constexpr int kStatusNoDrive = 2066;
constexpr int kStatusDiskFull = 4616;
// Ours: every step was carried out, but files could not be copied or unpacked.
constexpr int kStatusFilesFailed = 0xFE01;
constexpr int kStatusFailed = 1;  // any other failure

// The Linux exit code of a status word: 0xFE00 -> 0, 2048 -> 2, 2052 -> 3,
// 5636 -> 4, 4608 -> 5, 2066 -> 6, 4616 -> 7, 0xFE01 -> 8, anything else -> 1.
int exitCodeOf(int status);

struct InstallerSettings {
  char boot_drive = 'C';     // $ZAV_BOOT
  std::string desktop_dir;   // $ZAV_DESKTOP_DIR (or its default)
  std::string comspec;       // $COMSPEC (or zavcmd beside the installer)
  std::string start_dir;     // the Linux directory the installer started in
};

class Installer {
 public:
  Installer(InstallOptions options, InstallerSettings settings, const DriveMap& drives,
            InstallerUi& ui, InstallLog& log);

  int run();

  // Asks the installation to stop (a termination signal): the copy thread
  // stops between chunks and the progress window closes.
  void requestCancel();

  // After run(): why the installation did not complete as it should, in a
  // sentence for standard error; empty when it did.
  const std::string& failure() const { return failure_; }
  // After run(): the copies and unpacks that failed ("A:\X to C:\KORVAL\X").
  const std::vector<std::string>& failedFiles() const { return failed_files_; }

 private:
  struct State;
  int prepare();
  int lockDrives();
  int install();
  bool openScript(InstallScript& script);
  std::string legacyAbsolute(const std::string& path) const;
  std::string host(const std::string& legacy) const;

  int makeInstallDir();
  void copyHelpers();
  void makeDirectories();
  int copyFiles();
  void createObjects();
  void runCommands();
  void changeConfig();
  int finish();

  InstallOptions options_;
  InstallerSettings settings_;
  const DriveMap& drives_;
  InstallerUi& ui_;
  InstallLog& log_;
  LogFn log_fn_;

  std::string source_;      // legacy, ends with "\"
  std::string install_to_;  // legacy, no trailing "\"
  std::string config_dir_;  // legacy, ends with "\"
  std::string response_host_;
  std::optional<ResponseFile> response_;
  ScriptActions actions_;
  bool config_changed_ = false;
  platform::Status config_lost_;  // why CONFIG.SYS's changes were saved nowhere
  std::vector<std::string> failed_files_;
  std::string failure_;
  std::atomic<bool> cancel_{false};
  std::mutex progress_mutex_;          // guards progress_queue_
  UiQueue* progress_queue_ = nullptr;  // while the progress window runs
  std::vector<platform::LockFile> drive_locks_;  // held to the end of the run
};

}  // namespace zav::install
