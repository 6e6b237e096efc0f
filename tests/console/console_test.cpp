// The host console against a real agent: its page in a real browser
// (headless chromium), its refusals, and its database against what the host
// stand-in builds from the same session.
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "console_fixture.h"
#include "headless_browser.h"
#include "ntservice/service_texts.h"
#include "platform/read_file.h"

namespace {

using namespace zavtest;
using namespace std::chrono_literals;

const std::string kAllParts = "KVS=Y,KVP=A,KVM=A";

// How many tree nodes of a class the page shows.
std::string countOf(const std::string& cls) {
  return "document.querySelectorAll('ul.tree li[data-cls=\"" + cls + "\"]').length";
}

// The named agent in the console's state (null when it is not there).
nlohmann::json agentIn(const std::string& state, const std::string& name) {
  const auto j = nlohmann::json::parse(state, nullptr, false);
  if (!j.is_object()) return nullptr;
  for (const auto& agent : j["agents"]) {
    if (agent["name"] == name) return agent;
  }
  return nullptr;
}

// Whether the agent's first domain finished its topology exchange.
bool domainComplete(const std::string& state, const std::string& agent = "workstation") {
  const auto a = agentIn(state, agent);
  if (a.is_null() || a["domains"].empty()) return false;
  const auto& d = a["domains"][0];
  return d["state"] == "active" && d["closing"] == "COMPLETE" && !a["objects"].empty();
}

class ConsoleBrowserTest : public ConsoleTest {
 protected:
  void openPage() {
    browser.emplace(runtime.work() + "/chromium-profile");
    std::string error;
    ASSERT_TRUE(browser->open(url, &error)) << error;
  }
  std::optional<HeadlessBrowser> browser;
};

// The page draws the demo's systems, offline ones marked, and finds them with
// its search box; a policy change sent with the page's own button brings the
// processes and monitors into the same page, without a reload.
TEST_F(ConsoleBrowserTest, ShowsTheSystemsAndAPolicyChangeFromThePageAddsProcessesAndMonitors) {
  ZAV_REQUIRE_CHROMIUM();
  startAgent();
  startConsole({"--policy=KVS=Y"});
  openPage();
  const std::vector<std::string> systems = inventorySystems(inventory);
  ASSERT_EQ(12u, systems.size());
  for (const std::string& name : systems) {
    EXPECT_TRUE(browser->waitFor("[...document.querySelectorAll('ul.tree li[data-cls=\"0803\"] > .node')]"
                                 ".some(n => n.textContent.includes('" + name + "'))"))
        << name << " is not on the page";
  }
  EXPECT_EQ(0, browser->evaluate(countOf("0816"))) << "no processes before the policy asks for them";
  EXPECT_EQ(0, browser->evaluate(countOf("0818")));
  EXPECT_EQ(true, browser->evaluate("document.querySelector('#live').textContent === 'live'"));

  // Offline systems are marked, and the search box finds exactly them.
  const auto state = nlohmann::json::parse(get("/api/state"));
  int offline = 0;
  for (const auto& o : state["agents"][0]["objects"]) offline += o["offline"].get<bool>() ? 1 : 0;
  ASSERT_GT(offline, 0) << "the sample inventory has an unreachable system";
  EXPECT_EQ(offline, browser->evaluate("document.querySelectorAll('ul.tree li.offline').length"));
  browser->evaluate("(() => { const s = document.querySelector('#search'); s.value = 'OFFLINE';"
                    " s.dispatchEvent(new Event('input')); })()");
  EXPECT_EQ(offline, browser->evaluate("document.querySelectorAll('ul.tree li.match').length"));
  EXPECT_EQ(offline, browser->evaluate("document.querySelectorAll('ul.tree li[data-cls=\"0813\"]:not(.hidden)').length"));
  browser->evaluate("(() => { const s = document.querySelector('#search'); s.value = '';"
                    " s.dispatchEvent(new Event('input')); })()");

  // The policy change, typed and sent from the page.
  browser->evaluate("window.zavSamePage = 42");
  browser->evaluate("(() => { const i = document.getElementById('policy-workstation/DOM1'); i.value = '" + kAllParts +
                    "'; i.dispatchEvent(new Event('input'));"
                    " document.querySelector('tr.commands[data-domain=\"DOM1\"] button[data-action=\"policy\"]').click();"
                    " })()");
  EXPECT_TRUE(browser->waitFor(countOf("0816") + " > 0 && " + countOf("0818") + " > 0"))
      << get("/api/tree?agent=workstation");
  EXPECT_EQ(42, browser->evaluate("window.zavSamePage")) << "the page was reloaded";
  EXPECT_TRUE(browser->waitFor("document.getElementById('policy-workstation/DOM1').value === '" + kAllParts + "'"));
  // Processes and monitors are drawn under their systems.
  EXPECT_EQ(true, browser->evaluate("[...document.querySelectorAll('li[data-cls=\"0816\"], li[data-cls=\"0818\"]')]"
                                    ".every(li => li.parentElement.closest('li').dataset.cls === '0803')"));

  if (const char* path = std::getenv("ZAV_CONSOLE_SCREENSHOT")) {  // the README's picture
    std::ofstream(path, std::ios::binary) << browser->screenshot();
  }
}

// The agent's going down reaches the page as its agent-down alert; a console
// started again shows the last known state at once, with no agent to ask.
TEST_F(ConsoleBrowserTest, AStoppedAgentShowsItsAgentDownAlertAndARestartShowsTheLastState) {
  ZAV_REQUIRE_CHROMIUM();
  startAgent();
  startConsole();
  openPage();
  ASSERT_TRUE(browser->waitFor(countOf("0813") + " > 0"));
  agent->signal(SIGTERM);
  EXPECT_EQ(0, agent->wait());
  const std::string downShown =
      "document.querySelector('#alerts tr[data-func=\"FAIL\"][data-rc=\"8AC\"]') !== null &&"
      " document.querySelector('section[data-agent=\"workstation\"]').dataset.status === 'down' &&"
      " document.querySelector('tr[data-domain=\"DOM1\"] .state-agent-down') !== null";
  EXPECT_TRUE(browser->waitFor(downShown)) << console->output();
  const int systems = browser->evaluate(countOf("0813")).get<int>();

  EXPECT_EQ(0, console->stop()) << console->output();
  startConsole();
  openPage();
  EXPECT_TRUE(browser->waitFor(countOf("0813") + " === " + std::to_string(systems) + " && " + downShown, 10s))
      << get("/api/state");
}

// Only the page's own address with the printed token is served: a foreign
// Host header (another name resolving to 127.0.0.1) or a request without the
// token is refused, and so is a command posted from another site's page.
TEST_F(ConsoleTest, RefusesRequestsWithoutTheTokenOrForAnotherHost) {
  startConsole();
  const std::string port = std::to_string(console->port());
  const std::string token = console->token();
  std::string wrong = token;
  wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
  const std::string command = "/api/command?agent=workstation&domain=DOM1&action=heartbeat&token=";
  struct Case {
    const char* what;
    std::string method, target, host;
    std::vector<std::string> headers;
    int status;
    const char* body;
  };
  const std::vector<Case> cases = {
      {"the page", "GET", "/?token=" + token, "127.0.0.1:" + port, {}, 200, "<title>ZAV host console</title>"},
      {"by the name localhost", "GET", "/console.js?token=" + token, "LOCALHOST:" + port, {}, 200, "EventSource"},
      {"no token", "GET", "/", "127.0.0.1:" + port, {}, 403, "forbidden: wrong or missing token\n"},
      {"no token, the script", "GET", "/console.js", "127.0.0.1:" + port, {}, 403, "forbidden: wrong or missing token\n"},
      {"a wrong token", "GET", "/api/state?token=" + wrong, "127.0.0.1:" + port, {}, 403, "forbidden: wrong or missing token\n"},
      {"the token cut short", "GET", "/api/state?token=" + token.substr(0, 31), "127.0.0.1:" + port, {}, 403,
       "forbidden: wrong or missing token\n"},
      {"another host name", "GET", "/api/state?token=" + token, "attacker.example:" + port, {}, 403,
       "forbidden: not this console's address\n"},
      {"another port", "GET", "/api/state?token=" + token, "127.0.0.1:1", {}, 403, "forbidden: not this console's address\n"},
      {"no port", "GET", "/api/state?token=" + token, "127.0.0.1", {}, 403, "forbidden: not this console's address\n"},
      {"no Host header", "GET", "/api/state?token=" + token, "", {}, 403, "forbidden: not this console's address\n"},
      {"a command from another site", "POST", command + token, "127.0.0.1:" + port, {"Origin: http://attacker.example"},
       403, "forbidden: a request from another site\n"},
      {"a command from the page", "POST", command + token, "127.0.0.1:" + port,
       {"Origin: http://127.0.0.1:" + port}, 202, "{\"queued\":true}"},
      {"a command without the token", "POST", command, "127.0.0.1:" + port, {}, 403,
       "forbidden: wrong or missing token\n"},
      {"an unknown action", "POST", "/api/command?agent=workstation&domain=DOM1&action=FORMAT&token=" + token,
       "127.0.0.1:" + port, {}, 400, "{\"error\":\"unknown action 'FORMAT'\"}"},
      {"agent parameters that would end the command", "POST",
       "/api/command?agent=workstation&domain=DOM1&action=policy&policy=KVS=Y)%20X&token=" + token, "127.0.0.1:" + port,
       {}, 400, "{\"error\":\"the agent parameters hold letters, digits and \\\"=,._-\\\" only\"}"},
      {"a domain it does not hold", "POST", "/api/command?agent=workstation&domain=DOM9&action=heartbeat&token=" + token,
       "127.0.0.1:" + port, {}, 400, "{\"error\":\"no domain DOM9 for agent workstation\"}"},
  };
  for (const Case& c : cases) {
    const HttpAnswer answer = httpRequest(console->port(), c.method, c.target, c.host, c.headers);
    EXPECT_EQ(c.status, answer.status) << c.what;
    if (c.status == 200) {
      EXPECT_NE(std::string::npos, answer.body.find(c.body)) << c.what;
    } else {
      EXPECT_EQ(c.body, answer.body) << c.what;
    }
  }
}

// What the console keeps in its database is the store the host stand-in
// builds from the same exchange with the same agent.
TEST_F(ConsoleTest, ItsStoredTopologyEqualsWhatTheHostStandInShows) {
  startAgent();
  startConsole({"--policy=" + kAllParts});
  ASSERT_TRUE(eventually([&] { return domainComplete(get("/api/state")); })) << console->output();
  const std::string served = get("/api/tree?agent=workstation");
  EXPECT_EQ(0, console->stop()) << console->output();
  const auto stored = run({binDir() + "/zavconsole", "--show", "--db=" + db});
  ASSERT_TRUE(stored.status.success()) << stored.output;

  const auto host = run({binDir() + "/zavhost", "initial DOM1 SP01", "topology DOM1 0 " + kAllParts, "sync DOM1",
                         "say topology held by the host", "show"});
  ASSERT_TRUE(host.status.success()) << host.output;
  const std::string mark = "# topology held by the host\n";
  const std::string shown = host.output.substr(host.output.find(mark) + mark.size());
  ASSERT_NE(std::string::npos, shown.find("0816 ")) << "processes in the tree:\n" << shown;
  EXPECT_EQ(shown, stored.output);
  EXPECT_EQ(shown, served) << "the tree the console serves";
}

// Mistyped command lines are refused before anything starts (2), and a
// database that is not the console's, such as the product inventory, is
// refused (1) and left as it was.
TEST_F(ConsoleTest, RefusesBadOptionsAndADatabaseOfSomethingElse) {
  const struct {
    std::vector<std::string> args;
    int status;
    std::string says;
  } cases[] = {
      {{"--port=70000"}, 2, "zavconsole: --port takes 1 to 65535, not '70000' (try --help)\n"},
      {{"--heartbeat=0"}, 2, "zavconsole: --heartbeat takes 1 to 86400 seconds, not '0' (try --help)\n"},
      {{"--domain=DOM 1"}, 2,
       "zavconsole: --domain takes NAME[:SP] (letters, digits, '_-.', 14 at most), not 'DOM 1' (try --help)\n"},
      {{"--policy=KVS=Y)"}, 2,
       "zavconsole: --policy: the agent parameters hold letters, digits and \"=,._-\" only (try --help)\n"},
      {{"--service-agent=svc:6752"}, 2,
       "zavconsole: --service-agent takes NAME:AGENTPORT:ALERTPORT, not 'svc:6752' (try --help)\n"},
      {{"--pipe-agent=a", "--pipe-agent=b"}, 2,
       "zavconsole: one agent a name, and one pipe agent (the runtime directory's) at most (try --help)\n"},
      {{"show"}, 2, "zavconsole: unexpected argument 'show' (try --help)\n"},
      {{"--show", "--db=" + runtime.work() + "/none.db"}, 1,
       "zavconsole: no console database at " + runtime.work() + "/none.db\n"},
      {{"--show", "--db=" + inventory}, 1, "zavconsole: " + inventory + " is a database of something else, not the console's\n"},
      {{"--db=" + inventory}, 1, "zavconsole: " + inventory + " is a database of something else, not the console's\n"},
  };
  const std::string before = zav::platform::readFile(inventory, 1 << 24).value();
  for (const auto& c : cases) {
    std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", binDir() + "/zavconsole"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto out = run(argv);
    EXPECT_EQ(c.status, out.status.exited() ? out.status.code() : -1) << c.args[0];
    EXPECT_EQ(c.says, out.output) << c.args[0];
  }
  EXPECT_EQ(before, zav::platform::readFile(inventory, 1 << 24).value()) << "the inventory was changed";
  EXPECT_FALSE(std::filesystem::exists(runtime.work() + "/none.db"));
}

// One console, two agents: the workstation agent through its pipe and the
// service build through its TCP ports, each with its own store, and the
// service's going down reaches only its own agent's state.
TEST_F(ConsoleTest, HoldsSessionsWithTheWorkstationAgentAndTheServiceBuildAtOnce) {
  startAgent();
  std::ofstream(runtime.work() + "/HXSRVPNT.NAM") << "SP01";
  std::ofstream(runtime.work() + "/services") << "zavhfront 0/tcp\nzavhagent 0/tcp\nzavhreply 0/tcp\nzavhquery 0/tcp\n";
  int alertPort = 0;
  zav::platform::listenLoopback(0, &alertPort);  // a free port, closed again for the console
  ASSERT_GT(alertPort, 0);
  std::ofstream(runtime.work() + "/zavhsvc.ini") << "[zavhsvc]\nAlertPort=" << alertPort << "\n";
  setenv("ZAV_SERVICES", (runtime.work() + "/services").c_str(), 1);
  setenv("ZAV_SVC_SETTINGS", (runtime.work() + "/zavhsvc.ini").c_str(), 1);
  ConsoleProcess service({"-console"}, "zavhsvc");
  const std::string said = std::string(zavsvc::kServiceName) + ": " + zavsvc::kAgentPortWhat + zavsvc::kListensOnPort;
  int agentPort = 0;
  ASSERT_TRUE(eventually([&] {
    const std::string out = service.output();
    const size_t at = out.find(said);
    if (at == std::string::npos || out.find('\n', at) == std::string::npos) return false;
    agentPort = std::atoi(out.c_str() + at + said.size());
    return true;
  })) << service.output();

  startConsole({"--pipe-agent=workstation",
                "--service-agent=service:" + std::to_string(agentPort) + ":" + std::to_string(alertPort)});
  ASSERT_TRUE(eventually([&] {
    const std::string state = get("/api/state");
    return domainComplete(state, "workstation") && domainComplete(state, "service");
  })) << get("/api/state") << console->output();
  EXPECT_EQ("service", agentIn(get("/api/state"), "service")["kind"]);
  EXPECT_EQ("pipe", agentIn(get("/api/state"), "workstation")["kind"]);
  EXPECT_NE(std::string::npos, get("/api/tree?agent=service").find("0813 WS00001"));

  EXPECT_EQ(0, service.stop()) << service.output();
  EXPECT_TRUE(eventually([&] { return agentIn(get("/api/state"), "service")["status"] == "down"; }))
      << console->output();
  EXPECT_EQ("up", agentIn(get("/api/state"), "workstation")["status"]);
  unsetenv("ZAV_SERVICES");
  unsetenv("ZAV_SVC_SETTINGS");
}

}  // namespace
