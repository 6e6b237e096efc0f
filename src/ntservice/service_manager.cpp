/*
 * Installs and removes the service as a systemd unit by driving systemctl through the
 * ServiceManager interface. SystemctlManager runs one child process per command with a 120-second
 * limit and turns a failing exit into an EIO status. installService writes the unit file from the
 * template with ExecStart= naming the program, then reloads and enables, stopping at the first
 * failure. removeService asks for a non-blocking stop, polls is-active while the unit is still up,
 * then disables, deletes the unit file and reloads; it goes past stop, disable and reload failures
 * but stops at a failed delete.
 */
#include "ntservice/service_manager.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "ntservice/service_texts.h"
#include "ntservice/zavhsvc_unit.h"
#include "platform/child_process.h"
#include "platform/replace_file.h"
#include "platform/syscalls.h"

using zav::platform::Status;

namespace zavsvc {

namespace {

constexpr std::chrono::seconds kSystemctlLimit{120};

}  // namespace

SystemctlManager::SystemctlManager() {
  // An empty ZAV_SYSTEMCTL counts as unset, so the default name is used.
  const char* program = std::getenv("ZAV_SYSTEMCTL");
  program_ = program != nullptr && *program ? program : "systemctl";
}

Status SystemctlManager::run(std::initializer_list<std::string> args, std::string* output) {
  std::vector<std::string> argv{program_};
  argv.insert(argv.end(), args);
  auto ran = zav::platform::runCapture(argv, kSystemctlLimit);
  if (!ran.ok()) return ran.status();
  // The output is handed back before the exit status is checked, so a caller gets it even when the
  // command fails.
  if (output != nullptr) *output = ran->output;
  if (!ran->status.success()) {
    // Only the first argument names the command in the message, e.g. "systemctl enable: " followed
    // by the exit description.
    return Status::error(EIO, program_ + " " + *args.begin() + ": " + ran->status.describe());
  }
  return {};
}

Status SystemctlManager::daemonReload() { return run({"daemon-reload"}); }
Status SystemctlManager::enable(const std::string& unit) { return run({"enable", unit}); }
Status SystemctlManager::disable(const std::string& unit) { return run({"disable", unit}); }
Status SystemctlManager::start(const std::string& unit) { return run({"start", unit}); }
// With --no-block systemctl returns without waiting for the stop job, which is why removeService
// polls is-active itself.
Status SystemctlManager::stop(const std::string& unit) { return run({"stop", "--no-block", unit}); }

std::string SystemctlManager::isActive(const std::string& unit) {
  std::string output;
  // The status is ignored because the state word comes from the output; "inactive\n" is trimmed to
  // "inactive", and no output at all (the program could not run) gives "unknown".
  run({"is-active", unit}, &output);  // non-zero for every state but active
  while (!output.empty() && (output.back() == '\n' || output.back() == ' ')) output.pop_back();
  return output.empty() ? "unknown" : output;
}

std::string unitFileText(std::string_view programPath) {
  std::string text = kUnitTemplate;
  // The key includes the newline, so only an ExecStart= at the start of a line matches; without
  // one the template is returned unchanged.
  const std::string key = "\nExecStart=";
  const size_t at = text.find(key);
  if (at != std::string::npos) {
    const size_t end = text.find('\n', at + key.size());
    // Everything between '=' and the line end is replaced: "\nExecStart=/old\n" becomes
    // "\nExecStart=" + programPath + "\n".
    text.replace(at + key.size(), end - at - key.size(), programPath);
  }
  return text;
}

std::string unitDirectory() {
  const char* dir = std::getenv("ZAV_UNIT_DIR");
  return dir != nullptr && *dir ? dir : "/etc/systemd/system";
}

std::string unitName() { return std::string(kServiceName) + ".service"; }

int installService(ServiceManager& manager, const std::string& unitDir, std::string_view programPath,
                   std::FILE* out) {
  const std::string path = unitDir + "/" + unitName();
  // The file is written before daemon-reload so the reload picks up the new text.
  if (Status s = zav::platform::replaceFile(path, unitFileText(programPath), 0644); !s.ok()) {
    std::fprintf(out, "%s not installed: writing the unit file failed: %s\n", kServiceName, s.message().c_str());
    return 1;
  }
  // Reload comes before enable; the first failing step ends with 1 and the written file is left in
  // place.
  for (auto step : {+[](ServiceManager& m) { return m.daemonReload(); },
                    +[](ServiceManager& m) { return m.enable(unitName()); }}) {
    if (Status s = step(manager); !s.ok()) {
      std::fprintf(out, "%s not installed: %s\n", kServiceName, s.message().c_str());
      return 1;
    }
  }
  std::fprintf(out, "%s installed (%s)\n", kServiceName, path.c_str());
  return 0;
}

int removeService(ServiceManager& manager, const std::string& unitDir, std::FILE* out, const Sleeper& sleep,
                  int limit) {
  const std::string unit = unitName();
  if (Status s = manager.stop(unit); !s.ok()) {
    std::fprintf(out, "stopping %s failed: %s\n", kServiceName, s.message().c_str());
  } else {
    std::fprintf(out, "Stopping %s", kServiceName);
    std::string state = manager.isActive(unit);
    // At most `limit` polls; with the default 600 and one-second sleeps this waits about ten
    // minutes.
    for (int polls = 0; (state == "deactivating" || state == "active") && polls < limit; ++polls) {
      std::fputc('.', out);
      std::fflush(out);
      sleep(std::chrono::milliseconds(1000));
      state = manager.isActive(unit);
    }
    // Any other state, including "unknown", counts as stopped.
    const bool stopped = state != "deactivating" && state != "active";
    std::fprintf(out, "\n%s %s\n", kServiceName, stopped ? "stopped" : "failed to stop");
  }
  int rc = 0;
  if (Status s = manager.disable(unit); !s.ok()) {
    std::fprintf(out, "disabling %s failed: %s\n", kServiceName, s.message().c_str());
    rc = 1;
  }
  const std::string path = unitDir + "/" + unit;
  // A unit file already gone (ENOENT) is not an error; any other failure returns 1 at once, before
  // the reload.
  if (zav::platform::sys().unlink(path.c_str()) != 0 && errno != ENOENT) {
    std::fprintf(out, "%s not removed: %s: %s\n", kServiceName, path.c_str(), std::strerror(errno));
    return 1;
  }
  if (Status s = manager.daemonReload(); !s.ok()) {
    std::fprintf(out, "reloading the service manager failed: %s\n", s.message().c_str());
    rc = 1;
  }
  std::fprintf(out, "%s removed\n", kServiceName);
  return rc;
}

}  // namespace zavsvc
