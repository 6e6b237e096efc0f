// console_state.cpp - the console's shared state and its JSON form.
#include "console_state.h"

#include <nlohmann/json.hpp>

namespace zavconsole {

// This is wall-clock time, so a clock change makes it jump.
int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A linear search that returns the first domain with that name, or null. The pointer becomes
// invalid once the vector reallocates.
DomainState* AgentState::domain(const std::string& name) {
  for (DomainState& d : domains) {
    if (d.name == name) return &d;
  }
  return nullptr;
}

void ConsoleState::update(const std::string& agent, const std::function<void(AgentState&)>& change) {
  {
    std::lock_guard<std::mutex> g(lock_);
    // operator[] default-constructs a new agent, and the name is taken from the key the first time
    // that agent is seen.
    AgentState& state = agents_[agent];
    if (state.name.empty()) state.name = agent;
    change(state);
    // The version is bumped even when change altered nothing. Readers are notified after the lock
    // is released, so a woken reader does not block on it straight away.
    ++version_;
  }
  changed_.notify_all();
}

void ConsoleState::addAlert(AlertRecord alert) {
  {
    std::lock_guard<std::mutex> g(lock_);
    alerts_.push_back(std::move(alert));
    while (alerts_.size() > kAlertsKept) alerts_.pop_front();
    ++version_;
  }
  changed_.notify_all();
}

void ConsoleState::read(
    const std::function<void(const std::map<std::string, AgentState>&, const std::deque<AlertRecord>&)>& read) const {
  // The lock is held for the whole callback, and it is not recursive, so the callback must not
  // call back into this ConsoleState.
  std::lock_guard<std::mutex> g(lock_);
  read(agents_, alerts_);
}

namespace {

nlohmann::json objectsJson(const zavhost::ObjectStore& store) {
  std::map<zavhost::ObjectKey, size_t> ids;
  // The argument is evaluated before the insert, so objects are numbered 0, 1, 2 in iteration
  // order. That number is each object's index in the output array.
  for (const auto& [key, object] : store.objects()) ids.emplace(key, ids.size());
  nlohmann::json out = nlohmann::json::array();
  for (const auto& [key, object] : store.objects()) {
    // parent becomes the index of the parent's entry in this same array, or -1 when there is none.
    // ids.at throws if the parent is not among store.objects().
    const zavhost::StoredObject* parent = store.parentOf(object);
    out.push_back({{"cls", object.cls},
                   {"kind", zavhost::classMeaning(object.cls)},
                   {"name", object.name},
                   {"label", zavhost::objectLabel(object)},
                   {"parent", parent ? static_cast<int64_t>(ids.at({parent->cls, parent->name})) : -1},
                   {"offline", zavhost::isOffline(object)}});
  }
  return out;
}

nlohmann::json domainJson(const DomainState& d) {
  return {{"name", d.name},
          {"servicePoint", d.servicePoint},
          {"state", d.state},
          {"policy", d.policy},
          {"replySequence", d.replySequence},
          {"closing", d.closing},
          {"commandSequence", d.commandSequence},
          {"lastCommand", d.lastCommand},
          {"lastReply", d.lastReply},
          {"lastHeartbeat", d.lastHeartbeat}};
}

}  // namespace

// Agents come out in name order (map order), and alerts are reversed so the newest is first. The
// version lets the page tell one snapshot from the next.
std::string ConsoleState::json() const {
  std::lock_guard<std::mutex> g(lock_);
  nlohmann::json agents = nlohmann::json::array();
  for (const auto& [name, agent] : agents_) {
    nlohmann::json domains = nlohmann::json::array();
    for (const DomainState& d : agent.domains) domains.push_back(domainJson(d));
    agents.push_back({{"name", name},
                      {"kind", agent.kind},
                      {"status", agent.status},
                      {"framingErrors", agent.framingErrors},
                      {"domains", std::move(domains)},
                      {"objects", objectsJson(agent.store)}});
  }
  nlohmann::json alerts = nlohmann::json::array();
  for (auto it = alerts_.rbegin(); it != alerts_.rend(); ++it) {
    alerts.push_back({{"time", it->time},
                      {"agent", it->agent},
                      {"domains", it->domains},
                      {"func", it->func},
                      {"rc", it->rc},
                      {"text", it->text}});
  }
  const nlohmann::json whole = {{"version", version_}, {"agents", std::move(agents)}, {"alerts", std::move(alerts)}};
  // Texts from the agent are not trusted to be UTF-8: bytes that are not are replaced.
  return whole.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

uint64_t ConsoleState::version() const {
  std::lock_guard<std::mutex> g(lock_);
  return version_;
}

uint64_t ConsoleState::waitChange(uint64_t seen, std::chrono::milliseconds wait) const {
  std::unique_lock<std::mutex> g(lock_);
  // The predicate guards against spurious wakeups. On timeout with no change, the returned version
  // equals seen.
  changed_.wait_for(g, wait, [&] { return version_ != seen || closed_; });
  return version_;
}

void ConsoleState::close() {
  {
    std::lock_guard<std::mutex> g(lock_);
    // closed_ is never reset, so every later waitChange returns at once.
    closed_ = true;
  }
  changed_.notify_all();
}

bool ConsoleState::closed() const {
  std::lock_guard<std::mutex> g(lock_);
  return closed_;
}

}  // namespace zavconsole
