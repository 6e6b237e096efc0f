// The service manager as the service build sees it: one small interface for
// the commands install and remove need, its realisation over systemctl, and
// install and remove themselves (the unit file in $ZAV_UNIT_DIR, default
// /etc/systemd/system). Tests give install and remove a recording stand-in,
// since no service manager runs where the tests run.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace zavsvc {

class ServiceManager {
 public:
  virtual ~ServiceManager() = default;
  virtual zav::platform::Status daemonReload() = 0;
  // Start at boot (enable) or no longer (disable).
  virtual zav::platform::Status enable(const std::string& unit) = 0;
  virtual zav::platform::Status disable(const std::string& unit) = 0;
  virtual zav::platform::Status start(const std::string& unit) = 0;
  // Asks the unit to stop and returns at once.
  virtual zav::platform::Status stop(const std::string& unit) = 0;
  // "active", "activating", "deactivating", "inactive", "failed", ...
  virtual std::string isActive(const std::string& unit) = 0;
};

// Runs $ZAV_SYSTEMCTL (default "systemctl") for each command.
class SystemctlManager : public ServiceManager {
 public:
  SystemctlManager();
  zav::platform::Status daemonReload() override;
  zav::platform::Status enable(const std::string& unit) override;
  zav::platform::Status disable(const std::string& unit) override;
  zav::platform::Status start(const std::string& unit) override;
  zav::platform::Status stop(const std::string& unit) override;
  std::string isActive(const std::string& unit) override;

 private:
  zav::platform::Status run(std::initializer_list<std::string> args, std::string* output = nullptr);
  std::string program_;
};

// The unit file for a program at `programPath`: the repository's unit with
// its ExecStart= line naming that program.
std::string unitFileText(std::string_view programPath);
// Where unit files go: $ZAV_UNIT_DIR, else /etc/systemd/system.
std::string unitDirectory();
std::string unitName();  // "zavhsvc.service"

// Writes the unit file, reloads the manager and enables the unit; prints the
// outcome (or the failing step with its error text) on `out`. 0 or 1.
int installService(ServiceManager& manager, const std::string& unitDir, std::string_view programPath,
                   std::FILE* out);
// Asks the service to stop, prints one progress mark per poll (a second
// apart by default) while it is stopping (at most `limit` polls), says
// whether it stopped, disables it, deletes the unit file and reloads. 0 or 1.
using Sleeper = std::function<void(std::chrono::milliseconds)>;
int removeService(ServiceManager& manager, const std::string& unitDir, std::FILE* out, const Sleeper& sleep,
                  int limit = 600);

}  // namespace zavsvc
