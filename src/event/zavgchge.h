// zavgchge.h - ZAV_ChangeEvent, a change request handed to the agent's
// changeNotification. The change data is not owned.
#pragma once

#include "event/zavgevnt.h"

class ZAV_ChangeEvent : public ZAV_Event {
 public:
  explicit ZAV_ChangeEvent(void* changeData);
  ~ZAV_ChangeEvent() override;

  // Calls changeNotification with the data; 0.
  int handleEvent(ZAV_AGeNT* agent, ZAV_BufferQueueManager* queues, ZAV_Communications* comm) override;

  void* getChangeData() const { return changeData; }

 private:
  void* changeData;
};
