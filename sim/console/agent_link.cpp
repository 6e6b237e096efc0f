// agent_link.cpp - the console's sessions with one agent (see agent_link.h).
#include "agent_link.h"

#include <cstdio>

#include "ptxread.h"

namespace zavconsole {

namespace {

// How long the idle thread waits for alerts; this also bounds how late it notices stop() or a
// posted request.
constexpr auto kAlertSlice = std::chrono::milliseconds(200);
// sync gives up and returns false after this many HAVEDATA replies in a row.
constexpr int kMaxSyncRounds = 1000;
constexpr size_t kMaxPolicy = 120;  // a RUNCMD text is 255 characters at most
// The agent is going down (its FAIL notice to every domain).
constexpr const char* kAgentDownRc = "8AC";
// A command for a domain the agent holds no session for.
constexpr const char* kNoSessionRc = "7E0";

// The value of the first field named `name`, "" when there is none.
std::string field(const zavhost::PtxBuffer& buffer, const std::string& name) {
  for (const auto& f : buffer.fields) {
    if (f.name == name) return f.value;
  }
  return {};
}

// A control reply has FUNC first and no other FUNC field; a topology reply
// closes with one.
bool isControl(const zavhost::PtxBuffer& buffer) {
  // A buffer with no fields does not count as a control reply.
  size_t funcs = 0;
  for (const auto& f : buffer.fields) funcs += f.name == "FUNC" ? 1 : 0;
  return !buffer.fields.empty() && buffer.fields.front().name == "FUNC" && funcs == 1;
}

std::string joined(const std::vector<std::string>& words) {
  std::string out;
  // Joins with commas between the words, e.g. {"A","B"} gives "A,B"; an empty list gives "".
  for (const std::string& w : words) out += (out.empty() ? "" : ",") + w;
  return out;
}

}  // namespace

std::string policyProblem(const std::string& policy) {
  // Length is checked before characters, so an over-long text reports only its length; an empty
  // policy passes.
  if (policy.size() > kMaxPolicy) return "the agent parameters are longer than " + std::to_string(kMaxPolicy);
  for (char c : policy) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '=' ||
                    c == ',' || c == '.' || c == '_' || c == '-';
    if (!ok) return "the agent parameters hold letters, digits and \"=,._-\" only";
  }
  return {};
}

AgentLink::AgentLink(AgentConfig config, ConsoleState& state, ConsoleDb* db)
    : config_(std::move(config)), state_(state), db_(db), session_(config_.servicePointProgram, stdout) {
  if (config_.agentPort != 0) session_.useService(config_.agentPort, false);
  // Every buffer the session receives, reply or alert, is passed to onBuffer.
  session_.onBuffer([this](const zavhost::ReceivedBuffer& b) { onBuffer(b); });
  // The domains keep what the database knew; new ones are added.
  state_.update(config_.name, [&](AgentState& agent) {
    agent.kind = config_.agentPort != 0 ? "service" : "pipe";
    for (const DomainConfig& d : config_.domains) {
      if (agent.domain(d.name) == nullptr) {
        agent.domains.emplace_back();
        agent.domains.back().name = d.name;
      }
      DomainState& known = *agent.domain(d.name);
      known.servicePoint = d.servicePoint;
      // A policy the database already kept for the domain is left as it is; only an empty one
      // takes the configured policy.
      if (known.policy.empty()) known.policy = config_.policy;
    }
  });
}

AgentLink::~AgentLink() { stop(); }

bool AgentLink::start(std::string* error) {
  // The thread starts only when listening succeeded, so a failed start leaves no thread to join.
  const bool listening = config_.agentPort != 0 ? session_.listenTcp(config_.alertPort, error) : session_.listen(error);
  if (!listening) return false;
  thread_ = std::thread([this] { run(); });
  return true;
}

void AgentLink::stop() {
  stopping_ = true;
  // joinable is false after the first join, so the destructor calling stop() again does nothing
  // more.
  if (thread_.joinable()) thread_.join();
}

bool AgentLink::knownDomain(const std::string& domain) const {
  for (const DomainConfig& d : config_.domains) {
    if (d.name == domain) return true;
  }
  return false;
}

bool AgentLink::post(const Request& request, std::string* error) {
  // "updates" is not accepted here; only alerts and heartbeats queue it, in pending_.
  if (!knownDomain(request.domain)) return *error = "no domain " + request.domain + " for agent " + name(), false;
  if (request.action != "initial" && request.action != "heartbeat" && request.action != "topology" &&
      request.action != "policy") {
    return *error = "unknown action '" + request.action + "'", false;
  }
  if (request.action == "policy") {
    if (const std::string problem = policyProblem(request.policy); !problem.empty()) return *error = problem, false;
  }
  std::lock_guard<std::mutex> g(queueLock_);
  requests_.push_back(request);
  return true;
}

void AgentLink::run() {
  // An agent already up sent its AGENTUP before we listened: open at once.
  if (session_.agentReady()) {
    setStatus("up");
    for (const DomainConfig& d : config_.domains) pending_.push_back({"initial", d.name, {}});
  }
  auto nextBeat = std::chrono::steady_clock::now() + config_.heartbeat;
  while (!stopping_) {
    std::deque<Request> work;
    // The swap empties pending_, so work that this batch queues (alerts, heartbeats) waits for the
    // next round. Alert work runs before page requests taken in the same round.
    work.swap(pending_);
    {
      std::lock_guard<std::mutex> g(queueLock_);
      while (!requests_.empty()) {
        work.push_back(requests_.front());
        requests_.pop_front();
      }
    }
    for (const Request& r : work) {
      // On a stop, the rest of the batch is left unrun.
      if (stopping_) return;
      runRequest(r);
    }
    if (std::chrono::steady_clock::now() >= nextBeat) {
      for (const DomainConfig& d : config_.domains) pending_.push_back({"heartbeat", d.name, {}});
      // The next beat is timed from now, so a slow round delays the heartbeats rather than
      // bunching them.
      nextBeat = std::chrono::steady_clock::now() + config_.heartbeat;
    }
    // Waits for alerts only when nothing is queued, so queued work is not held up.
    if (pending_.empty()) session_.receiveAlerts(0, kAlertSlice);
  }
}

void AgentLink::runRequest(const Request& r) {
  if (r.action == "initial") {
    openDomain(r.domain);
  } else if (r.action == "heartbeat") {
    heartbeat(r.domain);
  } else if (r.action == "topology") {
    std::string policy;
    // The domain's stored policy is sent with sequence 0, which is a full resend.
    changeDomain(r.domain, [&](DomainState& d) { policy = d.policy; });
    if (topology(r.domain, 0, policy)) sync(r.domain);
  } else if (r.action == "policy") {
    uint32_t last = 0;
    // The new policy is stored before sending, and goes out with the last topology reply's number
    // as the sequence.
    changeDomain(r.domain, [&](DomainState& d) {
      d.policy = r.policy;
      last = d.replySequence;
    });
    if (topology(r.domain, last, r.policy)) sync(r.domain);
  } else if (r.action == "updates") {
    sync(r.domain);
  }
}

void AgentLink::openDomain(const std::string& domain) {
  std::string sp, policy;
  changeDomain(domain, [&](DomainState& d) {
    // The domain stays "opening" during INITIAL. It becomes "failed" when INITIAL cannot be sent
    // or its reply failed; otherwise it becomes "active", and a full topology and its updates
    // follow.
    d.state = "opening";
    sp = d.servicePoint;
    policy = d.policy;
  });
  std::string body = "INITIAL HXDOMAIN=" + domain + " STATUS=ACT";
  if (!sp.empty()) body += " SP=" + sp;
  if (!command(domain, body) || session_.lastReplyFailed()) {
    changeDomain(domain, [](DomainState& d) { d.state = "failed"; });
    return;
  }
  changeDomain(domain, [](DomainState& d) { d.state = "active"; });
  setStatus("up");
  if (topology(domain, 0, policy)) sync(domain);
}

// Runs one RUNCMD for `domain` and notes it and its reply in the domain's state.
bool AgentLink::command(const std::string& domain, const std::string& body) {
  const int sq = session_.nextSequence();
  // These fields are filled by onBuffer while runcmd runs; resetting them first keeps one
  // command's reply from reaching the next.
  currentDomain_ = domain;
  lastReply_ = "(no reply)";
  topologySequence_ = 0;
  storeChanged_ = false;
  const bool ok = session_.runcmd("CM=RUNCMD,SQ=" + std::to_string(sq) + ",TX=(" + body + ")");
  currentDomain_.clear();
  // A failed reply carrying RC=7E0 marks the domain as "no session".
  const bool noSession = session_.lastReplyFailed() && lastReply_.find(std::string(" RC=") + kNoSessionRc) != std::string::npos;
  const int framing = session_.framingErrors();
  state_.update(name(), [&](AgentState& agent) {
    agent.framingErrors = framing;
    DomainState* d = agent.domain(domain);
    if (d == nullptr) return;
    d->commandSequence = sq;
    d->lastCommand = body;
    d->lastReply = ok ? lastReply_ : "(no reply: the command could not be sent)";
    d->closing = session_.lastReplyClosing();
    // replySequence moves only when a topology reply arrived during this command.
    if (topologySequence_ != 0) d->replySequence = topologySequence_;
    if (noSession) d->state = "no session";
  });
  // The objects are written only when a reply was applied to the store.
  save(storeChanged_);
  return ok;
}

bool AgentLink::topology(const std::string& domain, uint32_t sequence, const std::string& policy) {
  // E.g. NETA, 0 and KVS=Y give "SEND TOPOLOGY 0 HXDOMAIN=NETA LEVEL=ALL AGENTPARM=KVS=Y". The
  // result is true only when the command was sent and its reply did not fail.
  std::string body = "SEND TOPOLOGY " + std::to_string(sequence) + " HXDOMAIN=" + domain + " LEVEL=ALL";
  if (!policy.empty()) body += " AGENTPARM=" + policy;
  return command(domain, body) && !session_.lastReplyFailed();
}

// The host's side of the exchange: every HAVEDATA is answered with SEND
// TOPOLOGY UPDATES naming the last topology reply's number.
bool AgentLink::sync(const std::string& domain) {
  for (int round = 0; round < kMaxSyncRounds && !stopping_; ++round) {
    // Returns true once the last reply no longer closes with HAVEDATA. Each round reads
    // replySequence again, because the previous command may have moved it.
    if (session_.lastReplyClosing() != "HAVEDATA") return true;
    uint32_t last = 0;
    changeDomain(domain, [&](DomainState& d) { last = d.replySequence; });
    const std::string body = "SEND TOPOLOGY UPDATES " + std::to_string(last) + " HXDOMAIN=" + domain + " LEVEL=ALL";
    if (!command(domain, body) || session_.lastReplyFailed()) return false;
  }
  return false;
}

void AgentLink::heartbeat(const std::string& domain) {
  uint32_t last = 0;
  std::string state;
  changeDomain(domain, [&](DomainState& d) {
    last = d.replySequence;
    state = d.state;
  });
  if (state != "active") return;  // no session to keep alive
  if (!command(domain, "HEARTBEAT " + std::to_string(last) + " HXDOMAIN=" + domain)) return;
  if (!session_.lastReplyFailed()) changeDomain(domain, [](DomainState& d) { d.lastHeartbeat = nowMs(); });
  // A HAVEDATA heartbeat reply queues an updates request for the next round instead of syncing
  // now.
  if (session_.lastReplyClosing() == "HAVEDATA") pending_.push_back({"updates", domain, {}});
}

void AgentLink::onBuffer(const zavhost::ReceivedBuffer& buffer) {
  if (buffer.alert) return onAlert(buffer);
  // lastReply_ is set for every reply, even one that does not parse. Unparsed and control replies
  // are not applied to the store.
  lastReply_ = zavhost::describeBuffer(buffer.text);
  zavhost::PtxBuffer parsed;
  std::string error;
  if (!zavhost::readPtxBuffer(buffer.text, parsed, error) || isControl(parsed)) return;
  topologySequence_ = parsed.sequence;
  state_.update(name(), [&](AgentState& agent) {
    const zavhost::ApplyResult result = agent.store.applyBuffer(buffer.text);
    if (result.applied) storeChanged_ = true;
    else lastReply_ += " (refused by the store: " + result.error + ")";
  });
}

void AgentLink::onAlert(const zavhost::ReceivedBuffer& buffer) {
  zavhost::PtxBuffer parsed;
  std::string error;
  // An alert that does not parse is dropped and never recorded.
  if (!zavhost::readPtxBuffer(buffer.text, parsed, error)) return;
  AlertRecord alert{nowMs(), name(), joined(buffer.domains), field(parsed, "FUNC"), field(parsed, "RC"),
                    zavhost::describeBuffer(buffer.text)};
  std::string dbError;
  // A database error is printed; the alert still goes into the state and is acted on.
  if (db_ && !db_->addAlert(alert, &dbError)) std::fprintf(stderr, "zavconsole: %s\n", dbError.c_str());
  state_.addAlert(alert);
  const std::vector<std::string> domains = domainsNamed(buffer.domains);
  if (alert.func == "AGENTUP") {
    setStatus("up");
    for (const std::string& d : domains) pending_.push_back({"initial", d, {}});
  } else if (alert.func == "HAVEDATA") {
    for (const std::string& d : domains) pending_.push_back({"updates", d, {}});
  } else if (alert.func == "FAIL" && alert.rc == kAgentDownRc) {
    // Drops the queued alert work, marks the agent and every domain down, and saves without
    // objects.
    pending_.clear();
    state_.update(name(), [&](AgentState& agent) {
      agent.status = "down";
      for (DomainState& d : agent.domains) d.state = "agent down";
    });
    save(false);
  }
}

// The configured domains an alert names ("ALL": every one).
std::vector<std::string> AgentLink::domainsNamed(const std::vector<std::string>& names) const {
  // Output follows the config order and lists each configured domain once, even when it is named
  // twice or together with ALL.
  std::vector<std::string> out;
  for (const DomainConfig& d : config_.domains) {
    for (const std::string& n : names) {
      if (n == "ALL" || n == d.name) {
        out.push_back(d.name);
        break;
      }
    }
  }
  return out;
}

void AgentLink::changeDomain(const std::string& domain, const std::function<void(DomainState&)>& change) {
  state_.update(name(), [&](AgentState& agent) {
    // A domain missing from the state is passed over without calling change.
    if (DomainState* d = agent.domain(domain)) change(*d);
  });
}

void AgentLink::setStatus(const std::string& status) {
  state_.update(name(), [&](AgentState& agent) { agent.status = status; });
  save(false);
}

void AgentLink::save(bool objects) {
  // Without a database nothing is saved; a save error is printed, not returned.
  if (db_ == nullptr) return;
  std::string error;
  state_.read([&](const std::map<std::string, AgentState>& agents, const std::deque<AlertRecord>&) {
    const auto it = agents.find(name());
    if (it != agents.end() && !db_->saveAgent(it->second, objects, &error)) {
      std::fprintf(stderr, "zavconsole: %s\n", error.c_str());
    }
  });
}

}  // namespace zavconsole
