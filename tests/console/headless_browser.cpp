// headless_browser.cpp - chromium over its DevTools pipe (see headless_browser.h).
#include "headless_browser.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>
#include <vector>

// Passed to posix_spawn, so chromium gets this process's environment as it stands, including any
// variables the test has set.
extern char** environ;

namespace zavtest {

namespace {

// Bounds each call()'s wait for its own reply, not a whole open(); a chromium that never answers
// makes each call return null after this long.
constexpr auto kCallLimit = std::chrono::seconds(60);  // chromium's first start under load is slow

// Reads the standard base64 alphabet and skips every other character, '=' padding and line breaks
// included. Six bits go in per character and a byte comes out once eight are held: "TWE=" gives 18
// bits, so two bytes, and the last 2 bits are dropped.
std::string decodeBase64(const std::string& text) {
  std::string out;
  unsigned value = 0;
  int bits = 0;
  for (char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    else continue;
    // High bits shift out of the unsigned value, which is well defined; only the low bits+8 are
    // ever read.
    value = (value << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((value >> bits) & 0xFF);
    }
  }
  return out;
}

}  // namespace

// The first of the two paths that is executable, or "" when neither is. The constructor then
// spawns "", which fails and leaves pid_ at -1.
std::string HeadlessBrowser::program() {
  for (const char* path : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
    if (access(path, X_OK) == 0) return path;
  }
  return {};
}

bool HeadlessBrowser::required() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && *ci != '\0';
}

// Chromium's --remote-debugging-pipe reads commands on fd 3 and writes replies on fd 4. Both pipes
// are close-on-exec, so only the dup2'd ends reach the child. The child's ends close here when
// childIn and childOut go out of scope, so a read sees end of file once chromium exits.
HeadlessBrowser::HeadlessBrowser(const std::string& profileDir) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
  toBrowser_.reset(in[1]);
  fromBrowser_.reset(out[0]);
  zav::platform::UniqueFd childIn(in[0]), childOut(out[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  const std::string log = profileDir + ".log";  // what chromium says, for a failing test
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_adddup2(&actions, childIn.get(), 3);
  posix_spawn_file_actions_adddup2(&actions, childOut.get(), 4);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Process group 0 makes chromium the leader of a new group, so the destructor's kill(-pid_) also
  // reaches the helper processes it starts.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  const std::vector<std::string> args{program(), "--headless", "--no-sandbox", "--disable-gpu",
                                      "--disable-dev-shm-usage", "--no-first-run", "--no-default-browser-check",
                                      "--disable-extensions", "--disable-background-networking",
                                      "--disable-component-update", "--hide-scrollbars", "--remote-debugging-pipe",
                                      "--user-data-dir=" + profileDir, "about:blank"};
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // pid_ = -1 makes open() report "chromium did not start" and makes the destructor do nothing.
  if (posix_spawn(&pid_, argv[0], &actions, &attr, argv.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
}

HeadlessBrowser::~HeadlessBrowser() {
  if (pid_ <= 0) return;
  toBrowser_.reset();  // chromium ends when its pipe closes; the group goes too
  kill(-pid_, SIGKILL);
  int status = 0;
  // Reaps the leader so no zombie outlives the browser object.
  waitpid(pid_, &status, 0);
}

// Messages are NUL-terminated JSON. pending_ keeps bytes past the first NUL, so when one read
// brings two messages, the second is returned next time without reading. Text that does not parse
// becomes a discarded value, which call() passes over because it is not an object.
bool HeadlessBrowser::readMessage(nlohmann::json* message, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const size_t end = pending_.find('\0');
    if (end != std::string::npos) {
      *message = nlohmann::json::parse(pending_.substr(0, end), nullptr, false);
      pending_.erase(0, end + 1);
      return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fromBrowser_.get(), POLLIN, 0};
    // The time left is taken again on each pass, so several partial reads share one deadline; a
    // timeout, a poll error or end of file all return false.
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buf[65536];
    const ssize_t n = read(fromBrowser_.get(), buf, sizeof buf);
    if (n <= 0) return false;
    pending_.append(buf, static_cast<size_t>(n));
  }
}

// Each request gets a new id, and only the reply with that id is returned. Replies that arrive
// late for earlier calls that timed out are dropped like events. Null comes back on a write
// failure or a timeout, so callers' contains("result") checks fail.
nlohmann::json HeadlessBrowser::call(const std::string& method, const nlohmann::json& params, bool inPage) {
  const int id = nextId_++;
  nlohmann::json request{{"id", id}, {"method", method}, {"params", params}};
  // session_ comes from open(), so page calls work only after a successful open().
  if (inPage) request["sessionId"] = session_;
  const std::string bytes = request.dump() + std::string(1, '\0');
  for (size_t sent = 0; sent < bytes.size();) {
    const ssize_t n = write(toBrowser_.get(), bytes.data() + sent, bytes.size() - sent);
    if (n <= 0) return nullptr;
    sent += static_cast<size_t>(n);
  }
  const auto deadline = std::chrono::steady_clock::now() + kCallLimit;
  nlohmann::json message;
  while (readMessage(&message, deadline)) {
    if (message.is_object() && message.value("id", 0) == id) return message;  // events are passed over
  }
  return nullptr;
}

bool HeadlessBrowser::open(const std::string& url, std::string* error, int width, int height) {
  if (pid_ <= 0) return *error = "chromium did not start", false;
  const nlohmann::json target =
      call("Target.createTarget", {{"url", "about:blank"}}, false);
  if (!target.contains("result")) return *error = "no page: " + target.dump(), false;
  const nlohmann::json attached = call(
      "Target.attachToTarget", {{"targetId", target["result"]["targetId"]}, {"flatten", true}}, false);
  if (!attached.contains("result")) return *error = "cannot attach: " + attached.dump(), false;
  session_ = attached["result"]["sessionId"];
  call("Emulation.setDeviceMetricsOverride",
       {{"width", width}, {"height", height}, {"deviceScaleFactor", 1}, {"mobile", false}}, true);
  const nlohmann::json navigated = call("Page.navigate", {{"url", url}}, true);
  // A failed navigation comes back as errorText inside result. The call returns before the page
  // loads, so tests wait with waitFor.
  if (!navigated.contains("result") || navigated["result"].contains("errorText")) {
    return *error = "cannot open " + url + ": " + navigated.dump(), false;
  }
  return true;
}

// returnByValue gives plain JSON and awaitPromise resolves promises. The result is null when the
// call fails, when the script throws, or when the result has no value, such as undefined.
nlohmann::json HeadlessBrowser::evaluate(const std::string& expression) {
  const nlohmann::json reply =
      call("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}}, true);
  if (!reply.contains("result") || reply["result"].contains("exceptionDetails")) return nullptr;
  return reply["result"]["result"].value("value", nlohmann::json());
}

bool HeadlessBrowser::waitFor(const std::string& expression, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Boolean() turns any truthy value into true; a failed call or a thrown exception counts as
    // not yet true.
    if (evaluate("Boolean(" + expression + ")") == true) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::string HeadlessBrowser::screenshot() {
  const nlohmann::json shot = call("Page.captureScreenshot", {{"format", "png"}}, true);
  if (!shot.contains("result")) return {};
  // Chromium sends the PNG as base64 text; this returns the raw bytes, or "" when the call failed.
  return decodeBase64(shot["result"].value("data", ""));
}

}  // namespace zavtest
