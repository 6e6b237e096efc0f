// ServiceHost: the service's threads and their start and stop. The calling
// thread is the control thread: it reports start pending, starts the worker
// and then waits for a termination signal (SIGTERM, SIGINT, SIGHUP, SIGQUIT) or a
// fatal failure, on which it runs the stop sequence once: stop pending, a
// stop thread that sends the stop text to the agent port and waits for the
// answer (the agent tells every domain it goes down), the trace flushed, the
// front door and the reply store closed, stopped.
//
// Threads: the worker (front door: answers, then forwarding), the agent
// thread (agent port and query port; the only thread that touches the
// agent), the reply thread (reply store) and the short-lived stop thread.
// They share nothing but the stopping flag, the exit code, the secret of the
// ready and stop texts and the managers' thread-safe stop(); requests travel
// only over the local TCP ports. The agent thread also ticks the domains'
// timers (ZAV_TIMEOUT_CHECK_INTERVAL, as the pipe build).
//
// A start-up delay (the argument's, and the settings' before each inventory
// attempt) ends early when the start-now event is posted.
#pragma once

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "ntservice/service_settings.h"
#include "platform/fifo_event.h"
#include "platform/unique_fd.h"

#include "ntservice/service_agent.h"

class ZAV_SocketManager;

namespace zav::platform {
class TerminationSignals;
}

namespace zavsvc {

class AgentPortHandlers;
class EventLog;
class ServiceStatus;

struct ServicePorts {
  int frontDoor, agent, replyStore, query;
  static ServicePorts lookup();  // by service name, with the defaults
};

class ServiceHost {
 public:
  // `delayMinutes`: the start-up delay argument, waited by the worker.
  // `status` and `log` are not owned and must outlive the host.
  ServiceHost(ServiceSettings settings, ServicePorts ports, long long delayMinutes, ServiceStatus& status,
              const EventLog& log);
  ~ServiceHost();
  ServiceHost(const ServiceHost&) = delete;
  ServiceHost& operator=(const ServiceHost&) = delete;

  // Runs the service until it has stopped; the process's exit code.
  int run();

 private:
  void controlLoop(zav::platform::TerminationSignals* signals);  // null: no signals
  void startStop();
  void worker();
  void agentThread();
  int openAgentPort(ZAV_SocketManager& sockets);
  void serveAgent(ZAV_SocketManager& sockets, int port, AgentPortHandlers& handlers, ZAV_NTAgentLifetime& lifetime);
  void replyThread(std::promise<void>* open);  // `open` is set once the store listens or cannot
  void stopThread();
  void fail(int code);  // any thread: the service must end with `code`
  void wakeControl();
  bool registerManager(ZAV_SocketManager** slot, ZAV_SocketManager* manager);
  void stopManagers();
  std::string frontDoorConnectAddress() const;
  void openStartNowEvent();
  // Waits a start-up delay (unscaled) or until the start-now event is
  // posted; with `stopEndsIt` a stop ends it too.
  void waitStartupDelay(std::chrono::milliseconds delay, bool stopEndsIt);
  void reportPort(const char* what, int port) const;

  ServiceSettings settings_;
  ServicePorts ports_;  // the front door's and reply store's set once opened (port 0 chosen then)
  std::atomic<int> agentPort_;
  long long delayMinutes_;
  ServiceStatus& status_;
  const EventLog& log_;
  const std::string secret_;

  std::atomic<bool> stopping_{false};
  std::atomic<bool> agentDone_{true};
  std::atomic<bool> workerDone_{false};
  std::atomic<bool> stopDone_{false};
  std::atomic<int> exitCode_{0};
  std::mutex mutex_;  // guards the two manager pointers, the delay's wait and delaying_
  bool delaying_ = false;  // the worker waits its delay: a stop posts the start-now event
  std::optional<zav::platform::FifoEvent> startNow_;  // none when it could not be made
  std::string startNowPath_;
  std::condition_variable stopped_;
  ZAV_SocketManager* frontDoor_ = nullptr;
  ZAV_SocketManager* replyStore_ = nullptr;
  zav::platform::UniqueFd wakeRead_, wakeWrite_;
  std::thread worker_, agent_, replies_, stopper_;
};

}  // namespace zavsvc
