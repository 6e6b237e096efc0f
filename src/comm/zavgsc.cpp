// zavgsc.cpp - alerts from control buffers.
#include "comm/zavgsc.h"

#include <cstring>

#include "buffer/zavg_hex_digits.h"
#include "share/zavgtrc.h"

namespace {

const char* const kNotifyModule = "ZAV_SnaCommunications::sendNotification(ZAV_Buffer*,domain_list)";

// The text of a finished buffer: exactly the length in its first eight digits.
std::string_view finishedText(const char* text, int limit) {
  // Example: a text starting 0000002A yields its first 42 bytes; a null text, unreadable digits,
  // or a length below 20 or above limit give an empty view, which the caller treats as unfinished.
  std::uint32_t length = 0;
  if (text == nullptr || !zavReadHex(text, 8, &length) || length < 20 ||
      length > static_cast<std::uint32_t>(limit)) {
    return {};
  }
  return {text, length};
}

}  // namespace

ZAV_SnaCommunications::ZAV_SnaCommunications(ZAV_BufferQueueManager* queueManager, int maxBufferSize,
                                             ZAV_CommunicationsAgent* agent, int alertByteOrder)
    : ZAV_Communications(queueManager, maxBufferSize, agent), alertByteOrder(alertByteOrder) {}

std::string ZAV_SnaCommunications::domainText(const domain_list& domains) {
  std::string text;
  // The count is clamped to 0..ZAV_MAX_DOMAINS so a bad count neither reads past the array nor
  // loops on a negative; a count of 0 gives an empty string.
  const int count = domains.count < 0 ? 0 : (domains.count > ZAV_MAX_DOMAINS ? ZAV_MAX_DOMAINS : domains.count);
  for (int i = 0; i < count; ++i) {
    // strnlen bounds each name to ZAV_DOMAIN_NAME_SIZE-1 characters even when it has no
    // terminator.
    text.append(domains.domainName[i], strnlen(domains.domainName[i], ZAV_DOMAIN_NAME_SIZE - 1));
    text += ',';
  }
  return text;
}

std::string ZAV_SnaCommunications::alertText(std::string_view domains, std::string_view control) {
  std::string text = "HXDOMAIN=";
  // The domain text already ends in a comma, so RP follows it directly: HXDOMAIN=D1,RP=SC,SP=...
  text.append(domains).append("RP=SC,SP=").append(agent->queryServicePointName());
  text.append(",APPL=").append(agent->queryAgentName());
  text.append(",TX=(").append(control).append(")");
  return text;
}

int ZAV_SnaCommunications::loadHierarchy(ZAV_NMVT& nmvt) {
  alert_hierarchy origin{};
  // The agent's hierarchy is used when it has one; a missing or empty one gets a single entry
  // named after the service point, cut to eight characters.
  if (const alert_hierarchy* own = agent->queryAlertHierarchy()) origin = *own;
  if (origin.count == 0) origin.count = 1;
  if (origin.names[0][0] == '\0') {
    std::strncpy(origin.names[0], agent->queryServicePointName(), 8);
    origin.names[0][8] = '\0';
  }
  return nmvt.load05SV(&origin);
}

int ZAV_SnaCommunications::sendOneAlert(const std::string& text, bool* handed) {
  static const unsigned char identifier[4] = {0x6D, 0x7D, 0x41, 0x6D};
  static const char probableCause[2] = {0x10, 0x50};
  static const char cause[2] = {static_cast<char>(0x90), 0x00};
  static const char action[2] = {0x07, 0x00};
  ZAV_NMVT nmvt(kNmvtSize);
  nmvt.loadHeader(0);
  nmvt.load31SV(text.c_str());
  loadHierarchy(nmvt);
  nmvt.loadDateTime();
  nmvt.load92SV(0x0A, 0xB0, 0x12, identifier);
  nmvt.loadProbableCauses(0x93, probableCause, 1);
  nmvt.load96SV(0x96);
  nmvt.loadCausesSF(0x01, cause, 1);
  nmvt.loadCausesSF(0x81, action, 1);
  nmvt.loadPSID();
  // A negative length means the loaded subvectors exceed the kNmvtSize buffer; nothing is sent and
  // handed stays false.
  const int length = nmvt.finishnmvt(nmvtByteOrder());
  if (length < 0) {
    zavLogError(kNotifyModule, 2, kSendFailed, __LINE__, 2,
                {"ZAV_SnaCommunications::sendNotification", "The alert does not fit into one NMVT"});
    return kSendFailed;
  }
  zavDiag("Ready to call sendAlarm \n");
  // handed is set whatever sendAlarm returns, so the caller can tell a failed send apart from an
  // alert that was never built.
  const int rc = sendAlarm(length, nmvt.finishnmvt2());
  zavDiag("Back from sendAlarm, rc = %d\n", rc);
  *handed = true;
  return rc;
}

int ZAV_SnaCommunications::sendNotification(ZAV_Buffer* buffer, domain_list domains) {
  ZAV_TraceScope trace("ZAV_SnaCommunications::sendNotification", 2);
  zavDiag("Starting sendNotification() \n");
  const char* sp = agent->queryServicePointName();
  // With an empty service point name the call ends here with 0 and no timer started, unless a
  // derived class accepts such a name.
  if (sp[0] == '\0' && refusesUnknownServicePoint()) {
    zavLogError(kNotifyModule, 0, 0, __LINE__, 2,
                {"Unable to send alert because local Service Point name is unknown"});
    return 0;
  }
  zavDiag("Found an SP name: %s\n", sp);
  const char* finished = buffer ? buffer->finishBuffer(2, "CONTROL") : nullptr;
  // The text is bounded both by the length in its first eight digits and by maxBufferSize.
  const std::string_view control = finishedText(finished, maxBufferSize);
  if (control.empty()) {
    zavLogError(kNotifyModule, 1, kNotFinished, __LINE__, 2, {"Invalid buffer object"});
    trace.setResult(kNotFinished);
    return kNotFinished;
  }
  // One alert for all domains when the text fits, otherwise one per domain.
  std::string text = alertText(domainText(domains), control);
  // Example: an over-long text for three domains becomes three alerts, each naming one domain;
  // with a single domain there is no split, and an oversized text fails in sendOneAlert.
  const bool split = text.size() > static_cast<size_t>(ZAV_NMVT::kMaxTextLength) && domains.count > 1;
  const int alerts = split ? domains.count : 1;
  int result = 0;
  // The loop is also capped at ZAV_MAX_DOMAINS because count may exceed the array.
  for (int i = 0; i < alerts && i < ZAV_MAX_DOMAINS; ++i) {
    // Without a split the whole list's timers are started together; with one, each domain's timer
    // follows its own alert.
    domain_list target = domains;
    if (split) {
      target = domain_list{};
      target.count = 1;
      std::memcpy(target.domainName[0], domains.domainName[i], ZAV_DOMAIN_NAME_SIZE);
      text = alertText(domainText(target), control);
    }
    bool handed = false;
    const int rc = sendOneAlert(text, &handed);
    // An alert sent counts: the host is expected to react, and the timeout
    // check follows up when it does not.
    if (handed && (rc == 0 || failedAlertCountsAsSent())) agent->setTimer(&target);
    // The first non-zero code is kept, but later domains still get their alerts.
    if (result == 0) result = rc;
  }
  trace.setResult(result);
  return result;
}
