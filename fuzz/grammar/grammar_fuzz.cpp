// Fuzzes the RUNCMD parser and the agent-parameter reader with arbitrary text:
// no crash, no overrun, every field terminated inside its width, only the
// documented letters and error ids.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "agent/zavgrcmd.h"
#include "share/zavgtrc.h"
#include "share/zavgxcep.h"
#include "kvagent/zavhaprm.h"

namespace {

template <size_t N>
void checkField(const char (&field)[N]) {
  if (strnlen(field, N) >= N) std::abort();
}

void fuzzRunCommand(const std::string& text) {
  static ZAV_RunCommandParser parser;
  ZAV_RunCommand command;
  try {
    char letter = parser.parseRUNCMD(text.c_str(), &command);
    if (std::strchr("USIHOR", letter) == nullptr || letter == '\0') std::abort();
    if ((letter == 'S' || letter == 'U' || letter == 'H') && command.requestNumber < 0) std::abort();
  } catch (const ZAV_EXception& e) {
    if (e.getId() < 262 || e.getId() > 267 || !e.isRecoverable()) std::abort();
  }
  checkField(command.dmValue);
  checkField(command.hostDomain);
  checkField(command.txVerb);
  checkField(command.commandName);
  checkField(command.status);
  checkField(command.servicePoint);
  checkField(command.level);
  checkField(command.agentParm);
  checkField(command.rawCommand);
}

// "name\nitems": the part before the first line feed is the name asked for.
void fuzzAgentParms(const std::string& input) {
  size_t split = input.find('\n');
  std::string name = split == std::string::npos ? std::string() : input.substr(0, split);
  std::string items = split == std::string::npos ? input : input.substr(split + 1);
  ZAV_AgentParms parms(items.data());
  char out[16];
  char* got = parms.getAgentParm(split == std::string::npos ? nullptr : name.c_str(), out);
  if (got != nullptr && (got != out || strnlen(out, sizeof out) >= sizeof out)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zavSetDiagnostics(false);
  // Texts stop at the first zero byte, as the pipe delivers them.
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.c_str();
  fuzzRunCommand(text);
  fuzzAgentParms(text);
  return 0;
}
