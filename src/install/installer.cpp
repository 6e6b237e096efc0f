// The installation's fixed order of actions.
#include "install/installer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>
#include <utility>
#include <vector>

#include "install/config_update.h"
#include "install/copy_worker.h"
#include "install/desktop.h"
#include "install/file_ops.h"
#include "install/process_runner.h"
#include "install/strings.h"
#include "install/test_library.h"
#include "platform/runtime_dir.h"
#include "platform/syscalls.h"

namespace zav::install {
namespace {

// The command processor's status for a program it cannot find or start.
constexpr int kCommandNotFound = 127;

}  // namespace

int exitCodeOf(int status) {
  switch (status) {
    case kStatusCompleted: return 0;
    case kStatusNoScript: return 2;
    case kStatusRunning: return 3;
    case kStatusCancelled: return 4;
    case kStatusNoDirectory: return 5;
    case kStatusNoDrive: return 6;
    case kStatusDiskFull: return 7;
    case kStatusFilesFailed: return 8;
    default: return 1;
  }
}

Installer::Installer(InstallOptions options, InstallerSettings settings, const DriveMap& drives,
                     InstallerUi& ui, InstallLog& log)
    : options_(std::move(options)), settings_(std::move(settings)), drives_(drives), ui_(ui), log_(log) {
  log_fn_ = [this](const std::string& text) { log_.write(text); };
}

void Installer::requestCancel() {
  cancel_.store(true);
  std::lock_guard lock(progress_mutex_);
  if (progress_queue_) (void)progress_queue_->tryPost(UiMessage::close());
}

std::string Installer::legacyAbsolute(const std::string& path) const {
  return resolveLegacy(path, install_to_);
}

std::string Installer::host(const std::string& legacy) const {
  auto h = drives_.toHost(legacyAbsolute(legacy), driveOf(install_to_));
  return h.ok() ? *h : std::string();
}

int Installer::run() {
  log_.write(std::string(installString(str::kCommandLine)) + options_.arguments);
  int status = prepare();
  if (status == 0) status = lockDrives();
  if (status != 0) return status;
  return install();
}

// The runtime directory's lock keeps out installers that share it; one
// started with another runtime directory is kept out of the drives this one
// writes to (the install-to drive and the CONFIG.SYS drive) by a lock on
// each drive's directory, held to the end of the run.
int Installer::lockDrives() {
  std::vector<std::pair<dev_t, ino_t>> held;
  for (char letter : {driveOf(install_to_), driveOf(config_dir_)}) {
    const Drive* drive = drives_.find(letter);
    if (!drive) continue;  // the step that needs the drive reports it
    auto lock = platform::LockFile::openDirectory(drive->root);
    if (!lock.ok()) continue;
    struct stat st{};
    if (platform::sys().fstat(lock->fd(), &st) != 0) continue;
    // Two letters for one directory: one lock (a second flock would meet the first).
    if (std::find(held.begin(), held.end(), std::make_pair(st.st_dev, st.st_ino)) != held.end()) continue;
    auto taken = lock->tryLock();
    if (taken.ok() && !*taken) {
      std::fprintf(stderr, "korvalst: another installation is running on drive %c:\n", letter);
      log_.write(std::string("Another installation is running on drive ") + letter + ":");
      return kStatusRunning;
    }
    held.emplace_back(st.st_dev, st.st_ino);
    drive_locks_.push_back(std::move(*lock));
  }
  return 0;
}

// Response file, directories, script and selection: everything before the
// first action.
int Installer::prepare() {
  if (options_.unattended() && options_.response_file.empty()) {
    log_.write(installString(str::kNoResponseFile));
    failure_ = "/R: names no response file (a value that holds \"/\" must be put in double quotes, "
               "/R:\"/dir/file.rsp\")";
    return kStatusNoScript;
  }
  if (options_.unattended()) {
    response_host_ = options_.response_file;
    if (driveOf(response_host_)) response_host_ = drives_.toHost(response_host_).ok() ? *drives_.toHost(response_host_) : "";
    else if (!response_host_.empty() && response_host_[0] != '/') response_host_ = settings_.start_dir + "/" + response_host_;
    bool not_opened = false;
    auto report = responseProblemReporter();
    auto problem = [&](int number, const std::string& insert) {
      not_opened = not_opened || number == 2;
      report(number, insert);
    };
    response_ = ResponseFile::read(response_host_, readResponseText, resolveWithDrives(drives_), problem);
    if (!response_) {
      // Opened but not read to its end (or an include not read to its end):
      // an unattended installation never runs on half its selections.
      log_.write(std::string(not_opened ? installString(str::kNoResponseFile) : "Unable to read response file: ") +
                 options_.response_file);
      failure_ = std::string(not_opened ? "cannot open" : "cannot read") + " the response file " +
                 options_.response_file;
      return kStatusNoScript;
    }
  }
  char target = options_.target_drive.empty()
                    ? settings_.boot_drive
                    : static_cast<char>(std::toupper(static_cast<unsigned char>(options_.target_drive[0])));
  std::string dir = response_ && response_->installTo() ? *response_->installTo() : "\\KORVAL";
  if (char drive = driveOf(dir)) {
    // "InstallTo" names the directory without its drive; one written with
    // a drive all the same must be a drive of the map, as the directories
    // window demands, and then takes the target drive's place.
    if (!drives_.has(drive)) {
      const std::string fallback = std::string(1, target) + ":\\KORVAL";
      ui_.messageBox(installString(str::kToTitle), formatText(installString(str::kToBadDrive), {fallback}), Buttons::kOk, Icon::kWarning);
      log_.write(std::string(installString(str::kCannotCreate)) + dir);
      return kStatusNoDrive;
    }
    target = drive;
    dir = dir.substr(2);
  }
  if (dir.empty() || (dir[0] != '\\' && dir[0] != '/')) dir = "\\" + dir;
  install_to_ = std::string(1, target) + ":" + dir;
  while (install_to_.size() > 3 && install_to_.back() == '\\') install_to_.pop_back();

  if (!options_.source.empty()) {
    source_ = options_.source;
    if (!driveOf(source_)) {
      std::string abs = source_[0] == '/' ? source_ : settings_.start_dir + "/" + source_;
      source_ = drives_.toLegacy(abs).value_or(source_);
    }
  } else {
    source_ = drives_.toLegacy(settings_.start_dir).value_or("A:\\");
  }
  if (source_.empty() || source_.back() != '\\') source_ += '\\';
  config_dir_ = options_.config_dir.empty() ? std::string(1, settings_.boot_drive) + ":\\" : options_.config_dir;
  if (config_dir_.back() != '\\') config_dir_ += '\\';

  if (!options_.unattended()) {
    DirectoriesDialog d{source_, install_to_, &drives_};
    // "Install CANCELLED!" belongs to a cancel once copying has begun.
    if (ui_.runDirectoriesDialog(d) != kResultGoOn) return kStatusCancelled;
    source_ = d.source.back() == '\\' ? d.source : d.source + "\\";
    install_to_ = d.install_to;
    while (install_to_.size() > 3 && install_to_.back() == '\\') install_to_.pop_back();
  }
  return 0;
}

bool Installer::openScript(InstallScript& script) {
  auto dir = drives_.toHost(source_);
  std::string name = "install.ini";
  if (dir.ok()) {
    auto preferred = drives_.toHost(source_ + "instnew.ini");
    if (preferred.ok() && pathExists(*preferred)) name = "instnew.ini";
  }
  auto path = drives_.toHost(source_ + name);
  if (path.ok()) {
    auto s = InstallScript::open(*path, log_fn_);
    if (s.ok()) {
      script = std::move(*s);
      return true;
    }
  }
  log_.write(std::string(installString(str::kNoIniFile)) + source_ + name);
  ui_.messageBox(installString(str::kInstallTitle), installString(str::kNoScript), Buttons::kOk, Icon::kWarning);
  return false;
}

int Installer::install() {
  InstallScript script;
  if (!openScript(script)) return kStatusNoScript;
  auto library_path = drives_.toHost(source_ + "testins.dll");
  TestLibrary tests = library_path.ok() ? TestLibrary::load(*library_path) : TestLibrary();

  std::vector<std::string> selected;
  if (response_) {
    selected = response_->selectedKeywords();
  } else {
    SelectionDialog d{source_, install_to_, script.components(), 0, {}};
    if (ui_.runSelectionDialog(d) != kResultGoOn) return kStatusCancelled;
    if (d.selected_component < d.components.size()) {
      const ComponentChoice& c = d.components[d.selected_component];
      selected.push_back(c.component.keyword);
      for (size_t i : d.selected_options) {
        if (i < c.options.size()) selected.push_back(c.options[i].keyword);
      }
    }
  }
  const char* dmi = std::getenv("DMIPATH");
  ScriptVariables vars{settings_.boot_drive, install_to_, source_, dmi};
  actions_ = script.readActions(selected, vars, tests, log_fn_);

  if (int s = makeInstallDir(); s != 0) return s;
  copyHelpers();
  makeDirectories();
  if (int s = copyFiles(); s != 0) return s;
  createObjects();
  runCommands();
  changeConfig();
  if (platform::sys().chdir(host(install_to_).c_str()) != 0) {
    // Nothing depends on it any more; the installation is complete.
  }
  return finish();
}

// Step 9: the final box (interactive) and the log. Files that could not be
// copied or unpacked take the place of the success sentence, and the log
// names them. Changes to CONFIG.SYS that could be saved nowhere are said in
// every mode (line mode, the final box), and the run is no success.
int Installer::finish() {
  const size_t failed = failed_files_.size();
  std::string summary;
  if (failed) {
    summary = std::to_string(failed) + (failed == 1 ? " file" : " files") +
              " could not be copied or unpacked.  ";
  }
  std::string lost;
  if (!config_lost_.ok())
    lost = "The changes to CONFIG.SYS could be saved neither in CONFIG.SYS nor in CONFIG.NEW: " +
           config_lost_.message();
  if (!options_.unattended()) {
    std::string text = failed ? summary + "See the install log.  " : "";
    if (!lost.empty()) text += lost + "\n\n";
    if (config_changed_ || !failed) text += installString(config_changed_ ? str::kConfigChanged : str::kInstalled);
    if (actions_.security_warning) text += installString(str::kSecurityWarning);
    const bool bad = failed || !lost.empty();
    ui_.messageBox(installString(str::kCompleteTitle), text, Buttons::kOk, bad ? Icon::kWarning : Icon::kInformation);
  } else if (!lost.empty()) {
    ui_.messageBox(installString(str::kConfigTitle), lost, Buttons::kOk, Icon::kError);
  }
  if (failed) {
    failure_ = summary + "The install log names them.";
    std::string names;
    for (const std::string& f : failed_files_) names += (names.empty() ? "" : ", ") + f;
    log_.write(summary.substr(0, summary.size() - 3) + ": " + names);
  }
  if (!lost.empty()) {
    log_.write(lost);
    failure_ += (failure_.empty() ? "" : "  ") + lost;
    const int err = config_lost_.err();
    return err == ENOSPC || err == EDQUOT ? kStatusDiskFull : kStatusFailed;
  }
  log_.write(installString(str::kCompleted));
  return failed ? kStatusFilesFailed : kStatusCompleted;
}

// Steps 1 and 2: the install-to directory exists and is current.
int Installer::makeInstallDir() {
  auto fail = [this](int status) {
    log_.write(std::string(installString(str::kCannotCreate)) + install_to_);
    return status;
  };
  auto dir = drives_.toHost(install_to_);
  if (!dir.ok()) return fail(kStatusNoDirectory);
  if (!makeLevels(*dir).ok() && !isDirectory(*dir)) return fail(kStatusNoDirectory);
  if (!drives_.has(driveOf(install_to_))) return fail(kStatusNoDrive);
  if (platform::sys().chdir(dir->c_str()) != 0) return fail(kStatusNoDirectory);
  removeStaleTempsIn(*dir);
  return 0;
}

// Step 3: the unpacker and (unattended) the response file.
void Installer::copyHelpers() {
  QuotaTarget quota{&drives_, driveOf(install_to_)};
  auto unpacker = drives_.toHost(source_ + "UNPACK.EXE");
  if (unpacker.ok() && pathExists(*unpacker)) {
    auto s = copyFileAtomic(*unpacker, host(install_to_) + "/UNPACK.EXE", quota);
    if (!s.ok()) log_.write("Unable to copy UNPACK.EXE: " + s.message());
  }
  if (!response_) return;
  std::string name = options_.response_file;
  std::string from = response_host_;
  if (!driveOf(name) && name.find('\\') == std::string::npos && name.find('/') == std::string::npos) {
    auto beside = drives_.toHost(source_ + name);
    if (beside.ok() && pathExists(*beside)) from = *beside;
  }
  if (!pathExists(from)) return;
  auto s = copyFileAtomic(from, host(install_to_) + "/" + baseName(from), quota);
  if (!s.ok()) log_.write("Unable to copy " + name + ": " + s.message());
}

// Step 4: "MD" directories; failures are not reported.
void Installer::makeDirectories() {
  for (const std::string& d : actions_.directories) {
    std::string h = host(d);
    if (!h.empty()) (void)makeLevels(h);
  }
}

// Step 5: the copy thread under the progress window.
int Installer::copyFiles() {
  UiQueue queue;
  CopySetup setup;
  setup.actions = &actions_;
  setup.drives = &drives_;
  setup.source = source_;
  setup.install_to = install_to_;
  setup.unpacker = host(install_to_) + "/UNPACK.EXE";
  setup.log = log_fn_;
  setup.cancel = &cancel_;
  auto sem = platform::resourcePath("\\SEM32\\QTLK\\NETIPC.SEM");
  if (sem.ok()) setup.network_semaphore = *sem;
  CopyWorker worker(std::move(setup), queue);
  {
    std::lock_guard lock(progress_mutex_);
    progress_queue_ = &queue;
  }
  worker.start();
  int result = cancel_.load() ? kResultCancelled : ui_.runProgress(queue, worker);
  const bool full = result == kResultDiskFull || worker.diskFull();
  if (result != kResultGoOn || cancel_.load() || full) {
    worker.stop();
  } else {
    worker.join();  // it has posted UM_CLOSE and ends by itself
  }
  {
    std::lock_guard lock(progress_mutex_);
    progress_queue_ = nullptr;
  }
  source_ = worker.source();
  failed_files_ = worker.failures();
  if (result == kResultGoOn && !cancel_.load() && !full) return 0;
  log_.write(installString(str::kCancelled));
  return full ? kStatusDiskFull : kStatusCancelled;
}

// Step 6: folders, startup objects, then program objects.
void Installer::createObjects() {
  Desktop desktop(settings_.desktop_dir, [this](const std::string& legacy) { return host(legacy); });
  for (const std::string& line : actions_.sf) (void)desktop.createFolder(parseObjectLine(line, false));
  for (const std::string& line : actions_.ss) {
    DesktopObject o = parseObjectLine(line, false);
    o.location = "<WP_START>";
    (void)desktop.createProgram(o);
  }
  for (const std::string& line : actions_.so) (void)desktop.createProgram(parseObjectLine(line, true));
}

// Step 7: "RN2" then "RN" through the command processor, one at a time.
void Installer::runCommands() {
  if (actions_.rn2.empty() && actions_.rn.empty()) return;
  const std::string response = options_.unattended() ? "/R:" + options_.arguments : "";
  UiQueue queue;
  std::thread wait_window;
  // The wait-window thread uses these to its very end: they must outlive it.
  std::mutex m;
  std::condition_variable cv;
  bool up = false;
  if (!options_.unattended()) {
    wait_window = std::thread([&] {
      ui_.runWaitWindow(queue, [&] {
        std::lock_guard lock(m);
        up = true;
        cv.notify_all();
      });
      std::lock_guard lock(m);
      up = true;
      cv.notify_all();
    });
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return up; });
    lock.unlock();
    platform::sys().sleep(std::chrono::milliseconds(50));
  }
  std::vector<std::string> texts;
  for (const std::string& c : actions_.rn2) texts.push_back(formatText("/C " + install_to_ + "\\" + c + " ", {response}));
  for (const std::string& c : actions_.rn) texts.push_back(formatText("/C " + c + " ", {install_to_, response}));
  ProcessRunner runner;
  for (const std::string& text : texts) {
    auto r = runner.run({settings_.comspec, text});
    // 127: the command processor could not find or start the program.
    if (!r.ok() || (r->exited() && r->code() == kCommandNotFound))
      log_.write(std::string(installString(str::kCannotExecute)) + "CMD.EXE " + text + "\n");
  }
  if (wait_window.joinable()) {
    queue.post(UiMessage::close());
    wait_window.join();
  }
}

// Step 8.
void Installer::changeConfig() {
  ConfigUpdate update;
  update.lists = ConfigLists::of(actions_);
  update.drives = &drives_;
  update.config_dir = config_dir_;
  update.install_to = install_to_;
  update.unattended = options_.unattended();
  update.change_config = response_ && response_->changeConfig();
  update.route.offered = actions_.pxlogsup;
  update.route.route = response_ && response_->routeNmvt();
  if (!options_.unattended()) {
    update.route.ask = [this] {
      std::string text = std::string(installString(str::kAlertRouteText)) + "\n\n" + installString(str::kAlertRouteQuestion);
      return ui_.messageBox(installString(str::kAlertRouteTitle), text, Buttons::kYesNo, Icon::kQuestion) == Answer::kYes;
    };
  }
  update.ui = &ui_;
  update.log = log_fn_;
  config_changed_ = runConfigUpdate(update);
  config_lost_ = update.lost;
}

}  // namespace zav::install
