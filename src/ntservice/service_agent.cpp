/*
 * Builds the service's agent on top of the base agent. All constructors lead to one that wraps the
 * inventory factory with a start-up delay, fills in the alert hierarchy, and creates TCP
 * communications over the shared socket manager and reply channel. processFrom binds the reply
 * channel to the requesting connection for the length of one request, so getHostHandle reports
 * that connection while the request runs.
 */
#include "ntservice/service_agent.h"

#include <chrono>
#include <cstring>
#include <memory>

#include "comm/zavganmv.h"
#include "kvagent/zavhtmgr.h"
#include "ntservice/service_texts.h"
#include "ntservice/tcp_communications.h"
#include "ntservice/tcp_reply_channel.h"
#include "platform/clock.h"
#include "share/zavgtrc.h"

namespace {

// The start-up delay belongs to each attempt at the first inventory, not to
// the refreshes a request asks for later: the factory waits only until the
// agent is built.
ZAV_KVAGeNT::InventoryFactory delayedFactory(ZAV_KVAGeNT::InventoryFactory make, int delayMinutes,
                                             ZAV_NTKVAGeNT::DelayWait waitDelay, std::shared_ptr<bool> starting) {
  // The starting flag is shared with the constructor, which clears it once the base agent is
  // built. Only factory calls made while the base is being built wait; later calls build at once.
  return [make = std::move(make), delayMinutes, waitDelay = std::move(waitDelay), starting] {
    // A delay of zero or less minutes skips the wait.
    if (*starting && delayMinutes > 0) {
      const std::chrono::minutes delay(delayMinutes);
      // A supplied wait function replaces the platform's scaled sleep.
      waitDelay ? waitDelay(delay) : zav::platform::scaledSleep(delay);
    }
    return make();
  };
}

}  // namespace

// Uses a default inventory manager factory and the given wait function.
ZAV_NTKVAGeNT::ZAV_NTKVAGeNT(ZAV_SocketManager& sockets, ZAV_TCPReplyChannel& replyChannel, int storageLimit, int maxBufferSize, int delayMinutes,
                             AlertDestination alertTo, DelayWait waitDelay)
    : ZAV_NTKVAGeNT(sockets, replyChannel, storageLimit, maxBufferSize, delayMinutes, std::move(alertTo),
                    [] { return std::make_unique<ZAV_KorvalentManager>(); }, std::move(waitDelay),
                    std::make_shared<bool>(true)) {}

// No wait function is passed here, so any start-up delay uses the platform's scaled sleep.
ZAV_NTKVAGeNT::ZAV_NTKVAGeNT(ZAV_SocketManager& sockets, ZAV_TCPReplyChannel& replyChannel, int storageLimit, int maxBufferSize, int delayMinutes,
                             AlertDestination alertTo, InventoryFactory factory)
    : ZAV_NTKVAGeNT(sockets, replyChannel, storageLimit, maxBufferSize, delayMinutes, std::move(alertTo),
                    std::move(factory), DelayWait(), std::make_shared<bool>(true)) {}

// The same starting flag goes to the wrapped factory and to this body, which is how the delay is
// limited to construction.
ZAV_NTKVAGeNT::ZAV_NTKVAGeNT(ZAV_SocketManager& sockets, ZAV_TCPReplyChannel& replyChannel, int storageLimit, int maxBufferSize, int delayMinutes,
                             AlertDestination alertTo, InventoryFactory factory, DelayWait waitDelay,
                             std::shared_ptr<bool> starting)
    : ZAV_KVAGeNT(storageLimit, maxBufferSize, replyChannel,
                  delayedFactory(std::move(factory), delayMinutes, std::move(waitDelay), starting)),
      replies(replyChannel),
      alerts(std::move(alertTo)) {
  ZAV_TraceScope trace("ZAV_NTKVAGeNT::ZAV_NTKVAGeNT", 3, {storageLimit, maxBufferSize, delayMinutes});
  *starting = false;
  // The first name stays empty: the alert fills in the service point name.
  *alertHierarchy = alert_hierarchy{};
  // The count of 3 matches the three name and type slots filled here, with names[0] left empty by
  // the reset above.
  alertHierarchy->count = 3;
  alertHierarchy->flags = 0x00;
  std::strcpy(alertHierarchy->names[1], zavsvc::kHierarchyName2);
  std::strcpy(alertHierarchy->names[2], zavsvc::kHierarchyName3);
  // One type value is set for each of the three hierarchy levels.
  alertHierarchy->types[0] = 0x81;
  alertHierarchy->types[1] = 0x3C;
  alertHierarchy->types[2] = 0x40;
  // Communications are created last, after the hierarchy is set, and get this agent and the reply
  // channel.
  communications =
      std::make_unique<ZAV_TCPCommunications>(bufferQueueManager.get(), maxBufferSize, this, replies, sockets);
}

int ZAV_NTKVAGeNT::processFrom(int connection, int type, int length, void* data) {
  // The channel is unbound after process returns, so the binding covers exactly one request.
  replies.bind(connection);
  const int rc = process(type, length, data);
  replies.unbind();
  return rc;
}

int ZAV_NTKVAGeNT::getHostHandle() { return replies.connection(); }

// out must hold 256 bytes: at most 255 are copied and the last byte is always set to zero. The
// port is returned even when out is null.
int ZAV_NTKVAGeNT::getAlertSocket(char* out) {
  ZAV_TraceScope trace("ZAV_NTKVAGeNT::getAlertSocket", 3);
  if (out != nullptr) {
    std::strncpy(out, alerts.address.c_str(), 255);
    out[255] = '\0';
  }
  trace.setResult(alerts.port);
  return alerts.port;
}

ZAV_TCPCommunications& ZAV_NTKVAGeNT::tcpCommunications() {
  // The cast relies on the constructor having created communications as a ZAV_TCPCommunications.
  return static_cast<ZAV_TCPCommunications&>(*communications);
}
