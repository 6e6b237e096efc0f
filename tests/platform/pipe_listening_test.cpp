// Whether a pipe's server listens, asked without connecting to it: what a
// host waiting for the agent relies on.
#include <sys/socket.h>
#include <sys/un.h>

#include <cstdio>

#include <gtest/gtest.h>

#include "platform/message_pipe.h"
#include "platform/unique_fd.h"
#include "temp_runtime.h"

namespace {

using zav::platform::PipeListener;

// A socket bound at `path` that does not listen (a server between its bind
// and its listen, or a file left by a dead one).
zav::platform::UniqueFd boundOnly(const std::string& path) {
  zav::platform::UniqueFd fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  EXPECT_EQ(0, bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr)) << path;
  return fd;
}

TEST(PipeListening, OnlyAListenerAtExactlyThatPath) {
  TempRuntimeDir rt;
  const std::string path = rt.file("KAZPIPE");
  EXPECT_FALSE(PipeListener::listening(path)) << "nothing there yet";
  {
    auto listener = PipeListener::listen(path);
    ASSERT_TRUE(listener.ok()) << listener.status().message();
    EXPECT_TRUE(PipeListener::listening(path));
    EXPECT_FALSE(PipeListener::listening(path.substr(0, path.size() - 1))) << "a prefix of the path";
    EXPECT_FALSE(PipeListener::listening(path + "2")) << "a longer path";
  }
  EXPECT_FALSE(PipeListener::listening(path)) << "the listener is gone";
  const auto bound = boundOnly(rt.file("BOUND"));
  EXPECT_FALSE(PipeListener::listening(rt.file("BOUND"))) << "bound but not listening";
  EXPECT_FALSE(PipeListener::listening(rt.file("with space/KAZPIPE")));
}

}  // namespace
