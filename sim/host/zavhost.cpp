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
#include "platform/program_version.h"

namespace {

const char kUsage[] =
    "usage: zavhost [--service-point PATH] [--raw] [--script FILE] [COMMAND]...\n"
    "       zavhost (--agent-port PORT | --front-door PORT) [--alert-port PORT] ...\n"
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
    "  sleep MS\n"
    "  clock NAME                       print '# clock NAME <ms since the first clock>'\n"
    "  say TEXT                         print '# TEXT' (a mark for scripts watching the output)\n"
    "  show                             the host's object store as a tree\n"
    "  dot [FILE]                       the object store as a Graphviz digraph (stdout or FILE)\n"
    "Exit status: 0; 2 usage (every command is checked before the first runs); 3 when a\n"
    "framing rule was broken or a command failed (a FAIL reply included).\n";

std::string programDir() {
  char exe[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return ".";
  std::string path(exe, static_cast<size_t>(n));
  return path.substr(0, path.rfind('/'));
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

void applyToStore(const zavhost::ReceivedBuffer& buffer) {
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

int main(int argc, char** argv) {
  if (zav::platform::answerVersion("zavhost", argc, argv)) return 0;
  std::string servicePoint = programDir() + "/servicepoint";
  std::vector<std::string> commands;
  bool raw = false;
  int servicePort = 0, alertPort = 0;
  bool frontDoor = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--service-point" && i + 1 < argc) {
      servicePoint = argv[++i];
    } else if ((a == "--agent-port" || a == "--front-door") && i + 1 < argc) {
      servicePort = std::atoi(argv[++i]);
      frontDoor = a == "--front-door";
    } else if (a == "--alert-port" && i + 1 < argc) {
      alertPort = std::atoi(argv[++i]);
    } else if (a == "--raw") {
      raw = true;
    } else if (a == "--script" && i + 1 < argc) {
      struct stat st {};
      std::ifstream in;
      if (::stat(argv[++i], &st) == 0 && S_ISREG(st.st_mode)) in.open(argv[i]);
      if (!in.is_open() || !in) {
        std::fprintf(stderr, "zavhost: cannot read script %s (not a readable file)\n", argv[i]);
        return 2;
      }
      for (std::string line; std::getline(in, line);) commands.push_back(line);
    } else if (a.rfind("--", 0) == 0) {
      std::fprintf(stderr, "zavhost: unknown option %s\n%s", a.c_str(), kUsage);
      return 2;
    } else {
      commands.push_back(a);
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
  if (alertPort != 0 && !host.listenTcp(alertPort, &error)) {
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
