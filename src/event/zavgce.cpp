// zavgce.cpp - ZAV_CommandEvent (see zavgce.h).
#include "event/zavgce.h"

#include <cstdio>

#include "agent/zavgagnt.h"
#include "share/zavgtrc.h"

// Request number 0 and the domain UNKNOWN: a command carries neither; hasCommand keeps a null text
// apart from an empty one.
ZAV_CommandEvent::ZAV_CommandEvent(const char* text)
    : ZAV_OpenEvent(0, "UNKNOWN"), command(text ? text : ""), hasCommand(text != nullptr) {
  ZAV_TraceScope trace("ZAV_CommandEvent::ZAV_CommandEvent", 3, {text});
  if (text) zavDiag("Command Event received command %s \n", text);
}

ZAV_CommandEvent::~ZAV_CommandEvent() { ZAV_TraceScope trace("ZAV_CommandEvent::~ZAV_CommandEvent", 3); }

int ZAV_CommandEvent::handleEvent(ZAV_AGeNT* agent, ZAV_BufferQueueManager*, ZAV_Communications*) {
  ZAV_TraceScope trace("ZAV_CommandEvent::handleEvent", 1);
  // A null agent is skipped, and the event still returns 0.
  if (agent) agent->PTXCommand(hasCommand ? command.data() : nullptr);
  trace.setResult(0);
  return 0;
}
