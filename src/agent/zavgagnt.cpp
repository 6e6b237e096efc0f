// ZAV_AGeNT: the dispatcher, the domain registry and the timeout check.
#include "agent/zavgagnt.h"
#include "platform/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/file_io.h"
#include "platform/read_file.h"
#include "comm/zavganmv.h"
#include "buffer/zavgbqm.h"
#include "comm/zavgc.h"
#include "event/zavgce.h"
#include "event/zavgchge.h"
#include "event/zavgdle.h"
#include "event/zavghbe.h"
#include "event/zavgie.h"
#include "mro/zavgmro.h"
#include "event/zavgste.h"
#include "event/zavgstue.h"
#include "event/zavgte.h"
#include "event/zavgtoe.h"
#include "share/zavgtrc.h"
#include "share/zavgxcep.h"

namespace {

// Implements the agent that turns each request given to process into an event, runs that event
// against the buffer queue manager and communications, and reports failures to the host.
// createEvent picks the event by request type; host commands are parsed by parseRUNCMD and mapped
// by their letter in eventForLetter. A list of domain records holds each host domain's status,
// reply timer and retry count. Commands reset these records, setTimer arms them, and timeoutCheck
// counts them down, raising timeout or domain-lost events. kCreateEventModule is the module name
// under which errors are logged.
const char* const kCreateEventModule = "ZAV_AGeNT::createEvent(int,void*)";

// A domain_list naming only the one domain, used for the notification agentUp sends.
domain_list oneDomain(const char* domain) {
  domain_list list;
  list.count = 1;
  zavCopyField(list.domainName[0], domain);
  return list;
}

}  // namespace

// The queue manager is built before the managed resource object, which is given a pointer to it.
// communications is not set here.
ZAV_AGeNT::ZAV_AGeNT(int storageLimit, int maxBufferSize, const char* name, int byteOrder)
    : alertByteOrder(byteOrder) {
  ZAV_TraceScope trace("ZAV_AGeNT::ZAV_AGeNT", 3, {storageLimit, maxBufferSize, name, byteOrder});
  zavCopyField(agentName, name);
  readServicePoint();
  bufferQueueManager = std::make_unique<ZAV_BufferQueueManager>(storageLimit, maxBufferSize);
  managedResourceObject = std::make_unique<ZAV_ManagedResourceObject>(bufferQueueManager.get(), agentName);
  domainDataList = std::make_unique<ZAV_DomainDataLinkedList>();
}

// The list does not free its entries, so each domain record is deleted before the list goes. The
// resource object is released before the queue manager it was given.
ZAV_AGeNT::~ZAV_AGeNT() {
  ZAV_TraceScope trace("ZAV_AGeNT::~ZAV_AGeNT", 3);
  communications.reset();  // it refers to the queue manager and to this agent
  for (void* entry = domainDataList->getFirst(); entry != nullptr; entry = domainDataList->getNext()) {
    delete static_cast<ZAV_DomainData*>(entry);
  }
  domainDataList.reset();
  managedResourceObject.reset();
  bufferQueueManager.reset();
  alertHierarchy.reset();
}

// Opened without blocking and read only when it is a regular file: a FIFO
// (or a device) planted at the name must not hang the agent's start-up.
void ZAV_AGeNT::readServicePoint() {
  // A missing or non-regular file leaves servicePointName as it was.
  auto file = zav::platform::openRegularFile(kServicePointFile);
  if (!file.ok()) {
    zavDiag("Couldn't open Service Point name file\n");
    return;
  }
  char line[sizeof servicePointName] = {};
  size_t have = 0;
  // Reads until the file ends or the buffer is full but for one byte. Only the first line is kept:
  // "HOSTSP\nrest" gives "HOSTSP". The zero-filled buffer keeps the text terminated.
  while (have < sizeof line - 1) {
    auto n = zav::platform::readSome(file->get(), line + have, sizeof line - 1 - have, kServicePointFile);
    if (!n.ok() || *n == 0) break;
    have += *n;
  }
  line[std::strcspn(line, "\n")] = '\0';
  zavCopyField(servicePointName, line);
}

// Rewrites the name file only when the name changed; memory always follows
// the host, even when the file cannot be written.
void ZAV_AGeNT::storeServicePoint(const char* name) {
  if (std::strcmp(name, servicePointName) != 0) {
    // Replaced whole through a temporary file: never half-written, never
    // written through a link planted at the name.
    if (!zav::platform::replaceFile(kServicePointFile, name).ok()) {
      // A failure to write is logged, not thrown. The command still goes on, and the name is still
      // kept in memory.
      zavLogError(kCreateEventModule, 2, 271, __LINE__, 3,
                  {"The file named ", kServicePointFile, " could not be opened or created.",
                   "Check the file permissions to allow for writing to the file.",
                   "If the problem persists, delete the file. The program will rebuild it."});
    }
  }
  zavCopyField(servicePointName, name);
}

// The trace is flushed first, because abort ends the process without unwinding or flushing it.
void ZAV_AGeNT::endAbnormally(const ZAV_EXception& e) {
  std::fprintf(stderr, "zavhagnt: unrecoverable error %lu: %s\n", e.getId(), e.getMessage());
  ZAVGFLUSHTRACE();
  std::abort();
}

int ZAV_AGeNT::process(int type, int length, void* data) {
  ZAV_TraceScope trace("ZAV_AGeNT::process", 1, {type, length});
  // Only a host command's data is text; a change request's data is opaque.
  std::string text;
  // The text ends at its first zero within length bytes; a length of zero or less reads up to the
  // first zero. data then points at this copy, which outlives the event reset below.
  if (type == ZAV_REQ_HOST_COMMAND && data != nullptr) {
    const char* chars = static_cast<const char*>(data);
    text = length > 0 ? std::string(chars, strnlen(chars, static_cast<size_t>(length))) : std::string(chars);
    data = text.data();
  }
  zavDiag("process called with %s \n", type == ZAV_REQ_HOST_COMMAND && data != nullptr ? text.c_str() : "");

  std::unique_ptr<ZAV_Event> event;
  try {
    // A non-recoverable exception aborts the process. A recoverable one returns -1, and no failure
    // is sent here.
    event = createEvent(type, data);
  } catch (const ZAV_EXception& e) {
    if (!e.isRecoverable()) endAbnormally(e);
    trace.setResult(-1);
    return -1;
  }
  zavDiag("created Event\n");

  int rc = 0;
  if (event != nullptr) {
    zavDiag("calling handleEvent \n");
    try {
      rc = event->handleEvent(this, bufferQueueManager.get(), communications.get());
    } catch (const ZAV_EXception& e) {
      if (!e.isRecoverable()) endAbnormally(e);
      rc = ZAV_EVENT_FAILED;  // an event that throws failed to do its work
    }
    // A failure is sent only for an event that ran. A timeout request makes no event, so it never
    // reports a failure here.
    if (rc != 0 && communications != nullptr) communications->sendFail(rc, nullptr);
    event.reset();
  }
  // A terminate request always returns ZAV_PROCESS_TERMINATED, whatever its event returned.
  if (type == ZAV_REQ_TERMINATE) rc = ZAV_PROCESS_TERMINATED;
  zavDiag("Returning from process() in common Agent \n");
  trace.setResult(rc);
  return rc;
}

std::unique_ptr<ZAV_Event> ZAV_AGeNT::createEvent(int type, void* data) {
  ZAV_TraceScope trace("ZAV_AGeNT::createEvent", 1, {type});
  // Missing data on any request other than timeout or terminate gives a command event with no
  // text, not an error.
  if (data == nullptr && type != ZAV_REQ_TIMEOUT && type != ZAV_REQ_TERMINATE) {
    return std::make_unique<ZAV_CommandEvent>(nullptr);
  }
  switch (type) {
    case ZAV_REQ_CHANGE: return std::make_unique<ZAV_ChangeEvent>(data);
    // A timeout request does its work here and makes no event.
    case ZAV_REQ_TIMEOUT: timeoutCheck(); return nullptr;
    case ZAV_REQ_TERMINATE: return std::make_unique<ZAV_TerminateEvent>();
    case ZAV_REQ_HOST_COMMAND: return createCommandEvent(static_cast<const char*>(data));
    default:
      // The data of an unknown request type is not known to be text: it is not recorded.
      throw ZAV_EXception(" Error: No valid Topology API type", 260, ZAV_EXception::recoverable, nullptr);
  }
}

// On a recoverable parse error, the host is told the command was unparsable and the agent is up,
// and then the exception is rethrown; process then returns -1.
std::unique_ptr<ZAV_Event> ZAV_AGeNT::createCommandEvent(const char* text) {
  ZAV_RunCommand command;
  char letter;
  try {
    letter = parseRUNCMD(text, &command);
  } catch (const ZAV_EXception& e) {
    if (e.isRecoverable() && communications != nullptr) {
      communications->sendFail(ZAV_EVENT_UNPARSABLE, nullptr);
      communications->agentUpNotification(nullptr);
    }
    throw;
  }
  std::unique_ptr<ZAV_Event> event = eventForLetter(letter, command, text);
  if (letter == ZAV_CMD_TOPOLOGY || letter == ZAV_CMD_UPDATES || letter == ZAV_CMD_HEARTBEAT) {
    // Any command from a domain proves it alive, whatever the event then does.
    if (ZAV_DomainData* domain = findDomain(command.hostDomain)) {
      // A zero timer means nothing is outstanding, so the next setTimer can arm this domain again.
      domain->timer = 0;
      domain->timesRetried = 0;
    }
  }
  return event;
}

std::unique_ptr<ZAV_Event> ZAV_AGeNT::eventForLetter(char letter, const ZAV_RunCommand& command, const char* text) {
  switch (letter) {
    case ZAV_CMD_INITIAL:
      // The service point is stored before the init event is made, so the name file follows each
      // initial command.
      storeServicePoint(command.servicePoint);
      return std::make_unique<ZAV_InitEvent>(command.hostDomain, command.status, command.servicePoint);
    case ZAV_CMD_TOPOLOGY:
      zavDiag("Creating SendTopo Event \n");
      return std::make_unique<ZAV_SendTopologyEvent>(command.requestNumber, command.hostDomain, command.level,
                                                     command.agentParm);
    case ZAV_CMD_UPDATES:
      return std::make_unique<ZAV_SendTopologyUpdateEvent>(command.requestNumber, command.hostDomain,
                                                           command.level, command.agentParm);
    case ZAV_CMD_HEARTBEAT:
      return std::make_unique<ZAV_HeartBeatEvent>(command.requestNumber, command.hostDomain);
    case ZAV_CMD_RETURN:
      // A return command is only logged and makes no event.
      zavLogError(kCreateEventModule, 0, 272, __LINE__, 1, {text});
      return nullptr;
    case ZAV_CMD_OTHER:
      return std::make_unique<ZAV_CommandEvent>(command.rawCommand);
    default:
      // This throw is outside createCommandEvent's try, so an unknown letter sends an agent-up
      // notification but no unparsable failure.
      if (communications != nullptr) communications->agentUpNotification(nullptr);
      throw ZAV_EXception(" Error: No valid command type in RUNCMD", 259, ZAV_EXception::recoverable, text);
  }
}

char ZAV_AGeNT::parseRUNCMD(const char* text, ZAV_RunCommand* command) { return parser.parseRUNCMD(text, command); }

ZAV_DomainData* ZAV_AGeNT::findDomain(const char* domain) { return domainDataList->Find(domain); }

int ZAV_AGeNT::domainExists(const char* domain) {
  ZAV_TraceScope trace("ZAV_AGeNT::domainExists", 3, {domain});
  int exists = findDomain(domain) != nullptr ? 1 : 0;
  trace.setResult(exists);
  return exists;
}

void ZAV_AGeNT::createDomain(const char* domain, const char* status) {
  ZAV_TraceScope trace("ZAV_AGeNT::createDomain", 3, {domain, status});
  // A known domain only gets its new status; no second record is made.
  if (ZAV_DomainData* known = findDomain(domain)) {
    zavCopyField(known->lastKnownStatus, status);
    return;
  }
  // The record stays ours until the list has taken it: a refused seventh
  // domain is freed here, not leaked.
  auto record = std::make_unique<ZAV_DomainData>(domain, status);
  domainDataList->addObject(record.get());
  record.release();
}

void ZAV_AGeNT::deleteDomain(const char* domain) {
  ZAV_TraceScope trace("ZAV_AGeNT::deleteDomain", 3, {domain});
  ZAV_DomainData* record = findDomain(domain);
  if (record == nullptr) return;
  domainDataList->deleteAndGoBack();  // the search left the cursor on it
  delete record;
}

const char* ZAV_AGeNT::getStatus(const char* domain) {
  ZAV_TraceScope trace("ZAV_AGeNT::getStatus", 3, {domain});
  ZAV_DomainData* record = findDomain(domain);
  // An unknown domain gives an empty status, never a null pointer.
  return record != nullptr ? record->lastKnownStatus : "";
}

int ZAV_AGeNT::setLastKnownStatus(const char* domain, const char* status) {
  ZAV_TraceScope trace("ZAV_AGeNT::setLastKnownStatus", 3, {domain, status});
  ZAV_DomainData* record = findDomain(domain);
  if (record == nullptr) return -1;
  zavCopyField(record->lastKnownStatus, status);
  return 0;
}

void ZAV_AGeNT::setTimer(domain_list* list) {
  ZAV_TraceScope trace("ZAV_AGeNT::setTimer", 3);
  if (list == nullptr) return;
  // At most ZAV_MAX_DOMAINS names are read even when count is larger, and a negative count reads
  // none.
  int count = list->count < ZAV_MAX_DOMAINS ? list->count : ZAV_MAX_DOMAINS;
  for (int i = 0; i < count; ++i) {
    char name[ZAV_DOMAIN_NAME_SIZE];
    zavCopyField(name, list->domainName[i]);  // a name filling its field is still terminated
    ZAV_DomainData* record = findDomain(name);
    // Only a domain whose timer is zero is armed, so a countdown already running is not restarted.
    if (record != nullptr && record->timer == 0) record->timer = ZAV_DOMAIN_TIMER;
  }
}

bool ZAV_AGeNT::queryOutstandingRequest(const char* domain) {
  ZAV_TraceScope trace("ZAV_AGeNT::queryOutstandingRequest", 3, {domain});
  ZAV_DomainData* record = findDomain(domain);
  if (record == nullptr) {
    zavDiag("queryOutstandingRequest doesn't recognize domain %s\n", domain != nullptr ? domain : "");
    return false;
  }
  // A positive timer means a request to the domain still awaits its reply.
  return record->timer > 0;
}

void ZAV_AGeNT::timeoutCheck() {
  ZAV_TraceScope trace("ZAV_AGeNT::timeoutCheck", 3);
  // Events run after the walk: a lost domain leaves the list being walked, and
  // a re-sent notice restarts timers.
  std::vector<std::unique_ptr<ZAV_Event>> due;
  for (void* entry = domainDataList->getFirst(); entry != nullptr; entry = domainDataList->getNext()) {
    auto* domain = static_cast<ZAV_DomainData*>(entry);
    int t = domain->timer;
    zavDiag("Timeout checking, time = %d\n", t);
    // The timer drops by one per check, and the check that sees 1 raises the event. Armed with n,
    // the nth check after arming raises it. After ZAV_DOMAIN_RETRIES timeouts without a command,
    // the next expiry reports the domain lost.
    if (t == 1) {
      if (domain->timesRetried >= ZAV_DOMAIN_RETRIES) {
        due.push_back(std::make_unique<ZAV_DomainLostEvent>(domain->domainName));
      } else {
        zavDiag("Ready to create a TimeOutEvent \n");
        zavDiag("Domain name = %s\n", domain->domainName);
        due.push_back(std::make_unique<ZAV_TimeOutEvent>(domain->domainName));
        ++domain->timesRetried;
        zavDiag("Bumped up the times retried count\n");
      }
    }
    if (t > 0) domain->timer = t - 1;
  }
  for (std::unique_ptr<ZAV_Event>& event : due) {
    event->handleEvent(this, bufferQueueManager.get(), communications.get());
  }
}

void ZAV_AGeNT::fail(int rc, const char* text) {
  ZAV_TraceScope trace("ZAV_AGeNT::fail", 1, {rc, text});
  ZAV_Buffer* control = bufferQueueManager->getControlBuffer();
  char code[16];
  // rc 271 gives RC "10f".
  std::snprintf(code, sizeof code, "%x", static_cast<unsigned>(rc));  // lower case, as the host has always seen it
  // Fields are added in order and stop at the first one that fails. MSGTEXT is added only for
  // non-empty text.
  int added = control != nullptr ? control->addField("FUNC", "00", "FAIL", 0) : -1;
  if (added == 0) added = control->addField("RC", "00", code, 0);
  if (added == 0 && text != nullptr && *text != '\0') added = control->addField("MSGTEXT", "00", text, 0);
  // A missing control buffer, a failed field, no communications or a failed send all throw the
  // same recoverable exception.
  if (added != 0 || communications == nullptr || communications->sendControlBuffer(control) != 0) {
    throw ZAV_EXception("ZAV_Communications::sendControlBuffer(...) failed", 268, ZAV_EXception::recoverable);
  }
}

void ZAV_AGeNT::agentUp(const char* domain) {
  ZAV_TraceScope trace("ZAV_AGeNT::agentUp", 1, {domain});
  ZAV_Buffer* control = bufferQueueManager->getControlBuffer();
  bool built = control != nullptr && control->addField("FUNC", "00", "AGENTUP", 0) == 0;
  // The notification goes only to the one domain named.
  if (!built || communications == nullptr || communications->sendNotification(control, oneDomain(domain)) != 0) {
    throw ZAV_EXception("ZAV_Communications::sendNotification(...) failed", 269, ZAV_EXception::recoverable);
  }
}

int ZAV_AGeNT::getHostHandle() {
  ZAV_TraceScope trace("ZAV_AGeNT::getHostHandle", 3);
  // No host handle is kept, so this always returns -1.
  return -1;
}

int ZAV_AGeNT::getAlertSocket(char* out) {
  ZAV_TraceScope trace("ZAV_AGeNT::getAlertSocket", 3);
  // No alert socket is kept: out gets an empty string when given, and -1 is returned.
  if (out != nullptr) out[0] = '\0';
  return -1;
}
