// ZAV_NTKVAGeNT: the Korvalent agent as the service build hosts it. It is the
// workstation agent's core with three differences: the start-up delay of the
// settings is waited before every attempt at the first inventory (ten
// attempts, 60 seconds apart, while the product is not ready); the alert
// origin is the service point name (0x81) and two names of this build; and
// replies and alerts travel over TCP (ZAV_TCPCommunications) through the
// agent thread's socket manager.
//
// The socket manager and the reply channel are not owned and must outlive
// the agent. Like every agent it is used by one thread only (the agent
// thread).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "kvagent/zavh_agent_lifetime.h"
#include "kvagent/zavhagnt.h"

class ZAV_SocketManager;
class ZAV_TCPCommunications;
class ZAV_TCPReplyChannel;

class ZAV_NTKVAGeNT : public ZAV_KVAGeNT {
 public:
  struct AlertDestination {
    std::string address;  // dotted IPv4
    int port = 0;         // below 1: no alerts
  };

  // Waits a start-up delay (unscaled); it may end it early.
  using DelayWait = std::function<void(std::chrono::milliseconds)>;

  // Throws ZAV_EXception when the inventory cannot be built (see ZAV_KVAGeNT).
  // `waitDelay` waits the delay before each attempt (none: a plain sleep).
  ZAV_NTKVAGeNT(ZAV_SocketManager& sockets, ZAV_TCPReplyChannel& replies, int storageLimit, int maxBufferSize, int delayMinutes,
                AlertDestination alerts, DelayWait waitDelay = {});
  // The same with the inventory made by `factory` (tests).
  ZAV_NTKVAGeNT(ZAV_SocketManager& sockets, ZAV_TCPReplyChannel& replies, int storageLimit, int maxBufferSize, int delayMinutes,
                AlertDestination alerts, InventoryFactory factory);

  // Runs a request that came on `connection`: the reply channel is bound to
  // it for the request.
  int processFrom(int connection, int type, int length, void* data);
  // The connection of the command being run (-1 outside a command).
  int getHostHandle() override;
  // The alert address into `out` (256 bytes); the port as the result.
  int getAlertSocket(char* out) override;

  ZAV_TCPCommunications& tcpCommunications();

 private:
  ZAV_NTKVAGeNT(ZAV_SocketManager& sockets, ZAV_TCPReplyChannel& replies, int storageLimit, int maxBufferSize, int delayMinutes,
                AlertDestination alerts, InventoryFactory factory, DelayWait waitDelay, std::shared_ptr<bool> starting);

  ZAV_TCPReplyChannel& replies;
  AlertDestination alerts;
};

// The service's agent from its start to its end (owned by the agent thread).
using ZAV_NTAgentLifetime = ZAV_AgentLifetime<ZAV_NTKVAGeNT>;
