// ServiceHost in this process with failures injected through the system-call
// table: whatever call fails on the way up or in the control loop, the
// service reports stop pending and stopped with a non-zero exit code, and
// ends instead of waiting for something that can no longer happen. Its
// notifications go to a datagram socket of the test; its ports are free ones
// nothing listens on.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ntservice/event_log.h"
#include "ntservice/service_host.h"
#include "ntservice/service_settings.h"
#include "ntservice/service_status.h"
#include "platform/loopback.h"
#include "platform/service_notify.h"
#include "platform/syscalls.h"
#include "platform/unique_fd.h"
#include "scoped_env.h"

namespace zavsvc {
namespace {

using zav::platform::SysCalls;
using zav::platform::UniqueFd;
using namespace std::chrono_literals;

// A runtime directory of the test's own (the start-now event lives there).
class OwnRuntimeDir {
 public:
  OwnRuntimeDir() {
    char dir[] = "/tmp/zav-svc-faults.XXXXXX";
    path_ = ::mkdtemp(dir) != nullptr ? dir : "";
    EXPECT_FALSE(path_.empty());
    env_.set(path_.c_str());
  }
  ~OwnRuntimeDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

 private:
  std::string path_;
  zavtest::ScopedEnv env_{"ZAV_RUNTIME_DIR", nullptr};
};

// The service manager's end: an abstract datagram socket.
class NotifySocket {
 public:
  NotifySocket() : name_("@zav-svc-faults-" + std::to_string(::getpid())) {
    fd_.reset(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    name_.copy(addr.sun_path, name_.size());
    addr.sun_path[0] = '\0';
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name_.size());
    EXPECT_EQ(::bind(fd_.get(), reinterpret_cast<sockaddr*>(&addr), length), 0) << std::strerror(errno);
  }
  const std::string& name() const { return name_; }
  // Every notification received so far, in order.
  std::vector<std::string> received() const {
    std::vector<std::string> all;
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd_.get(), buffer, sizeof buffer, 0)) > 0;) all.emplace_back(buffer, n);
    return all;
  }

 private:
  std::string name_;
  UniqueFd fd_;
};

ServicePorts freePorts() {
  int ports[4] = {};
  UniqueFd held[4];
  for (int i = 0; i < 4; ++i) held[i] = std::move(*zav::platform::listenLoopback(0, &ports[i]));
  return {ports[0], ports[1], ports[2], ports[3]};  // given up again: nothing listens there
}

struct Fault {
  const char* why;
  long long delayMinutes;  // the worker's start-up delay (a stop ends it)
  // Puts the failure into `table`; `control` is the id of the control thread.
  std::function<void(SysCalls& table, const std::atomic<std::thread::id>& control)> inject;
};

TEST(ServiceFaults, AFailingCallStopsTheServiceWithAnExitCode) {
  const Fault faults[] = {
      {"the front door's port cannot be bound", 0,
       [](SysCalls& t, const std::atomic<std::thread::id>&) {
         t.bind = [](int, const sockaddr*, socklen_t) {
           errno = EACCES;
           return -1;
         };
       }},
      {"the control thread's wait fails while the worker waits out the start-up delay", 10,
       [](SysCalls& t, const std::atomic<std::thread::id>& control) {
         t.poll = [real = t.poll, &control](pollfd* fds, nfds_t n, int timeout) {
           if (std::this_thread::get_id() != control.load()) return real(fds, n, timeout);
           errno = ENOMEM;
           return -1;
         };
       }},
  };
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.why);
    OwnRuntimeDir runtime;
    NotifySocket manager;
    const ServicePorts ports = freePorts();
    std::atomic<std::thread::id> control;
    SysCalls table = zav::platform::realSysCalls();
    fault.inject(table, control);
    zav::platform::ScopedSysCalls scope(table);

    EventLog log(true);
    ServiceStatus status(false, std::move(*zav::platform::ServiceNotify::toSocket(manager.name())), log);
    ServiceHost host(ServiceSettings::defaults(), ports, fault.delayMinutes, status, log);
    std::packaged_task<int()> run([&host, &control] {
      control = std::this_thread::get_id();
      return host.run();
    });
    std::future<int> code = run.get_future();
    std::thread thread(std::move(run));
    if (code.wait_for(60s) != std::future_status::ready) {
      // Its threads cannot be joined or left behind safely: end here.
      std::fprintf(stderr, "FAILED: %s: the service did not end\n", fault.why);
      std::fflush(nullptr);
      std::_Exit(1);
    }
    thread.join();
    EXPECT_EQ(code.get(), 1);
    const std::vector<std::string> notes = manager.received();
    ASSERT_FALSE(notes.empty());
    EXPECT_EQ(notes.back(), "STATUS=stopped, exit code 1");
    bool stopping = false, ready = false;
    for (const std::string& note : notes) {
      stopping = stopping || note.rfind("STOPPING=1\n", 0) == 0;
      ready = ready || note.find("READY=1") != std::string::npos;
    }
    EXPECT_TRUE(stopping) << "stop pending is reported before stopped";
    EXPECT_FALSE(ready) << "a service that never came up never says it is ready";
  }
}

}  // namespace
}  // namespace zavsvc
