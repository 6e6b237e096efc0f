// console_fixture.h - the host console (zavconsole) as a real process beside
// a real agent with the demo's sample inventory, each test in its own runtime
// directory, and a plain HTTP client that can send any Host header.
#pragma once

#include <signal.h>
#include <sys/socket.h>

#include <functional>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "agent_fixture.h"
#include "platform/loopback.h"

namespace zavtest {

// zavconsole (or another of the build's programs) with its standard output
// and error drained on a thread.
class ConsoleProcess : public DrainedProcess {
 public:
  explicit ConsoleProcess(std::vector<std::string> args, const std::string& program = "zavconsole")
      : DrainedProcess(program, std::move(args)) {}
  // The page's address once printed, "" when it was not within `limit`.
  std::string url(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    static const std::regex printed("the console is at (http://127\\.0\\.0\\.1:([0-9]+)/\\?token=([0-9a-f]{32}))");
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      std::smatch m;
      const std::string out = output();
      if (std::regex_search(out, m, printed)) {
        port_ = std::stoi(m[2]);
        token_ = m[3];
        return m[1];
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return {};
  }
  int port() const { return port_; }
  const std::string& token() const { return token_; }

 private:
  int port_ = 0;
  std::string token_;
};

struct HttpAnswer {
  int status = 0;
  std::string body;
};

// One request on its own connection: `host` is sent as the Host header ("":
// none), each of `headers` as a line.
inline HttpAnswer httpRequest(int port, const std::string& method, const std::string& target,
                              const std::string& host, const std::vector<std::string>& headers = {}) {
  zav::platform::UniqueFd fd = zav::platform::connectLoopback(port);
  if (!fd) return {};
  std::string request = method + " " + target + " HTTP/1.1\r\n";
  if (!host.empty()) request += "Host: " + host + "\r\n";
  for (const std::string& h : headers) request += h + "\r\n";
  request += "Connection: close\r\nContent-Length: 0\r\n\r\n";
  if (send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return {};
  std::string answer;
  char buf[65536];
  for (ssize_t n; (n = recv(fd.get(), buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<size_t>(n));
  HttpAnswer out;
  if (answer.rfind("HTTP/1.1 ", 0) == 0) out.status = std::atoi(answer.c_str() + 9);
  const size_t body = answer.find("\r\n\r\n");
  if (body != std::string::npos) out.body = answer.substr(body + 4);
  return out;
}

// The system names of an inventory, as kvinvgen --dump lists them.
inline std::vector<std::string> inventorySystems(const std::string& inventory) {
  const auto dump = run({binDir() + "/kvinvgen", "--dump", inventory});
  std::vector<std::string> names;
  static const std::regex line("^  [0-9]+ '([^']+)'");
  bool inSystems = false;
  for (size_t start = 0; start < dump.output.size();) {
    size_t end = dump.output.find('\n', start);
    if (end == std::string::npos) end = dump.output.size();
    const std::string text = dump.output.substr(start, end - start);
    if (text.rfind("systems", 0) == 0) inSystems = true;
    else if (!text.empty() && text[0] != ' ') inSystems = false;
    std::smatch m;
    if (inSystems && std::regex_search(text, m, line)) names.push_back(m[1]);
    start = end + 1;
  }
  return names;
}

// Polls `done` until it holds or `limit` has passed; whether it held.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A runtime directory, the demo's sample inventory (12 systems) and the
// console's database path; the agent starts with start().
class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    inventory = runtime.work() + "/inventory.db";
    auto gen = run({binDir() + "/kvinvgen", "--systems", "12", "--out", inventory});
    ASSERT_TRUE(gen.status.success()) << gen.output;
    setenv("ZAV_KV_INVENTORY", inventory.c_str(), 1);
    const std::string path = binDir() + ":" + envOr("PATH", "/usr/bin:/bin");
    setenv("PATH", path.c_str(), 1);
    ASSERT_EQ(0, chdir(runtime.work().c_str()));
    db = runtime.work() + "/console.db";
  }

  void startAgent() {
    agent.emplace();
    ASSERT_TRUE(waitForPipe(runtime.rt())) << agent->output();
  }

  // The console with `extra` options, once it printed its address.
  void startConsole(std::vector<std::string> extra = {}) {
    extra.insert(extra.begin(), "--db=" + db);
    console.emplace(extra);
    url = console->url();
    ASSERT_FALSE(url.empty()) << console->output();
  }

  std::string get(const std::string& target) {
    const char* join = target.find('?') == std::string::npos ? "?" : "&";
    return httpRequest(console->port(), "GET", target + join + "token=" + console->token(),
                       "127.0.0.1:" + std::to_string(console->port()))
        .body;
  }

  TempRuntime runtime;
  std::string inventory, db, url;
  std::optional<AgentProcess> agent;
  std::optional<ConsoleProcess> console;
};

}  // namespace zavtest
