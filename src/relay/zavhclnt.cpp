// zavhclnt - the relay client. The service point starts it once per host
// command with the command's words as arguments; it hands the command to the
// agent over the agent's pipe and prints every response line on standard
// output, where the service point collects the reply. When the agent cannot
// be reached it prints one of three fixed FAIL replies instead, so the host
// always gets a well-formed answer.
//
// Relay clients take turns through the named mutex "\SEM32\KAZAGENT". An
// overall time limit ($ZAV_RELAY_LIMIT seconds, default 600) bounds every
// wait; when it passes, the "UNABLE TO CONTACT THE AGENT" reply is printed.
// The limit is one deadline every wait is given (the mutex, connect, send,
// receive), so the client runs in one thread: it is started once per host
// command, and a watchdog thread cost a noticeable part of its start.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "platform/env_setting.h"
#include "platform/lock_file.h"
#include "platform/message_pipe.h"
#include "platform/program_version.h"
#include "platform/runtime_dir.h"
#include "platform/syscalls.h"
#include "platform/termination_signals.h"
#include "platform/unique_fd.h"
#include "trace/kernel/zavgras.h"
#include "share/zavgtrc.h"
#include "kvagent/zavh_pipe_message.h"

namespace {

using zav::platform::PipeConnection;
using Deadline = PipeConnection::Deadline;

const char* const kMain = "main(int,char**)";

enum ReplyCode { kNoPipe = 3, kNotReady = 4, kEmptyRead = 8, kNoCommand = 21, kOpenFailed = 22,
                 kWriteFailed = 23, kReadFailed = 24, kTimeLimit = -1 };

const char* fixedReply(int code) {
  switch (code) {
    case kNoPipe:
      return "RP=NE,SQ=1,TX=(0000005A0002000000010008FUNC000008FAIL0006RC0000077D0000BMSGTEXT000018"
             "ZAVHAGNT NOT STARTED)\n";
    case kNotReady:
    case kEmptyRead:
    case kOpenFailed:
    case kWriteFailed:
    case kReadFailed:
      return "RP=NE,SQ=1,TX=(000000610002000000010008FUNC000008FAIL0006RC0000077D0000BMSGTEXT00001F"
             "UNABLE TO CONTACT THE AGENT)\n";
    case kNoCommand:
      return "RP=NE,SQ=1,TX=(000000590002000000010008FUNC000008FAIL0006RC0000077D0000BMSGTEXT000017"
             "INVALID RUN COMMAND)\n";
    default:
      return nullptr;
  }
}

void printLine(const char* text) {
  std::fputs(text, stdout);
  std::fflush(stdout);
}

void ReturnErrorMessage(unsigned long code) {
  zavLogError("ReturnErrorMessage(ULONG)", static_cast<uint16_t>(code), 0, __LINE__, 3, {"ZAVKORV_ERROR"});
  if (const char* line = fixedReply(static_cast<int>(code))) printLine(line);
}

std::chrono::milliseconds relayLimit() {
  if (const auto seconds = zav::platform::secondsFromEnvironment("ZAV_RELAY_LIMIT", 86400.0)) {
    return zav::platform::secondsToMillis(*seconds);
  }
  return std::chrono::minutes(10);
}

// The time limit has passed in one of the waits: the "unable to contact"
// reply, and the end of the program, whatever it was doing.
[[noreturn]] void timeLimitPassed() {
  zavLogError("ReturnErrorMessage(ULONG)", kReadFailed, 0, __LINE__, 3, {"ZAVKORV_ERROR", "time limit"});
  printLine(fixedReply(kReadFailed));
  ZAVGFLUSHTRACE();
  _exit(1);  // the kernel releases the mutex and the pipe
}

// The agent must run under our own user (or root); anything else listening
// at the pipe's path is not our agent.
bool agentTrusted(const PipeConnection& agent) {
  auto cred = agent.peerCredentials();
  return cred.ok() && (cred->uid == geteuid() || cred->uid == 0);
}

// One receive of exactly one message: 0, or the reply code of the failure.
int receive(PipeConnection& agent, ZAV_PipeMessage* message, Deadline deadline) {
  unsigned char raw[kPipeMessageSize + 1];
  auto received = agent.receive(raw, sizeof raw, deadline);
  if (!received.ok()) return received.err() == ETIMEDOUT ? kTimeLimit : kReadFailed;
  if (received->length == 0) return kEmptyRead;
  if (received->truncated) return kReadFailed;
  return decodePipeMessage(raw, received->length, message) ? 0 : kReadFailed;
}

int connectToAgent(std::optional<PipeConnection>* out, Deadline deadline) {
  auto path = zav::platform::resourcePath("\\pipe\\KAZPIPE");
  if (!path.ok()) return kOpenFailed;
  // A busy agent keeps us in its listen queue: connect waits for our turn.
  auto agent = PipeConnection::connect(*path, deadline);
  if (!agent.ok()) {
    if (agent.err() == ETIMEDOUT) return kTimeLimit;
    return agent.err() == ENOENT || agent.err() == ECONNREFUSED ? kNoPipe : kOpenFailed;
  }
  if (!agentTrusted(*agent)) {
    zavLogError(kMain, 1, EACCES, __LINE__, 2, {"The pipe is not served by this user's agent"});
    return kOpenFailed;
  }
  out->emplace(std::move(*agent));
  return 0;
}

// PrintRunCmdResponse: prints response lines until the end message.
int PrintRunCmdResponse(PipeConnection& agent, Deadline deadline) {
  for (;;) {
    ZAV_PipeMessage message;
    if (const int rc = receive(agent, &message, deadline); rc != 0) return rc;
    if (message.type == kPipeEnd) return 0;
    if (zavgShouldTrace(my_ras_handle, ZRAS_USER_TRACE, 3)) {
      zavTraceRecord("PrintRunCmdResponse(HPIPE)", __LINE__, ZRAS_DP_ENTRY, 3, {"ZAVKORV_OUTPUT", message.text});
    }
    printLine(message.text);
  }
}

// The whole exchange; 0, or the reply code that was printed.
int exchange(const std::string& command, Deadline deadline) {
  std::optional<PipeConnection> agent;
  int rc = connectToAgent(&agent, deadline);
  if (rc == 0) {
    ZAV_PipeMessage ready;
    rc = receive(*agent, &ready, deadline);
    if (rc == 0 && ready.type != kPipeReady) rc = kNotReady;
  }
  if (rc == 0) {
    const ZAV_PipeBytes bytes = encodePipeMessage(kPipeCommand, command);
    const auto sent = agent->send(bytes.data(), bytes.size(), deadline);
    if (!sent.ok()) rc = sent.err() == ETIMEDOUT ? kTimeLimit : kWriteFailed;
  }
  if (rc == 0) rc = PrintRunCmdResponse(*agent, deadline);
  if (rc == kTimeLimit) timeLimitPassed();
  if (rc != 0) ReturnErrorMessage(static_cast<unsigned long>(rc));
  return rc;
}

std::string commandText(int argc, char** argv) {
  std::string text = argv[1];
  for (int i = 2; i < argc; ++i) text.append(" ").append(argv[i]);
  if (text.size() > kPipeTextMax) text.resize(kPipeTextMax);
  return text;
}

// Our standard output is the host's reply: whatever the registration prints
// (a -PRINT report from KAZKV_TRACE, a refused option) goes to standard error.
void registerWithRas() {
  const std::string options = zavRasOptions("kazkv_agent_rops");
  const auto& sys = zav::platform::sys();
  std::fflush(stdout);
  zav::platform::UniqueFd saved(sys.fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3));
  if (saved) sys.dup2(STDERR_FILENO, STDOUT_FILENO);
  ZAVGINITTRACE("kazkv_agent_rops", options.c_str(), &my_ras_handle);
  std::fflush(stdout);
  if (saved) sys.dup2(saved.get(), STDOUT_FILENO);
}

int finish(int exitCode) {
  ZAVGFLUSHTRACE();
  return exitCode;
}

}  // namespace

int main(int argc, char** argv) {
  if (zav::platform::answerVersion("zavhclnt", argc, argv)) return 0;
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::printf("usage: zavhclnt WORD...\n"
                "Hands the host command made of the words to the agent zavhagnt and prints its\n"
                "reply lines. Environment: ZAV_RUNTIME_DIR, ZAV_RELAY_LIMIT (seconds, default 600),\n"
                "KAZKV_TRACE (extra trace options).\n");
    return 0;
  }
  zav::platform::ignoreSigpipe();
  registerWithRas();
  ZAV_TraceScope trace("main(int,char**)", 1);
  const Deadline deadline = std::chrono::steady_clock::now() + relayLimit();
  if (argc < 2) {
    ReturnErrorMessage(kNoCommand);
    return finish(0);
  }
  const std::string command = commandText(argc, argv);
  if (zavgShouldTrace(my_ras_handle, ZRAS_USER_TRACE, 3)) {
    zavTraceRecord(kMain, __LINE__, ZRAS_DP_ENTRY, 3, {"ZAVKORV_ENTRY", command.c_str()});
  }
  // Take the agent's mutex; without it the exchange still takes place.
  bool held = false;
  std::optional<zav::platform::LockFile> mutex;
  if (auto path = zav::platform::resourcePath("\\SEM32\\KAZAGENT"); path.ok()) {
    auto opened = zav::platform::LockFile::open(*path);
    if (opened.ok()) {
      mutex.emplace(std::move(*opened));
      const auto locked = mutex->lockUntil(deadline);
      if (locked.err() == ETIMEDOUT) timeLimitPassed();
      held = locked.ok();
      if (!held) zavLogError(kMain, 0, static_cast<uint16_t>(locked.err()), __LINE__, 2);
    } else {
      zavLogError(kMain, 0, static_cast<uint16_t>(opened.err()), __LINE__, 2);
    }
  }
  if (const int rc = exchange(command, deadline); rc != 0) zavLogError(kMain, 0, static_cast<uint16_t>(rc), __LINE__, 2);
  // The exit code is the release's result: 0 when the mutex was held.
  int exitCode = 1;
  if (held) exitCode = mutex->unlock().ok() ? 0 : 1;
  trace.setResult(exitCode);
  return finish(exitCode);
}
