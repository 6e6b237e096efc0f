// zavhost - the host stand-in, driven by a script. Each command is one
// argument, or one line of a script file (--script); '#' starts a comment.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "hoststore.h"
#include "hostsession.h"
#include "platform/gnu_options.h"
#include "platform/program_path.h"

namespace {

const char kUsage[] =
    "usage: zavhost [--service-point=PATH] [--raw] [--script=FILE] [COMMAND]...\n"
    "       zavhost (--agent-port=PORT | --front-door=PORT) [--alert-port=PORT] ...\n"
    "       zavhost [--agent-port=PORT | --front-door=PORT] wait-agent [SECONDS]\n"
    "       zavhost -h|--help, -V|--version\n"
    "Plays host domains against the agent: RUNCMDs go through the service point,\n"
    "replies and alerts are checked and printed. Against the service build zavhsvc,\n"
    "RUNCMDs go framed to its agent port or raw to its front door, and alerts are\n"
    "taken on a TCP port of the loopback address; a topology reply must come in\n"
    "EBCDIC and a control reply with its prefix and trailer, anything else is a\n"
    "framing error. Commands:\n"
    "  initial DOMAIN [SP|-] [STATUS]   INITIAL (SP '-' sends no SP=; default SP01)\n"
    "  heartbeat DOMAIN N               HEARTBEAT N\n"
    "  topology DOMAIN N [AGENTPARM]    SEND TOPOLOGY N\n"
    "  updates DOMAIN N [AGENTPARM]     SEND TOPOLOGY UPDATES N\n"
    "  sync DOMAIN                      answer each HAVEDATA reply with SEND TOPOLOGY UPDATES\n"
    "  (N may be 'last': the sequence number of the domain's last topology reply)\n"
    "  runcmd TEXT...                   any RUNCMD text\n"
    "  alerts MS                        print the alerts arriving within MS ms\n"
    "  wait-alerts N MS                 wait up to MS ms for N alerts\n"
    "  wait-agent [SECONDS]             wait until the agent serves host commands (default 60 s)\n"
    "  watch [MS]                       print alerts until the agent-down alert (FUNC=FAIL) or MS ms\n"
    "                                   (default an hour)\n"
    "  sleep MS\n"
    "  clock NAME                       print '# clock NAME <ms since the first clock>'\n"
    "  say TEXT                         print '# TEXT' (a mark for scripts watching the output)\n"
    "  show                             the host's object store as a tree\n"
    "  dot [FILE]                       the object store as a Graphviz digraph (stdout or FILE)\n"
    "Commands run in order, those of a script (--script) before those given as arguments.\n"
    "Exit status: 0; 2 usage (every command is checked before the first runs); 3 when a\n"
    "framing rule was broken or a command failed (a FAIL reply included).\n";

// The servicepoint program lies beside this one.
std::string programDir() {
  std::string dir = zav::platform::programDir();
  return dir.empty() ? "." : dir;
}

std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

std::string rest(const std::vector<std::string>& w, size_t from) {
  std::string text;
  for (size_t i = from; i < w.size(); ++i) text += (text.empty() ? "" : " ") + w[i];
  return text;
}

// The sequence number of each domain's last topology reply ("last").
std::map<std::string, uint32_t> lastSequence;
constexpr int kMaxSyncRounds = 1000;

std::string runcmdText(zavhost::HostSession& host, const std::string& body) {
  return "CM=RUNCMD,SQ=" + std::to_string(host.nextSequence()) + ",TX=(" + body + ")";
}

// What the host data store would hold: every topology reply is applied.
zavhost::ObjectStore store;

// Set when the agent-down alert (a FAIL notice) arrived.
bool agentDown = false;

void applyToStore(const zavhost::ReceivedBuffer& buffer) {
  if (buffer.alert && zavhost::describeBuffer(buffer.text).find(" FUNC=FAIL") != std::string::npos) agentDown = true;
  if (buffer.alert || buffer.text.size() < 20) return;
  const std::string description = zavhost::describeBuffer(buffer.text);
  if (description.find(" closing=") == std::string::npos) return;  // a control reply
  const zavhost::ApplyResult result = store.applyBuffer(buffer.text);
  if (result.applied) {
    std::printf("~ STORE applied: %zu objects\n", store.objects().size());
  } else {
    std::printf("~ STORE refused the buffer: %s\n", result.error.c_str());
  }
}

// The shape of each command: its argument count and which arguments are
// numbers, checked for every command before the first one runs, so a typo in
// a script fails at once instead of half way through a session.
struct CommandShape {
  const char* name;
  size_t minArgs;
  size_t maxArgs;        // SIZE_MAX: any number
  const char* argNames;  // for messages, one word per argument
  const char* kinds;     // per argument: 'n' a number (>= 0), 's' a number or 'last', '-' any text
};

constexpr CommandShape kShapes[] = {
    {"initial", 1, 3, "DOMAIN SP STATUS", "---"},
    {"heartbeat", 2, 2, "DOMAIN N", "-s"},
    {"topology", 2, SIZE_MAX, "DOMAIN N AGENTPARM", "-s-"},
    {"updates", 2, SIZE_MAX, "DOMAIN N AGENTPARM", "-s-"},
    {"sync", 1, 1, "DOMAIN", "-"},
    {"runcmd", 1, SIZE_MAX, "TEXT", "-"},
    {"alerts", 0, 1, "MS", "n"},
    {"wait-alerts", 1, 2, "N MS", "nn"},
    {"wait-agent", 0, 1, "SECONDS", "n"},
    {"watch", 0, 1, "MS", "n"},
    {"sleep", 1, 1, "MS", "n"},
    {"clock", 0, SIZE_MAX, "NAME", "-"},
    {"say", 0, SIZE_MAX, "TEXT", "-"},
    {"show", 0, 0, "", ""},
    {"dot", 0, 1, "FILE", "-"},
};

bool isCount(const std::string& text) {
  if (text.empty() || text.size() > 9) return false;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return false;
  }
  return true;
}

// What is wrong with one command line, or "" when it can run.
std::string commandProblem(const std::string& line) {
  const std::vector<std::string> w = words(line);
  if (w.empty() || w[0][0] == '#') return {};
  for (const CommandShape& shape : kShapes) {
    if (w[0] != shape.name) continue;
    const std::vector<std::string> names = words(shape.argNames);
    const size_t args = w.size() - 1;
    if (args < shape.minArgs) return w[0] + ": " + names[args] + " is missing";
    if (args > shape.maxArgs) return w[0] + ": too many arguments";
    for (size_t i = 0; i < args && shape.kinds[i] != '\0'; ++i) {
      const char kind = shape.kinds[i];
      if (kind == 'n' && !isCount(w[i + 1])) {
        return w[0] + ": " + names[i] + " must be a number (0 or more), not '" + w[i + 1] + "'";
      }
      if (kind == 's' && !isCount(w[i + 1]) && w[i + 1] != "last") {
        return w[0] + ": " + names[i] + " must be a sequence number or 'last', not '" + w[i + 1] + "'";
      }
    }
    return {};
  }
  return "unknown command: " + line;
}

// A reply that says FAIL is a failed command.
bool failed(const zavhost::HostSession& host) { return host.lastReplyFailed(); }

// Waits until the agent serves host commands: it reads the product's
// inventory first, which takes a while for a large one.
constexpr int kDefaultAgentWait = 60;

bool waitForAgent(zavhost::HostSession& host, int seconds) {
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + std::chrono::seconds(seconds);
  while (!host.agentReady()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      std::printf("# the agent did not serve host commands within %d s\n", seconds);
      std::fflush(stdout);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  std::printf("# the agent serves host commands (waited %lld ms)\n", static_cast<long long>(waited.count()));
  std::fflush(stdout);
  return true;
}

// Whether any command talks to the agent or waits for alerts: a host that
// only waits for the agent leaves the alerts to the host that listens.
bool needsAlerts(const std::vector<std::string>& commands) {
  for (const std::string& command : commands) {
    const std::vector<std::string> w = words(command);
    if (w.empty() || w[0][0] == '#') continue;
    if (w[0] != "wait-agent" && w[0] != "say" && w[0] != "clock" && w[0] != "sleep") return true;
  }
  return false;
}

// Runs one command (its shape already checked); false when it failed.
bool runCommand(zavhost::HostSession& host, const std::string& line) {
  const std::vector<std::string> w = words(line);
  if (w.empty() || w[0][0] == '#') return true;
  const std::string& c = w[0];
  auto number = [&](size_t i) { return i < w.size() ? std::atoi(w[i].c_str()) : 0; };
  if (c == "initial" && w.size() >= 2) {
    std::string body = "INITIAL HXDOMAIN=" + w[1] + " STATUS=" + (w.size() > 3 ? w[3] : "ACT");
    const std::string sp = w.size() > 2 ? w[2] : "SP01";
    if (sp != "-") body += " SP=" + sp;
    return host.runcmd(runcmdText(host, body)) && !failed(host);
  }
  if (c == "heartbeat" && w.size() >= 3) {
    const std::string n = w[2] == "last" ? std::to_string(lastSequence[w[1]]) : w[2];
    return host.runcmd(runcmdText(host, "HEARTBEAT " + n + " HXDOMAIN=" + w[1])) && !failed(host);
  }
  if ((c == "topology" || c == "updates") && w.size() >= 3) {
    const std::string n = w[2] == "last" ? std::to_string(lastSequence[w[1]]) : w[2];
    std::string body = std::string(c == "topology" ? "SEND TOPOLOGY " : "SEND TOPOLOGY UPDATES ") + n +
                       " HXDOMAIN=" + w[1] + " LEVEL=ALL";
    if (w.size() > 3) body += " AGENTPARM=" + rest(w, 3);
    const bool ok = host.runcmd(runcmdText(host, body));
    if (host.lastReplySequence() != 0) lastSequence[w[1]] = host.lastReplySequence();
    return ok && !failed(host);
  }
  if (c == "sync" && w.size() >= 2) {
    // The host's side of the exchange: every HAVEDATA reply is answered with
    // SEND TOPOLOGY UPDATES naming that reply's number.
    for (int round = 0; round < kMaxSyncRounds; ++round) {
      if (host.lastReplyClosing() != "HAVEDATA") return true;
      if (!runCommand(host, "updates " + w[1] + " last")) return false;
    }
    std::printf("# still HAVEDATA after %d rounds\n", kMaxSyncRounds);
    return false;
  }
  if (c == "runcmd" && w.size() >= 2) return host.runcmd(rest(w, 1)) && !failed(host);
  if (c == "alerts") {
    host.receiveAlerts(0, std::chrono::milliseconds(w.size() > 1 ? number(1) : 200));
    return true;
  }
  if (c == "wait-alerts" && w.size() >= 2) {
    const int want = number(1);
    const int got = host.receiveAlerts(want, std::chrono::milliseconds(w.size() > 2 ? number(2) : 5000));
    if (got < want) std::printf("# only %d of %d alerts arrived\n", got, want);
    return got >= want;
  }
  if (c == "watch") {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(w.size() > 1 ? number(1) : 3600000);
    while (!agentDown) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      host.receiveAlerts(1, left);
    }
    return true;
  }
  if (c == "wait-agent") return waitForAgent(host, w.size() > 1 ? number(1) : kDefaultAgentWait);
  if (c == "sleep" && w.size() >= 2) {
    std::this_thread::sleep_for(std::chrono::milliseconds(number(1)));
    return true;
  }
  if (c == "clock") {
    // Milliseconds since the first clock: marks for scripts that time phases.
    static const auto start = std::chrono::steady_clock::now();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    std::printf("# clock %s %lld\n", rest(w, 1).c_str(), static_cast<long long>(ms.count()));
    std::fflush(stdout);
    return true;
  }
  if (c == "say") {
    std::printf("# %s\n", rest(w, 1).c_str());
    std::fflush(stdout);
    return true;
  }
  if (c == "show") {
    std::fputs(store.textTree().c_str(), stdout);
    return true;
  }
  if (c == "dot") {
    if (w.size() < 2) {
      std::fputs(store.dot().c_str(), stdout);
      return true;
    }
    std::ofstream file(w[1]);
    file << store.dot();
    if (!file.flush()) std::fprintf(stderr, "zavhost: cannot write %s\n", w[1].c_str());
    return static_cast<bool>(file);
  }
  return false;  // not reached: every command's shape was checked
}

}  // namespace

constexpr zav::platform::GnuOption kOptions[] = {
    {"service-point", 0, true}, {"agent-port", 0, true}, {"front-door", 0, true},
    {"alert-port", 0, true},    {"raw", 0, false},       {"script", 0, true},
};

// A TCP port number, or 0 when `text` is not one.
int portNumber(const std::string& text) {
  if (!isCount(text)) return 0;
  const int port = std::atoi(text.c_str());
  return port <= 65535 ? port : 0;
}

// Appends the lines of a script file; false (with a message) when it cannot be read.
bool readScript(const std::string& path, std::vector<std::string>& commands) {
  struct stat st {};
  std::ifstream in;
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) in.open(path);
  if (!in.is_open() || !in) {
    std::fprintf(stderr, "zavhost: cannot read script %s (not a readable file)\n", path.c_str());
    return false;
  }
  for (std::string line; std::getline(in, line);) commands.push_back(line);
  return true;
}

int main(int argc, char** argv) {
  std::string servicePoint = programDir() + "/servicepoint";
  std::vector<std::string> commands;
  bool raw = false;
  int servicePort = 0, alertPort = 0;
  bool frontDoor = false;
  zav::platform::GnuCommandLine line;
  switch (zav::platform::parseGnuCommandLine("zavhost", argc, argv, kOptions, &line)) {
    case zav::platform::GnuParse::kHelp: std::fputs(kUsage, stdout); return 0;
    case zav::platform::GnuParse::kVersion: return 0;
    case zav::platform::GnuParse::kUsageError: return 2;
    case zav::platform::GnuParse::kRun: break;
  }
  for (const auto& given : line.options) {
    const std::string& v = given.value;
    if (given.is("service-point")) {
      servicePoint = v;
    } else if (given.is("agent-port") || given.is("front-door") || given.is("alert-port")) {
      const int port = portNumber(v);
      if (port == 0) {
        std::fprintf(stderr, "zavhost: --%s takes a port number (1 to 65535), not '%s' (try --help)\n",
                     given.option->longName, v.c_str());
        return 2;
      }
      (given.is("alert-port") ? alertPort : servicePort) = port;
      if (!given.is("alert-port")) frontDoor = given.is("front-door");
    } else if (given.is("raw")) {
      raw = true;
    } else if (given.is("script") && !readScript(v, commands)) {
      return 2;
    }
  }
  const std::vector<std::string>& words = line.operands;
  for (size_t i = 0; i < words.size(); ++i) {
    if (words[i] == "wait-agent" && i + 1 < words.size() && isCount(words[i + 1])) {
      commands.push_back(words[i] + " " + words[i + 1]);  // as typed at a shell: zavhost wait-agent 60
      ++i;
    } else {
      commands.push_back(words[i]);
    }
  }
  for (const std::string& command : commands) {
    if (const std::string problem = commandProblem(command); !problem.empty()) {
      std::fprintf(stderr, "zavhost: %s\n%s", problem.c_str(), kUsage);
      return 2;
    }
  }
  zavhost::HostSession host(servicePoint, stdout);
  host.setRaw(raw);
  host.onBuffer(applyToStore);
  std::string error;
  if (servicePort != 0) host.useService(servicePort, frontDoor);
  if (!needsAlerts(commands)) {
    // Nothing to listen for.
  } else if (alertPort != 0 && !host.listenTcp(alertPort, &error)) {
    std::fprintf(stderr, "zavhost: not receiving alerts: %s\n", error.c_str());
  } else if (alertPort == 0 && !host.listen(&error)) {
    // Commands still work; the alerts go to whoever listens (another host).
    std::fprintf(stderr, "zavhost: not receiving alerts: %s\n", error.c_str());
  }
  bool ok = true;
  for (const std::string& command : commands) ok = runCommand(host, command) && ok;
  host.receiveAlerts(0, std::chrono::milliseconds(0));
  if (host.framingErrors() > 0) std::fprintf(stderr, "zavhost: %d framing errors\n", host.framingErrors());
  return ok && host.framingErrors() == 0 ? 0 : 3;
}
