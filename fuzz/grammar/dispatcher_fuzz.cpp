// Fuzzes the agent's dispatcher end to end: each input is a series of host
// commands (one per line) run through process(), with a timeout check after
// each, against the real queue manager and a transport that only checks what
// it is handed. No crash, no leak, every reply a well-formed PTX text.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "agent/zavgagnt.h"
#include "buffer/zavgbqm.h"
#include "buffer/zavg_ptx_reader.h"
#include "comm/zavgc.h"
#include "share/zavgtrc.h"

namespace {

class CheckingCommunications : public ZAV_Communications {
 public:
  CheckingCommunications(ZAV_BufferQueueManager* queues, ZAV_CommunicationsAgent* agent)
      : ZAV_Communications(queues, 26000, agent) {}
  int sendNotification(ZAV_Buffer* buffer, domain_list domains) override {
    std::string text;
    if (!buffer->copyFinishedText(2, "CONTROL", &text)) std::abort();
    check(text);
    if (domains.count < 1 || domains.count > ZAV_MAX_DOMAINS) std::abort();
    return 0;
  }
  int buildAlarm(domain_list, int, int, void*, int* length, void*& alarm) override {
    *length = 0;
    alarm = nullptr;
    return 0;
  }
  int sendAlarm(int, void*) override { return 0; }
  int sendOpenResponse(buffstruct* text) override {
    const char* chars = zavBuffstructText(text);
    size_t length = std::strtoul(std::string(chars, 8).c_str(), nullptr, 16);
    check(std::string(chars, length));
    return 0;
  }

 private:
  static void check(const std::string& text) {
    ZAV_PtxBuffer parsed;
    std::string error;
    if (!ZAV_PtxReader::parse(text, &parsed, &error)) std::abort();
  }
};

class FuzzAgent : public ZAV_AGeNT {
 public:
  FuzzAgent() : ZAV_AGeNT(200000, 26000, "BLYTHMOR.ZAVHKORV", 2) {
    communications = std::make_unique<CheckingCommunications>(bufferQueueManager.get(), this);
  }
  ~FuzzAgent() override { communications.reset(); }
  int buildTopo(char*, char*, int) override { return 0; }
  int updateTopo(char*, char*, char*, int, bool) override { return 0; }
  void unsolicitedTopoNotification(void*) override {}
  void PTXCommand(void*) override {}
  void changeNotification(void*) override {}
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // INITIAL rewrites the service point file in the current directory.
  std::string dir = (std::filesystem::temp_directory_path() / "zav-dispatch-fuzz-XXXXXX").string();
  if (mkdtemp(dir.data()) == nullptr || chdir(dir.c_str()) != 0) std::abort();
  zavSetDiagnostics(false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzAgent agent;
  std::string input(reinterpret_cast<const char*>(data), size);
  size_t start = 0;
  while (start <= input.size()) {
    size_t end = input.find('\n', start);
    if (end == std::string::npos) end = input.size();
    std::string line = input.substr(start, end - start);
    agent.process(1, static_cast<int>(line.size()), line.data());
    agent.process(3, 0, nullptr);
    start = end + 1;
  }
  if (agent.process(5, 0, nullptr) != 99) std::abort();
  return 0;
}
