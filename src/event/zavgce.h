// zavgce.h - ZAV_CommandEvent, a host command the agent does not recognise,
// handed to the agent's PTXCommand unchanged. The event owns its copy of the
// command text.
#pragma once

#include <string>

#include "event/zavgoe.h"

class ZAV_CommandEvent : public ZAV_OpenEvent {
 public:
  // Copies the text; a null text is kept as null (PTXCommand then receives
  // null) and never read.
  explicit ZAV_CommandEvent(const char* command);
  ~ZAV_CommandEvent() override;

  // Calls PTXCommand with the command; 0 whatever it does.
  int handleEvent(ZAV_AGeNT* agent, ZAV_BufferQueueManager* queues, ZAV_Communications* comm) override;

  const char* getCommand() const { return hasCommand ? command.c_str() : nullptr; }

 private:
  std::string command;
  bool hasCommand;
};
