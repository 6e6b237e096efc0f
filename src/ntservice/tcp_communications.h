// ZAV_TCPCommunications: the service build's transport. Replies to the host
// command being run go through the reply channel the agent was built with
// (bound to the connection the command came on), one framed message each: a
// control reply as the reply prefix, the buffer text and the trailer; a
// topology reply as its text converted to EBCDIC. Alerts are encoded as every SNA alert is (the base
// class) and sent over a raw connection opened to the agent's alert address
// and port for that one alert; a port below 1 means no alert can be sent.
// Every failed send or alert returns 516.
//
// The queue manager, the agent, the reply channel and the socket manager are
// not owned; all must outlive the object, which is used only on the agent
// thread.
#ifndef ZAV_NTSERVICE_TCP_COMMUNICATIONS_H
#define ZAV_NTSERVICE_TCP_COMMUNICATIONS_H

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
  int sendAlarm(int length, void* nmvt) override;
  int buildAlarm(domain_list domains, int, int, void*, int* length, void*& alarm) override;

  // The framed payload for a finished reply text.
  static std::string replyPayload(std::string_view text);
  // Whether a reply text is a control reply (its first field is FUNC).
  static bool isControlReply(std::string_view text);

 private:
  ZAV_AGeNT* owner_;
  ZAV_ResponseLines& replies_;
  ZAV_SocketManager& sockets_;
};

#endif  // ZAV_NTSERVICE_TCP_COMMUNICATIONS_H
