// zavgsc.h - ZAV_SnaCommunications, the communications class that sends
// notifications as SNA alerts: the control buffer is wrapped in an alert text
// naming the domains, the service point and the agent, encoded as an NMVT and
// handed to the derived class's sendAlarm.
//
// It builds the alert in steps the derived transports vary (text, hierarchy,
// byte order, what an unknown service point name means). An alert text longer
// than one text subvector holds is sent as one alert per domain; a text that
// still does not fit for a single domain is refused (516), never cut or wrapped.
// The object owns nothing beyond its base class; each NMVT lives for one alert.
#pragma once

#include <string>
#include <string_view>

#include "comm/zavganmv.h"
#include "comm/zavgc.h"

class ZAV_SnaCommunications : public ZAV_Communications {
 public:
  static constexpr int kNmvtSize = 512;
  static constexpr int kBigEndian = 2;  // alertByteOrder other than 1: network order

  // `alertByteOrder` 1 stores the NMVT length in the workstation's own order;
  // any other value big-endian (the agent passes 2).
  ZAV_SnaCommunications(ZAV_BufferQueueManager* queueManager, int maxBufferSize,
                        ZAV_CommunicationsAgent* agent, int alertByteOrder = kBigEndian);

  // Sends the control buffer as an alert to the domains: 0, 514 (the buffer
  // cannot be finished), 516 (an alert cannot be built) or sendAlarm's result.
  // The listed domains' timers start once sendAlarm returned 0 (or handed
  // on an alert at all, where refusals count as sent).
  int sendNotification(ZAV_Buffer* buffer, domain_list domains) override;

  // The comma-terminated domain list of an alert text ("D1,D2,").
  static std::string domainText(const domain_list& domains);

 protected:
  // The alert text for the domain text and the control buffer text.
  virtual std::string alertText(std::string_view domains, std::string_view control);
  // Everything after the text subvector and before the date and time: the
  // hierarchy (and any associated resource).
  virtual int loadHierarchy(ZAV_NMVT& nmvt);
  // Whether an empty service point name refuses the alert (logged, result 0).
  virtual bool refusesUnknownServicePoint() const { return true; }
  // Whether an alert sendAlarm failed still counts as sent (the domains'
  // timers start): not here, only a send that returned 0 does.
  virtual bool failedAlertCountsAsSent() const { return false; }
  // The argument given to finishnmvt.
  virtual int nmvtByteOrder() const { return alertByteOrder == 1 ? 1 : 0; }

  // Builds and sends one alert carrying `text`; *handed is set once the NMVT
  // went to sendAlarm. 516 when it cannot be built.
  int sendOneAlert(const std::string& text, bool* handed);

 private:
  int alertByteOrder;
};
