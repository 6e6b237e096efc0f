// zavgchge.cpp - ZAV_ChangeEvent (see zavgchge.h).
#include "event/zavgchge.h"

#include "agent/zavgagnt.h"
#include "share/zavgtrc.h"

ZAV_ChangeEvent::ZAV_ChangeEvent(void* data) : changeData(data) {
  ZAV_TraceScope trace("ZAV_ChangeEvent::ZAV_ChangeEvent", 3);
}

ZAV_ChangeEvent::~ZAV_ChangeEvent() { ZAV_TraceScope trace("ZAV_ChangeEvent::~ZAV_ChangeEvent", 3); }

int ZAV_ChangeEvent::handleEvent(ZAV_AGeNT* agent, ZAV_BufferQueueManager*, ZAV_Communications*) {
  ZAV_TraceScope trace("ZAV_ChangeEvent::handleEvent", 1);
  // The data pointer is passed on as given, null included; with no agent nothing runs, and the
  // result is 0 either way.
  if (agent) agent->changeNotification(changeData);
  trace.setResult(0);
  return 0;
}
