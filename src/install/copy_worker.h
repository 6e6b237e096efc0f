// CopyWorker: the copy thread. It stops the product's network interface,
// then works through the diskette lists in order (only as many diskettes as
// the script has labels), copying and unpacking, and reports to the progress
// window through the UiQueue only: status and percent texts, the diskette
// prompt (UM_NEED_DISK, answered through DiskPromptAnswer), UM_DISK_FULL and
// UM_CLOSE. It also is the prompt's answer channel: the front end calls
// accept() or cancel() on the main thread while this thread waits.
//
// Copies are published in batches (platform::DurableBatch): each file
// appears whole or not at all, and the sync is paid once for a batch.
//
// Cancel is cooperative: the shared cancel flag is looked at between files
// and between chunks of a copy; stop() also ends a running unpacker and
// waits for the thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "install/drive_map.h"
#include "install/file_ops.h"
#include "install/install_script.h"
#include "install/installer_ui.h"
#include "install/process_runner.h"
#include "platform/durable_batch.h"

namespace zav::install {

struct CopySetup {
  const ScriptActions* actions = nullptr;
  const DriveMap* drives = nullptr;
  std::string source;      // legacy, ends with "\"
  std::string install_to;  // legacy, no trailing "\"
  std::string unpacker;    // Linux path of UNPACK.EXE in the install-to directory
  LogFn log;
  std::atomic<bool>* cancel = nullptr;
  std::string network_semaphore;  // Linux path of the interface's event semaphore
  std::chrono::milliseconds network_wait{5000};
};

class CopyWorker : public DiskPromptAnswer {
 public:
  CopyWorker(CopySetup setup, UiQueue& queue) : s_(std::move(setup)), queue_(queue) {}
  ~CopyWorker() override {
    if (thread_.joinable()) stop();
  }

  void start();
  // Sets the cancel flag, ends a running unpacker, wakes a waiting prompt
  // and joins the thread. Harmless when the thread has ended.
  void stop();

  // Waits for a thread that has ended its work by itself.
  void join() {
    if (thread_.joinable()) thread_.join();
  }

  bool diskFull() const { return disk_full_.load(); }
  std::string source() const;
  // The entries that could not be copied or unpacked ("A:\X.DAT to
  // C:\KORVAL\X.DAT"), in the order they failed. Read it once the thread
  // has ended.
  const std::vector<std::string>& failures() const { return failures_; }

  void accept(const std::string& entered) override;
  void cancel() override;

 private:
  void run();
  void stopNetwork();
  // Waits until the source (Linux path) exists, asking for diskette `disk`;
  // false when cancelled. `name` is the source name; the path is formed
  // again from the (possibly new) source directory.
  bool waitForSource(int disk, const std::string& name, std::string& legacy, SourceFile& found);
  // Returns false when the work must end (disk full or cancel).
  bool doEntry(int disk, const FileEntry& e);
  bool copyEntry(const FileEntry& e, const std::string& legacy, const SourceFile& from,
                 const std::string& target);
  // Logs why the copy or unpack `what` ("A:\X to C:\KORVAL") failed and
  // counts it among the failures.
  void failed(const std::string& verb, const std::string& what, const std::string& why);
  bool unpackEntry(const std::string& legacy, const std::string& path, const std::string& target);
  // Syncs and renames the copies staged so far; logs those that fail.
  void publishStaged();
  bool cancelled() const { return s_.cancel->load(); }
  void sleepUnlessCancelled(std::chrono::milliseconds d);

  CopySetup s_;
  UiQueue& queue_;
  std::thread thread_;
  ProcessRunner unpacker_;
  // Copies made since the last publish: they are synced once together,
  // at the end of a diskette, before an unpack or a diskette prompt.
  platform::DurableBatch batch_;
  std::atomic<bool> disk_full_{false};
  std::vector<std::string> failures_;  // written by the thread only
  mutable std::mutex mutex_;
  std::condition_variable answered_;
  bool answer_ready_ = false;
};

// The legacy path's last component ("DISK1\PROG.EXE" -> "PROG.EXE").
std::string baseName(const std::string& legacy);

}  // namespace zav::install
