// ZAV_TCPCommunications: the service build's transport. Replies to the host
// command being run go through the reply channel the agent was built with
// (bound to the connection the command came on), one framed message each: a
// control buffer (sendControlResponse) as the reply prefix, the buffer text
// and the trailer; every other reply (sendOpenResponse: the topology) as its
// text converted to EBCDIC. Which one follows the send the agent made, never
// the text, since topology buffers may begin with a FUNC field too. Alerts
// are encoded as every SNA alert is (the base class) and sent over a raw
// connection opened to the agent's alert address and port for that one
// alert; a port below 1 means no alert can be sent. Every failed send or
// alert returns 516.
//
// The queue manager, the agent, the reply channel and the socket manager are
// not owned; all must outlive the object, which is used only on the agent
// thread.
#pragma once

#include <string>
#include <string_view>

#include "comm/zavgsc.h"

class ZAV_AGeNT;
class ZAV_SocketManager;
class ZAV_ResponseLines;

class ZAV_TCPCommunications : public ZAV_SnaCommunications {
 public:
  ZAV_TCPCommunications(ZAV_BufferQueueManager* queueManager, int maxBufferSize, ZAV_AGeNT* agent,
                        ZAV_ResponseLines& replies, ZAV_SocketManager& sockets);

  int sendOpenResponse(buffstruct* text) override;
  int sendControlResponse(buffstruct* text) override;
  int sendAlarm(int length, void* nmvt) override;
  int buildAlarm(domain_list domains, int, int, void*, int* length, void*& alarm) override;

  // The payloads of a finished control buffer and of any other reply text.
  static std::string controlPayload(std::string_view text);
  static std::string topologyPayload(std::string_view text);

 private:
  // Sends the payload `encode` makes of a finished text.
  int sendReply(buffstruct* text, std::string (*encode)(std::string_view));

  ZAV_AGeNT* owner_;
  ZAV_ResponseLines& replies_;
  ZAV_SocketManager& sockets_;
};
