// zavhnfc.h - ZAV_KORVCommunications, the transport the workstation agent
// uses: replies to the command being run become RUNCMD response lines written
// to the reply channel it is given (the pipe server's, in the workstation
// agent), and notifications become SNA alerts given to the service point's SNA
// services library BRLXSV.
//
// The library is loaded at run time (dlopen) the first time an alert is sent:
// $ZAV_SNA_LIBRARY when set, else libbrlxsv.so in the lib folder beside the
// program's bin folder, else the dynamic loader's search path. The agent
// thus runs, and its classes can be tested, without the service point; an
// alert that cannot be delivered is an error record and 516.
// The object owns the library's loaded entry point (ZAV_SnaServicesLibrary)
// beside its base classes; the reply channel belongs to the main program and
// outlives it.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "comm/zavg_response_lines.h"
#include "comm/zavgsc.h"

// The SNA services library's entry point BRLXSV, loaded at the first alert
// and again whenever $ZAV_SNA_LIBRARY has changed since. A library once
// loaded stays loaded for the process: an entry point handed out earlier
// stays callable. Thread-safe: the service build runs the agent on a thread
// of its own.
class ZAV_SnaServicesLibrary {
 public:
  using Entry = void (*)(unsigned char*);
  // The entry point, or null with `why` telling what failed.
  Entry entry(std::string& why);

 private:
  Entry load(const std::string& setting);
  std::mutex mutex_;
  bool loaded_ = false;
  std::string loadedFor_;  // the setting the entry was loaded for
  Entry entry_ = nullptr;
  std::string failure_;
};

class ZAV_KORVCommunications : public ZAV_SnaCommunications {
 public:
  static constexpr int kFirstLineChunk = 203;
  static constexpr int kNextLineChunk = 214;
  static constexpr int kVerbBlockSize = 26;
  static constexpr int kAlertVerb = 0x001C;

  ZAV_KORVCommunications(ZAV_BufferQueueManager* queueManager, int maxBufferSize,
                         ZAV_CommunicationsAgent* agent, ZAV_ResponseLines& replies);

  // Sends a finished buffer text as response lines to the reply channel; always 0.
  int sendOpenResponse(buffstruct* text) override;
  int sendNotification(ZAV_Buffer* buffer, domain_list domains) override;
  // Gives an NMVT to the SNA services library: 0 when it accepted it, 516
  // (with an error record) when the library refused it or cannot be loaded.
  int sendAlarm(int length, void* nmvt) override;
  // Builds nothing: length 0, no alarm; 0.
  int buildAlarm(domain_list domains, int, int, void*, int* length, void*& alarm) override;

  // The response lines for a reply text of `length` characters.
  static void forEachResponseLine(std::string_view text, const std::function<void(const std::string&)>& emit);
  // The 26-byte verb control block followed by the NMVT, as handed to the
  // library (the address field zero: the data follows the block).
  static std::string verbBlock(int length, const void* nmvt);

 protected:
  std::string alertText(std::string_view domains, std::string_view control) override;
  int loadHierarchy(ZAV_NMVT& nmvt) override;
  bool refusesUnknownServicePoint() const override { return false; }
  // The service point's return codes are not acted on: an alert handed to
  // its library counts as sent, refused or not (the result still says 516).
  bool failedAlertCountsAsSent() const override { return true; }
  int nmvtByteOrder() const override { return 0; }  // always network order

 private:
  ZAV_ResponseLines& replies;
  ZAV_SnaServicesLibrary library;
};
