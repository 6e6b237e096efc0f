// zavconsole - a host console: host sessions with one or more agents, their
// topology, sessions and alerts kept in SQLite and shown live on a local web
// page.
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agent_link.h"
#include "console_db.h"
#include "console_state.h"
#include "platform/gnu_options.h"
#include "platform/program_path.h"
#include "platform/replace_file.h"
#include "platform/termination_signals.h"
#include "web_server.h"

namespace {

const char kUsage[] =
    "usage: zavconsole [OPTION]...\n"
    "       zavconsole --show [--db=FILE]\n"
    "       zavconsole -h|--help, -V|--version\n"
    "A host console: holds host sessions with agents (INITIAL, SEND TOPOLOGY 0, then\n"
    "SEND TOPOLOGY UPDATES while the agent has more), applies every topology reply and\n"
    "alert to each agent's object store, sends HEARTBEATs on its own schedule and keeps\n"
    "it all in a database, and serves a page that shows it live. It prints the page's\n"
    "address, with a token every request must carry, and runs until SIGTERM or Ctrl-C.\n"
    "  --db=FILE              the database (default $XDG_STATE_HOME/zav/console.db,\n"
    "                         else ~/.local/state/zav/console.db)\n"
    "  --show                 print each agent's stored object store as a tree and exit\n"
    "  --listen=ADDRESS       the page's IPv4 address (default 127.0.0.1)\n"
    "  --port=PORT            the page's port (default: a free one)\n"
    "  --url-file=FILE        also write the page's address into FILE (mode 0600)\n"
    "  --pipe-agent=NAME      the workstation agent of the runtime directory, through the\n"
    "                         service point program (the default agent, named 'workstation')\n"
    "  --service-agent=NAME:AGENTPORT:ALERTPORT\n"
    "                         a service build: RUNCMDs framed to AGENTPORT, alerts taken on\n"
    "                         ALERTPORT (both on 127.0.0.1); may be repeated\n"
    "  --service-point=PATH   the service point program (default: beside zavconsole)\n"
    "  --domain=NAME[:SP]     a host domain (default DOM1:SP01); may be repeated\n"
    "  --policy=PARMS         agent parameters a domain starts with (default KVS=Y)\n"
    "  --heartbeat=SECONDS    seconds between HEARTBEATs (default 60)\n"
    "Exit status: 0 after a termination signal; 1 when it cannot start; 2 usage.\n";

// The options that take =VALUE in kUsage are marked true here; --show alone is false.
constexpr zav::platform::GnuOption kOptions[] = {
    {"db", 0, true},          {"show", 0, false},          {"listen", 0, true},        {"port", 0, true},
    {"url-file", 0, true},    {"pipe-agent", 0, true},     {"service-agent", 0, true}, {"service-point", 0, true},
    {"domain", 0, true},      {"policy", 0, true},         {"heartbeat", 0, true},
};

// An empty db or servicePoint is filled with its default at the end of readOptions.
struct Settings {
  std::string db;
  bool show = false;
  std::string listen = "127.0.0.1";
  int port = 0;
  std::string urlFile;
  std::vector<zavconsole::AgentConfig> agents;
  std::vector<zavconsole::DomainConfig> domains;
  std::string policy = "KVS=Y";
  int heartbeat = 60;
  std::string servicePoint;
};

// The servicepoint program lies beside this one.
std::string programDir() {
  std::string dir = zav::platform::programDir();
  return dir.empty() ? "." : dir;
}

std::string defaultDb() {
  const char* state = std::getenv("XDG_STATE_HOME");
  const char* home = std::getenv("HOME");
  // XDG_STATE_HOME is used only when it is absolute. For example, /s gives /s/zav/console.db;
  // otherwise HOME=/h gives /h/.local/state/zav/console.db, and with no HOME the path is relative
  // to ".".
  if (state != nullptr && state[0] == '/') return std::string(state) + "/zav/console.db";
  return std::string(home != nullptr ? home : ".") + "/.local/state/zav/console.db";
}

// A whole number from `low` to `high`, or -1.
int number(const std::string& text, int low, int high) {
  // At most 9 digits keeps atoi inside int. For example, "08" gives 8, while "65536" with a high
  // of 65535, "-1" and "" all give -1.
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return -1;
  const int n = std::atoi(text.c_str());
  return n >= low && n <= high ? n : -1;
}

// "NAME:AGENTPORT:ALERTPORT"; false when it is not that.
bool serviceAgent(const std::string& text, zavconsole::AgentConfig* out) {
  // a is the first colon and b the second. "x:1:2" gives name "x" and ports 1 and 2. ":1:2" fails
  // (a is 0) and "x:1" fails (there is no b). "x:1:2:3" fails because "2:3" is not all digits, and
  // "x::2" fails because the empty agent port gives -1.
  const size_t a = text.find(':');
  const size_t b = a == std::string::npos ? a : text.find(':', a + 1);
  if (a == 0 || b == std::string::npos) return false;
  out->name = text.substr(0, a);
  out->agentPort = number(text.substr(a + 1, b - a - 1), 1, 65535);
  out->alertPort = number(text.substr(b + 1), 1, 65535);
  return out->agentPort > 0 && out->alertPort > 0;
}

bool validName(const std::string& name) {
  // A name is 1 to 14 characters long, made of letters, digits and '_', '-' or '.'.
  return !name.empty() && name.size() <= 14 && name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                                      "abcdefghijklmnopqrstuvwxyz0123456789_-.") ==
                                                      std::string::npos;
}

// Reads the options into `s`; false (with a message) on a usage error.
bool readOptions(const zav::platform::GnuCommandLine& line, Settings& s) {
  auto bad = [](const std::string& what) {
    std::fprintf(stderr, "zavconsole: %s (try --help)\n", what.c_str());
    return false;
  };
  if (!line.operands.empty()) return bad("unexpected argument '" + line.operands[0] + "'");
  for (const auto& given : line.options) {
    const std::string& v = given.value;
    if (given.is("db")) s.db = v;
    else if (given.is("show")) s.show = true;
    else if (given.is("listen")) s.listen = v;
    else if (given.is("url-file")) s.urlFile = v;
    else if (given.is("service-point")) s.servicePoint = v;
    else if (given.is("port") && (s.port = number(v, 1, 65535)) < 0) return bad("--port takes 1 to 65535, not '" + v + "'");
    else if (given.is("heartbeat") && (s.heartbeat = number(v, 1, 86400)) < 0) {
      return bad("--heartbeat takes 1 to 86400 seconds, not '" + v + "'");
    } else if (given.is("policy")) {
      if (const std::string problem = zavconsole::policyProblem(v); !problem.empty()) return bad("--policy: " + problem);
      s.policy = v;
    } else if (given.is("domain")) {
      const size_t colon = v.find(':');
      // With no colon the service point is SP01. "DOM2:" gives an empty service point, which
      // passes because an empty one skips validation.
      zavconsole::DomainConfig d{v.substr(0, colon), colon == std::string::npos ? "SP01" : v.substr(colon + 1)};
      if (!validName(d.name) || (!d.servicePoint.empty() && !validName(d.servicePoint))) {
        return bad("--domain takes NAME[:SP] (letters, digits, '_-.', 14 at most), not '" + v + "'");
      }
      s.domains.push_back(d);
    } else if (given.is("pipe-agent") || given.is("service-agent")) {
      zavconsole::AgentConfig agent;
      // The whole text is kept as the name for now, and serviceAgent overwrites it with the part
      // before the first colon.
      agent.name = v;  // a service agent's name is the part before its ports
      if (given.is("service-agent") && !serviceAgent(v, &agent)) {
        return bad("--service-agent takes NAME:AGENTPORT:ALERTPORT, not '" + v + "'");
      }
      for (const auto& other : s.agents) {
        // Service agents always end up with an agentPort of 1 or more, so two agents that both
        // have agentPort 0 are two pipe agents, and that is refused.
        if (other.name == agent.name || (agent.agentPort == 0 && other.agentPort == 0)) {
          return bad("one agent a name, and one pipe agent (the runtime directory's) at most");
        }
      }
      // This runs after the duplicate check, so an empty name added after another agent is
      // reported as a duplicate only if that other agent is also a pipe agent.
      if (agent.name.empty()) return bad("an agent needs a name");
      s.agents.push_back(agent);
    }
  }
  // With no agent given, one pipe agent named "workstation" is added, so run always has at least
  // one link.
  if (s.agents.empty()) {
    s.agents.emplace_back();
    s.agents.back().name = "workstation";
  }
  if (s.domains.empty()) s.domains.push_back({"DOM1", "SP01"});
  if (s.db.empty()) s.db = defaultDb();
  if (s.servicePoint.empty()) s.servicePoint = programDir() + "/servicepoint";
  return true;
}

int showStored(zavconsole::ConsoleState& state) {
  state.read([](const std::map<std::string, zavconsole::AgentState>& agents, const std::deque<zavconsole::AlertRecord>&) {
    for (const auto& [name, agent] : agents) {
      // The agent header is printed only when there is more than one agent, so a single store
      // prints as a bare tree.
      if (agents.size() > 1) std::printf("# agent %s\n", name.c_str());
      std::fputs(agent.store.textTree().c_str(), stdout);
    }
  });
  return 0;
}

// links owns the agent links and borrowed passes raw pointers to web. web is declared later, so it
// is destroyed first, as WebServer requires.
int run(Settings& s, zavconsole::ConsoleState& state, zavconsole::ConsoleDb& db) {
  auto signals = zav::platform::TerminationSignals::install();
  if (!signals.ok()) return std::fprintf(stderr, "zavconsole: %s\n", signals.status().message().c_str()), 1;
  zav::platform::ignoreSigpipe();
  std::vector<std::unique_ptr<zavconsole::AgentLink>> links;
  std::vector<zavconsole::AgentLink*> borrowed;
  for (zavconsole::AgentConfig& agent : s.agents) {
    agent.servicePointProgram = s.servicePoint;
    agent.domains = s.domains;
    agent.policy = s.policy;
    agent.heartbeat = std::chrono::seconds(s.heartbeat);
    links.push_back(std::make_unique<zavconsole::AgentLink>(agent, state, &db));
    borrowed.push_back(links.back().get());
  }
  const std::string token = zavconsole::newToken();
  if (token.empty()) return std::fprintf(stderr, "zavconsole: no random token: %s\n", std::strerror(errno)), 1;
  zavconsole::WebServer web(state, borrowed, token);
  std::string error;
  // Binding comes before the links start, so a port that is taken fails before any agent is
  // contacted.
  if (!web.bind(s.listen, s.port, &error)) return std::fprintf(stderr, "zavconsole: %s\n", error.c_str()), 1;
  if (s.listen.rfind("127.", 0) != 0) {
    std::fprintf(stderr, "zavconsole: warning: %s is reachable from other machines, and the page has no TLS\n",
                 s.listen.c_str());
  }
  for (auto& link : links) {
    // If an agent fails to start, run returns 1. The server thread has not been started yet.
    if (!link->start(&error)) {
      std::fprintf(stderr, "zavconsole: agent %s: no alerts: %s\n", link->name().c_str(), error.c_str());
      return 1;
    }
  }
  if (!s.urlFile.empty()) {
    // The URL file is written only after every agent has started, so it never points at a console
    // that failed to start.
    const auto written = zav::platform::replaceFile(s.urlFile, web.url() + "\n", 0600);
    if (!written.ok()) return std::fprintf(stderr, "zavconsole: %s\n", written.message().c_str()), 1;
  }
  std::thread server([&] { web.serve(); });
  std::printf("zavconsole: the console is at %s\n", web.url().c_str());
  std::fflush(stdout);
  pollfd p{signals->fd(), POLLIN, 0};
  // poll waits with no timeout and retries after EINTR until the signal descriptor is readable.
  while (poll(&p, 1, -1) < 0 && errno == EINTR) {
  }
  const int sig = signals->take();
  std::printf("zavconsole: stopping (signal %d)\n", sig);
  std::fflush(stdout);
  // Shutdown order matters: stop() closes the state so event streams return false, the server
  // thread can then be joined, and only after that are the links stopped.
  web.stop();
  server.join();
  for (auto& link : links) link->stop();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  zav::platform::GnuCommandLine line;
  switch (zav::platform::parseGnuCommandLine("zavconsole", argc, argv, kOptions, &line)) {
    case zav::platform::GnuParse::kHelp: std::fputs(kUsage, stdout); return 0;
    case zav::platform::GnuParse::kVersion: return 0;
    case zav::platform::GnuParse::kUsageError: return 2;
    case zav::platform::GnuParse::kRun: break;
  }
  Settings settings;
  if (!readOptions(line, settings)) return 2;
  std::error_code ec;
  const std::filesystem::path dir = std::filesystem::path(settings.db).parent_path();
  // --show never creates the directory, and it needs an existing file, so showing never creates a
  // database. A directory creation error is left for open to report.
  if (!settings.show && !dir.empty()) std::filesystem::create_directories(dir, ec);
  if (settings.show && !std::filesystem::exists(settings.db, ec)) {
    return std::fprintf(stderr, "zavconsole: no console database at %s\n", settings.db.c_str()), 1;
  }
  std::string error;
  auto db = zavconsole::ConsoleDb::open(settings.db, &error);
  zavconsole::ConsoleState state;
  // The stored state is loaded before either --show or a live run, so a restarted console begins
  // with what it knew when it stopped.
  if (!db || !db->load(state, &error)) return std::fprintf(stderr, "zavconsole: %s\n", error.c_str()), 1;
  if (settings.show) return showStored(state);
  return run(settings, state, *db);
}
