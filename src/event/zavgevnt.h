// zavgevnt.h - ZAV_Event, the base of every event the agent runs.
//
// The dispatcher creates one event per request, calls handleEvent once and
// destroys it. handleEvent returns 0 for success or an error code, which the
// dispatcher reports to the host as a FAIL reply. An event never owns the
// agent, the queue manager or the communications object it is given.
#pragma once

class ZAV_AGeNT;
class ZAV_BufferQueueManager;
class ZAV_Communications;

// Result codes of the events.
enum : int {
  ZAV_EVENT_OK = 0,
  ZAV_EVENT_RESET_FAILED = 1538,  // SEND TOPOLOGY UPDATES: the queue could not be reset
  ZAV_EVENT_FAILED = 2000,        // control buffer not obtained, filled or sent; bad arguments
  ZAV_EVENT_TOO_MANY = 2008,      // a seventh domain; topology not built
  ZAV_EVENT_NO_SESSION = 2016,    // no session or no buffer queue for the domain
  ZAV_EVENT_UNPARSABLE = 2024,    // the host command could not be parsed
};

class ZAV_Event {
 public:
  ZAV_Event() = default;
  virtual ~ZAV_Event() = default;
  ZAV_Event(const ZAV_Event&) = delete;
  ZAV_Event& operator=(const ZAV_Event&) = delete;

  virtual int handleEvent(ZAV_AGeNT* agent, ZAV_BufferQueueManager* queues, ZAV_Communications* comm) = 0;
};
