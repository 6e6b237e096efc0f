/*
 * Records what the agent under test sends, decoded into named fields, while the real queue manager
 * runs underneath. RecordingCommunications turns every reply and notification into a ZavSent
 * through the PTX reader and appends it to sent. Only then does it return the configured result,
 * so failed sends are recorded too. A delivered HAVEDATA notice calls back into the agent's
 * setTimer. FakeAgent swaps its communications for a recording object bound to its own queue
 * manager and itself, and ZavAgentDirectory moves the process into a fresh temporary directory for
 * one test and removes it afterwards.
 */
#include "zav_fake_agent.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "buffer/zavg_ptx_reader.h"
#include "share/zavgtrc.h"

namespace {

ZavSent decode(const std::string& text, bool notification) {
  ZavSent out;
  out.notification = notification;
  ZAV_PtxBuffer parsed;
  std::string error;
  if (!ZAV_PtxReader::parse(text, &parsed, &error)) {
    // A text the reader rejects becomes one "<unreadable>" field carrying the parser's error, so a
    // test fails on the values instead of throwing.
    out.fields.emplace_back("<unreadable>", error);
    return out;
  }
  for (const ZAV_PtxField& f : parsed.fields) out.fields.emplace_back(f.name, f.value);
  return out;
}

}  // namespace

std::string ZavSent::field(const std::string& name) const {
  for (const auto& [n, v] : fields) {
    if (n == name) return v;
  }
  return "";
}

std::vector<std::string> ZavSent::names() const {
  std::vector<std::string> out;
  for (const auto& f : fields) out.push_back(f.first);
  return out;
}

int RecordingCommunications::sendNotification(ZAV_Buffer* buffer, domain_list domains) {
  std::string text;
  buffer->copyFinishedText(2, "CONTROL", &text);
  ZavSent record = decode(text, true);
  // The copy stops at ZAV_MAX_DOMAINS even when count is larger.
  for (int i = 0; i < domains.count && i < ZAV_MAX_DOMAINS; ++i) record.domains.emplace_back(domains.domainName[i]);
  sent.push_back(record);
  // As the real transport does: a delivered HAVEDATA notice restarts the countdown.
  if (notificationResult == 0 && record.field("FUNC") == "HAVEDATA") agent->setTimer(&domains);
  return notificationResult;
}

int RecordingCommunications::buildAlarm(domain_list, int, int, void*, int* length, void*& alarm) {
  *length = 0;
  alarm = nullptr;
  return 0;
}

int RecordingCommunications::sendOpenResponse(buffstruct* text) {
  const char* chars = zavBuffstructText(text);
  // The first eight characters give the text's length in hex, counted from the start, so
  // "0000002A" decodes the first 42 characters.
  size_t length = std::strtoul(std::string(chars, 8).c_str(), nullptr, 16);
  sent.push_back(decode(std::string(chars, length), false));
  return replyResult;
}

FakeAgent::FakeAgent() : ZAV_AGeNT(200000, 26000, "BLYTHMOR.ZAVHKORV", 2) {
  communications = std::make_unique<RecordingCommunications>(bufferQueueManager.get(), this);
}

FakeAgent::~FakeAgent() { communications.reset(); }

// The comma operator counts the call and then returns 0.
int FakeAgent::buildTopo(char*, char*, int) { return ++topoCalls, 0; }
int FakeAgent::updateTopo(char*, char*, char*, int, bool) { return ++topoCalls, 0; }

void FakeAgent::PTXCommand(void* command) {
  commands.emplace_back(command != nullptr ? static_cast<const char*>(command) : "<null>");
}

void FakeAgent::giveQueue(const char* domain) {
  domain_list list;
  list.count = 1;
  zavCopyField(list.domainName[0], domain);
  bufferQueueManager->getNewBuffer(&list, 1);
}

ZavAgentDirectory::ZavAgentDirectory() {
  previous = std::filesystem::current_path().string();
  std::string pattern = (std::filesystem::temp_directory_path() / "zav-agent-XXXXXX").string();
  // mkdtemp fills in the XXXXXX in place, which the writable data() of the string allows.
  path = mkdtemp(pattern.data());
  std::filesystem::current_path(path);
  zavSetDiagnostics(false);
}

ZavAgentDirectory::~ZavAgentDirectory() {
  // The old directory is restored before the temporary one is removed.
  std::filesystem::current_path(previous);
  std::filesystem::remove_all(path);
  zavSetDiagnostics(true);
}

std::string zavReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<missing>";
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}
