// service_host.cpp - see service_host.h.
#include "ntservice/service_host.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <random>
#include <string>

#include "agent/zavgagnt.h"
#include "kvagent/zavhpipe.h"
#include "ntservice/agent_port.h"
#include "ntservice/event_log.h"
#include "ntservice/front_door.h"
#include "ntservice/reply_store.h"
#include "ntservice/service_agent.h"
#include "ntservice/service_ports.h"
#include "ntservice/service_status.h"
#include "ntservice/service_texts.h"
#include "ntservice/socket_manager.h"
#include "ntservice/tcp_reply_channel.h"
#include "platform/clock.h"
#include "platform/runtime_dir.h"
#include "platform/syscalls.h"
#include "platform/termination_signals.h"
#include "share/zavgtrc.h"

namespace zavsvc {

namespace {

using std::chrono::milliseconds;

constexpr milliseconds kStartHint{3000};
constexpr milliseconds kStopHint{10000};
constexpr milliseconds kStopThreadHint{600000};
constexpr int kStopAnswerSeconds = 580;  // the stop thread's wait for the agent
constexpr int kStorageLimit = 200000;
constexpr int kExitAgentUnreachable = 255;  // "-1"

// Sixteen hex digits no other process can know: the secret of the ready
// and stop texts.
std::string makeSecret() {
  std::random_device random;
  char text[17];
  std::snprintf(text, sizeof text, "%08X%08X", random(), random());
  return text;
}

}  // namespace

ServicePorts ServicePorts::lookup() {
  return {lookupPort(kFrontDoorService, kFrontDoorPort), lookupPort(kAgentService, kAgentPort),
          lookupPort(kReplyStoreService, kReplyStorePort), lookupPort(kQueryService, kQueryPort)};
}

ServiceHost::ServiceHost(ServiceSettings settings, ServicePorts ports, long long delayMinutes,
                         ServiceStatus& status, const EventLog& log)
    : settings_(std::move(settings)),
      ports_(ports),
      agentPort_(ports.agent),
      delayMinutes_(delayMinutes),
      status_(status),
      log_(log),
      secret_(makeSecret()) {
  int ends[2];
  if (zav::platform::sys().pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
    wakeRead_.reset(ends[0]);
    wakeWrite_.reset(ends[1]);
  }
}

ServiceHost::~ServiceHost() {
  for (std::thread* t : {&stopper_, &replies_, &worker_, &agent_}) {
    if (t->joinable()) t->join();
  }
}

// The inner ports listen on the loopback address only; the front door on
// its address of the settings (all addresses when none or 0.0.0.0).
std::string ServiceHost::frontDoorConnectAddress() const {
  const std::string& door = settings_.frontDoorAddress;
  return door.empty() || door == "0.0.0.0" ? kLoopback : door;
}

void ServiceHost::openStartNowEvent() {
  auto path = zav::platform::resourcePath(kStartNowEvent);
  auto event = path.ok() ? zav::platform::FifoEvent::open(*path) : zav::platform::Result<zav::platform::FifoEvent>(path.status());
  if (!event.ok()) {
    log_.error("the start-now event cannot be made (start-up delays run their full time): " + event.status().message(),
               event.err());
    return;
  }
  startNow_.emplace(std::move(*event));
  startNowPath_ = *path;
}

void ServiceHost::waitStartupDelay(milliseconds delay, bool stopEndsIt) {
  const milliseconds scaled = zav::platform::scaled(delay);
  if (!startNow_) {
    if (!stopEndsIt) return zav::platform::scaledSleep(delay);
    std::unique_lock<std::mutex> lock(mutex_);
    stopped_.wait_for(lock, scaled, [this] { return stopping_.load(); });
    return;
  }
  if (stopEndsIt) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    delaying_ = true;
  }
  (void)startNow_->wait(scaled);
  if (stopEndsIt) {
    std::lock_guard<std::mutex> lock(mutex_);
    delaying_ = false;
  }
}

void ServiceHost::reportPort(const char* what, int port) const {
  log_.info(std::string(what) + kListensOnPort + std::to_string(port));
}

void ServiceHost::wakeControl() {
  const char byte = 1;
  if (wakeWrite_) (void)zav::platform::sys().write(wakeWrite_.get(), &byte, 1);
}

void ServiceHost::fail(int code) {
  int expected = 0;
  exitCode_.compare_exchange_strong(expected, code);
  wakeControl();
}

bool ServiceHost::registerManager(ZAV_SocketManager** slot, ZAV_SocketManager* manager) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (manager != nullptr && stopping_) return false;
  *slot = manager;
  return true;
}

void ServiceHost::stopManagers() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (ZAV_SocketManager* m : {frontDoor_, replyStore_}) {
    if (m != nullptr) m->stop();
  }
}

int ServiceHost::run() {
  if (!status_.report(ServiceState::kStartPending, 0, kStartHint)) return 1;
  zav::platform::ignoreSigpipe();
  auto signals = zav::platform::TerminationSignals::install(zav::platform::TerminationSignals::kWithQuit);
  if (!signals.ok()) log_.error(signals.status().message(), signals.err());
  openStartNowEvent();
  worker_ = std::thread(&ServiceHost::worker, this);
  controlLoop(signals.ok() ? &*signals : nullptr);

  if (stopper_.joinable()) stopper_.join();
  if (worker_.joinable()) worker_.join();
  if (replies_.joinable()) replies_.join();
  const int code = exitCode_;
  if (!agentDone_) {
    // The agent is still being built (start-up delay, inventory retries) and
    // cannot be told to stop: end without it.
    log_.info("agent still starting; ending without it");
    status_.report(ServiceState::kStopped, code, milliseconds(0));
    ZAVGFLUSHTRACE();
    std::fflush(nullptr);
    std::_Exit(code);
  }
  if (agent_.joinable()) agent_.join();
  status_.report(ServiceState::kStopped, code, milliseconds(0));
  return code;
}

// A termination signal, a failure or the end of the worker starts the stop
// sequence, once; the loop ends when it is done. A control thread that can
// no longer wait stops the service and leaves the rest to the stop thread.
void ServiceHost::controlLoop(zav::platform::TerminationSignals* signals) {
  bool stopStarted = false;
  while (!stopDone_) {
    pollfd fds[2] = {{wakeRead_.get(), POLLIN, 0}, {signals ? signals->fd() : -1, POLLIN, 0}};
    if (zav::platform::sys().poll(fds, 2, 1000) < 0 && errno != EINTR) {
      const int error = errno;
      log_.error(std::string("the control thread cannot wait: poll: ") + std::strerror(error), error);
      fail(1);
      if (!stopStarted) startStop();
      return;
    }
    char drain[64];
    if (fds[0].revents) (void)zav::platform::sys().read(wakeRead_.get(), drain, sizeof drain);
    const int signal = signals ? signals->take() : 0;
    if (signal != 0) log_.info("termination signal " + std::to_string(signal) + ": stopping");
    if (!stopStarted && (signal != 0 || exitCode_ != 0 || workerDone_)) {
      stopStarted = true;
      startStop();
    }
  }
}

void ServiceHost::startStop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    if (delaying_) (void)zav::platform::postFifoEvent(startNowPath_);
  }
  stopped_.notify_all();
  status_.report(ServiceState::kStopPending, 0, kStopHint);
  stopper_ = std::thread(&ServiceHost::stopThread, this);
}

void ServiceHost::stopThread() {
  status_.report(ServiceState::kStopPending, 0, kStopThreadHint);
  {
    ZAV_SocketManager sockets;
    const int connection = sockets.connect(kLoopback, agentPort_, ZAV_SocketManager::kFramed);
    if (connection >= 0) {
      char answer[31] = {};
      const std::string stop = withSecret(kStopText, secret_);
      sockets.sendAndReceive(connection, stop.data(), static_cast<int>(stop.size()), answer, sizeof answer,
                             kStopAnswerSeconds);
    }
  }
  ZAVGFLUSHTRACE();
  stopManagers();
  stopDone_ = true;
  wakeControl();
}

void ServiceHost::worker() {
  if (delayMinutes_ > 0) waitStartupDelay(std::chrono::minutes(delayMinutes_), true);
  ZAV_SocketManager sockets;
  if (!registerManager(&frontDoor_, &sockets)) {
    workerDone_ = true;
    return;
  }
  const int front = sockets.listen(ports_.frontDoor, ZAV_SocketManager::kStream, kPortBufferSize,
                                   ZAV_SocketManager::kRaw, settings_.frontDoorAddress);
  if (front < 0) {
    log_.error("front door port " + std::to_string(ports_.frontDoor) + " cannot be opened", -front);
    registerManager(&frontDoor_, nullptr);
    workerDone_ = true;
    return fail(1);
  }
  ports_.frontDoor = sockets.localPort(front);  // before the agent thread, which connects to it
  reportPort(kFrontDoorWhat, ports_.frontDoor);
  status_.report(ServiceState::kRunning, 0, milliseconds(0));
  agentDone_ = false;
  agent_ = std::thread(&ServiceHost::agentThread, this);

  FrontDoor door(kLoopback, ports_.agent, ports_.replyStore, withSecret(kReadyText, secret_), stopping_, [this] {
    log_.error("the agent port cannot be reached", kExitAgentUnreachable);
    fail(kExitAgentUnreachable);
  });
  for (bool ready = false; !ready;) {
    const int id = sockets.wait(front);
    if (id == ZAV_SocketManager::kStopped || stopping_) break;
    if (id > 0) ready = door.onStarting(sockets.received(id), sockets.receivedCount(id), id, sockets);
  }
  if (!stopping_) {
    // Requests are forwarded only once the reply store listens (or has failed
    // to): one forwarded at once must not find the port closed.
    std::promise<void> storeOpen;
    replies_ = std::thread(&ServiceHost::replyThread, this, &storeOpen);
    storeOpen.get_future().wait();
    door.setInnerPorts(agentPort_, ports_.replyStore);
    sockets.setHandler(front, [&door](char* b, int n, int c, ZAV_SocketManager& m) { door.onRequest(b, n, c, m); });
    sockets.setPeriodic(FrontDoor::kStaleCheck, [&door, &sockets] { door.closeStale(sockets); });
    sockets.run();
  }
  registerManager(&frontDoor_, nullptr);
  workerDone_ = true;
  wakeControl();
}

void ServiceHost::replyThread(std::promise<void>* open) {
  ZAV_SocketManager sockets;
  if (!registerManager(&replyStore_, &sockets)) return open->set_value();
  const int size = std::max(settings_.maxBufferSize, kReplyStoreSize + 64);
  const int store = sockets.listen(ports_.replyStore, ZAV_SocketManager::kStream, size, ZAV_SocketManager::kFramed,
                                   kLoopback);
  if (store >= 0) {
    ports_.replyStore = sockets.localPort(store);
    reportPort(kReplyStoreWhat, ports_.replyStore);
  }
  open->set_value();  // the worker goes on: `open` is not touched again
  if (store < 0) {
    log_.error("reply store port " + std::to_string(ports_.replyStore) + " cannot be opened", -store);
  } else {
    ReplyStore replies;
    sockets.setHandler(store, [&replies](char* b, int n, int c, ZAV_SocketManager& m) { replies.onRequest(b, n, c, m); });
    sockets.run();
  }
  registerManager(&replyStore_, nullptr);
}

void ServiceHost::agentThread() {
  ZAV_NTAgentLifetime::registerTrace();
  ZAV_SocketManager sockets;
  ZAV_TCPReplyChannel replies(sockets);
  ZAV_NTAgentLifetime lifetime(ZAV_AgentSettings{kStorageLimit, settings_.maxBufferSize});
  const auto failure = lifetime.build([&](const ZAV_AgentSettings& s) {
    return std::make_unique<ZAV_NTKVAGeNT>(sockets, replies, s.storageLimit, s.maxBufferSize,
                                           settings_.startupDelayMinutes,
                                           ZAV_NTKVAGeNT::AlertDestination{settings_.alertAddress, settings_.alertPort},
                                           [this](milliseconds delay) { waitStartupDelay(delay, false); });
  });
  if (failure) {
    log_.error("cannot start the agent: " + failure->what, static_cast<int>(failure->id));
    agentDone_ = true;
    return fail(1);
  }
  AgentPortHandlers handlers(lifetime, replies, withSecret(kStopText, secret_));
  const int port = openAgentPort(sockets);
  if (port < 0) {
    lifetime.discard();  // the host was never told of it
    agentDone_ = true;
    return fail(1);
  }
  if (stopping_) {  // the stop came while the agent was being built
    lifetime.shutdown();
    agentDone_ = true;
    return;
  }
  lifetime.announce("ServiceHost::agentThread()");
  serveAgent(sockets, port, handlers, lifetime);
  // After the stop text no agent is left; a loop that ended otherwise leaves
  // the domains to be told here.
  lifetime.shutdown();
  agentDone_ = true;
}

// The agent port, and the front door told the agent is ready; negative
// (the failure logged) when either cannot be done.
int ServiceHost::openAgentPort(ZAV_SocketManager& sockets) {
  const int port = sockets.listen(ports_.agent, ZAV_SocketManager::kStream, kPortBufferSize,
                                  ZAV_SocketManager::kFramed, kLoopback);
  if (port >= 0) {  // known before the ready text: the front door forwards there
    agentPort_ = sockets.localPort(port);
    reportPort(kAgentPortWhat, agentPort_);
  }
  const int door =
      port < 0 ? port : sockets.connect(frontDoorConnectAddress(), ports_.frontDoor, ZAV_SocketManager::kRaw);
  const std::string ready = withSecret(kReadyText, secret_);
  if (port < 0 || door < 0 || sockets.send(door, ready.data(), static_cast<int>(ready.size())) < 0) {
    log_.error(port < 0 ? "agent port cannot be opened" : "the front door cannot be told the agent is ready",
               port < 0 ? -port : 1);
    return -1;
  }
  sockets.close(door);
  return port;
}

// The agent thread's loop: host commands on the agent port, the alert
// address on the query port, and the domains' countdown timers ticked as the
// pipe build ticks them (a domain whose host went away is told again and
// then dropped from the session).
void ServiceHost::serveAgent(ZAV_SocketManager& sockets, int port, AgentPortHandlers& handlers,
                             ZAV_NTAgentLifetime& lifetime) {
  sockets.setHandler(port, [&handlers](char* b, int n, int c, ZAV_SocketManager& m) { handlers.onCommand(b, n, c, m); });
  sockets.setPeriodic(ZAV_PipeSettings::fromEnvironment().checkInterval, [&lifetime] { lifetime.tick(); });
  const int query = sockets.listen(ports_.query, ZAV_SocketManager::kStream, kPortBufferSize,
                                   ZAV_SocketManager::kFramed, kLoopback);
  if (query < 0) {
    log_.error("query port " + std::to_string(ports_.query) + " cannot be opened", -query);
  } else {
    reportPort(kQueryPortWhat, sockets.localPort(query));
    sockets.setHandler(query, [&handlers](char* b, int n, int c, ZAV_SocketManager& m) { handlers.onQuery(b, n, c, m); });
  }
  sockets.run();
}

}  // namespace zavsvc
