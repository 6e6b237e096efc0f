// Service-manager notifications against a datagram socket the test binds and
// names in NOTIFY_SOCKET: no running service manager is needed.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "platform/service_notify.h"
#include "platform/syscalls.h"
#include "platform/unique_fd.h"
#include "temp_runtime.h"

namespace zav::platform {
namespace {

// A bound datagram socket playing the service manager. `name` is a path or
// an abstract name starting with '@'.
class FakeManager {
 public:
  // The socket is created directly with socket(); UniqueFd holds the descriptor for the object's
  // lifetime.
  explicit FakeManager(const std::string& name) : fd_(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path is zeroed by addr{}, so a path name is bound with its terminating NUL counted in
    // the length.
    std::memcpy(addr.sun_path, name.data(), name.size());
    socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() + 1);
    // An abstract name swaps the '@' for a leading NUL and counts no trailing NUL. For example,
    // "@ab" binds the three bytes NUL a b with length offset+3.
    if (name[0] == '@') {
      addr.sun_path[0] = '\0';
      length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
    }
    EXPECT_EQ(::bind(fd_.get(), reinterpret_cast<sockaddr*>(&addr), length), 0) << std::strerror(errno);
    ::setenv("NOTIFY_SOCKET", name.c_str(), 1);
  }
  // Unsetting NOTIFY_SOCKET stops later tests from reaching a socket that no longer exists.
  ~FakeManager() { ::unsetenv("NOTIFY_SOCKET"); }

  // The next datagram, or "" when none is waiting.
  std::string next() {
    char buf[4096];
    // MSG_DONTWAIT makes an empty queue return -1 at once instead of blocking, and next() turns
    // that into "".
    const ssize_t n = ::recv(fd_.get(), buf, sizeof buf, MSG_DONTWAIT);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  }

 private:
  UniqueFd fd_;
};

TEST(ServiceNotifyTest, ReportsReachThePathSocketInTheOrderOfAStartAndStop) {
  TempRuntimeDir dir;
  FakeManager manager(dir.file("notify"));
  auto notify = ServiceNotify::fromEnvironment();
  ASSERT_TRUE(notify.ok()) << notify.status().message();
  ASSERT_TRUE(notify->active());

  // 3000 ms must arrive as 3000000 microseconds. Each report is one datagram, with its assignment
  // first and STATUS last.
  ASSERT_TRUE(notify->extendTimeout(std::chrono::milliseconds(3000), "starting").ok());
  ASSERT_TRUE(notify->ready("running\nREADY=0").ok());  // a line end must not start an assignment
  ASSERT_TRUE(notify->stopping("stopping").ok());
  ASSERT_TRUE(notify->status("stopped").ok());

  EXPECT_EQ(manager.next(), "EXTEND_TIMEOUT_USEC=3000000\nSTATUS=starting");
  // Only "running" survives as the status; the embedded "READY=0" line is not sent as a second
  // assignment.
  EXPECT_EQ(manager.next(), "READY=1\nSTATUS=running");
  EXPECT_EQ(manager.next(), "STOPPING=1\nSTATUS=stopping");
  EXPECT_EQ(manager.next(), "STATUS=stopped");
  // The empty string proves no fifth datagram was sent.
  EXPECT_EQ(manager.next(), "");
}

TEST(ServiceNotifyTest, AbstractNamesAreReached) {
  // The pid in the name keeps concurrent runs of this test from binding the same abstract name.
  const std::string name = "@zav-notify-test-" + std::to_string(::getpid());
  FakeManager manager(name);
  auto notify = ServiceNotify::fromEnvironment();
  ASSERT_TRUE(notify.ok()) << notify.status().message();
  ASSERT_TRUE(notify->ready().ok());
  EXPECT_EQ(manager.next(), "READY=1");
}

// Without NOTIFY_SOCKET the object is inactive, and reports return success without sending
// anything.
TEST(ServiceNotifyTest, WithoutNotifySocketReportsSucceedAndGoNowhere) {
  ::unsetenv("NOTIFY_SOCKET");
  auto notify = ServiceNotify::fromEnvironment();
  ASSERT_TRUE(notify.ok());
  EXPECT_FALSE(notify->active());
  EXPECT_TRUE(notify->ready("running").ok());
}

TEST(ServiceNotifyTest, BadNamesAndMissingManagersAreErrors) {
  struct Case {
    std::string name;
    const char* why;
  } cases[] = {
      {"relative/path", "neither a path nor an abstract name"},
      {"@", "an abstract name needs at least one character"},
      {"/" + std::string(200, 'x'), "longer than a socket address holds"},
  };
  for (const Case& c : cases) {
    // Names are checked when the target is built, so each bad name fails here with EINVAL before
    // any socket exists.
    auto notify = ServiceNotify::toSocket(c.name);
    EXPECT_FALSE(notify.ok()) << c.why;
    EXPECT_EQ(notify.err(), EINVAL) << c.why;
  }
  TempRuntimeDir dir;
  // A well-formed path that nobody bound is accepted, so the failure appears only on sending, with
  // "sendto" in the message.
  auto nobody = ServiceNotify::toSocket(dir.file("nobody-listens"));
  ASSERT_TRUE(nobody.ok());
  Status sent = nobody->ready();
  EXPECT_FALSE(sent.ok());
  EXPECT_NE(sent.message().find("sendto"), std::string::npos) << sent.message();
}

TEST(ServiceNotifyTest, AFailedSocketCallIsReported) {
  TempRuntimeDir dir;
  FakeManager manager(dir.file("notify"));
  SysCalls table = realSysCalls();
  // Only socket() fails. fromEnvironment still succeeds because the socket is created when a
  // report is sent, and ready() then returns EMFILE.
  table.socket = [](int, int, int) {
    errno = EMFILE;
    return -1;
  };
  ScopedSysCalls scoped(table);
  auto notify = ServiceNotify::fromEnvironment();
  ASSERT_TRUE(notify.ok());
  EXPECT_EQ(notify->ready().err(), EMFILE);
  // The manager received nothing.
  EXPECT_EQ(manager.next(), "");
}

}  // namespace
}  // namespace zav::platform
