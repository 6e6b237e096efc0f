// Test doubles for the agent's dispatcher and events: a communications object
// that records every reply and notification it is given (decoded into fields)
// and can be told to fail, and an agent whose topology operations only record
// their calls. The real queue manager is used underneath.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "agent/zavgagnt.h"
#include "buffer/zavgbqm.h"
#include "comm/zavgc.h"

struct ZavSent {
  bool notification = false;             // false: a reply to the host command
  std::vector<std::string> domains;      // notifications: the addressed domains
  std::vector<std::pair<std::string, std::string>> fields;  // (name, value) in order

  std::string field(const std::string& name) const;  // "" when absent
  std::vector<std::string> names() const;
};

class RecordingCommunications : public ZAV_Communications {
 public:
  RecordingCommunications(ZAV_BufferQueueManager* queues, ZAV_CommunicationsAgent* agent)
      : ZAV_Communications(queues, 26000, agent) {}

  int sendNotification(ZAV_Buffer* buffer, domain_list domains) override;
  int buildAlarm(domain_list, int, int, void*, int* length, void*& alarm) override;
  int sendAlarm(int, void*) override { return 0; }
  int sendOpenResponse(buffstruct* text) override;

  std::vector<ZavSent> sent;
  int replyResult = 0;         // returned by sendOpenResponse (after recording)
  int notificationResult = 0;  // returned by sendNotification (after recording)
};

class FakeAgent : public ZAV_AGeNT {
 public:
  FakeAgent();
  ~FakeAgent() override;

  int buildTopo(char* domain, char*, int) override;
  int updateTopo(char* domain, char*, char*, int, bool) override;
  void unsolicitedTopoNotification(void*) override {}
  void PTXCommand(void* command) override;
  void changeNotification(void* change) override { changes.push_back(change); }

  RecordingCommunications& comm() { return *static_cast<RecordingCommunications*>(communications.get()); }
  // Gives the domain a buffer queue (one empty buffer), as topology would.
  void giveQueue(const char* domain);

  std::vector<std::string> commands;  // PTXCommand texts ("<null>" for none)
  std::vector<void*> changes;
  int topoCalls = 0;
};

// Runs a test in a fresh current directory (the agent keeps its service point
// name file there) and switches the diagnostic lines off.
class ZavAgentDirectory {
 public:
  ZavAgentDirectory();
  ~ZavAgentDirectory();
  std::string path;

 private:
  std::string previous;
};

// The whole content of a file, or "<missing>".
std::string zavReadFile(const std::string& path);
