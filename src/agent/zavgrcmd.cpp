// The RUNCMD grammar: header keywords, the TX body and its command words.
#include "agent/zavgrcmd.h"

#include <cctype>
#include <climits>
#include <cstdint>
#include <cstring>

#include "agent/zavgdomd.h"
#include "share/zavgtrc.h"
#include "share/zavgxcep.h"

namespace {

const char* const kTxKeyword = "TX=(";

// Every parser error is recoverable and carries the whole RUNCMD text, so the caller can report
// which command it refused.
[[noreturn]] void parseError(const char* message, unsigned long id, const char* text) {
  throw ZAV_EXception(message, id, ZAV_EXception::recoverable, text);
}

// The first blank-delimited word of `text` into `out` (cut to fit).
void firstWord(const char* text, char* out, size_t outSize) {
  while (*text == ' ') ++text;
  size_t length = 0;
  while (text[length] != '\0' && text[length] != ' ') ++length;
  // A word longer than the buffer is cut to outSize - 1 characters, e.g. 'HEARTBEATX' into an
  // 8-byte buffer gives 'HEARTBE'.
  if (length >= outSize) length = outSize - 1;
  std::memcpy(out, text, length);
  out[length] = '\0';
}

bool isCommandWord(const char* word) {
  return std::strcmp(word, "INITIAL") == 0 || std::strcmp(word, "SEND") == 0 ||
         std::strcmp(word, "HEARTBEAT") == 0 || std::strcmp(word, "ZAVATKVS") == 0;
}

}  // namespace

int zavAtoi(const char* text) {
  if (text == nullptr) return 0;
  while (std::isspace(static_cast<unsigned char>(*text))) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  // The value is built in 64 bits so that one digit past the int range cannot overflow before the
  // check below.
  int64_t value = 0;
  for (; std::isdigit(static_cast<unsigned char>(*text)); ++text) {
    value = value * 10 + (*text - '0');
    // Stopping only above INT_MAX + 1 lets '-2147483648' reach exactly 2147483648, which the
    // negative branch maps to INT_MIN; '99999999999' stops early and saturates to INT_MAX.
    if (value > static_cast<int64_t>(INT_MAX) + 1) break;  // saturated either way
  }
  if (negative) return value > static_cast<int64_t>(INT_MAX) ? INT_MIN : static_cast<int>(-value);
  return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

char* ZAV_RunCommandParser::parseCmd(const char* keyword, const char* text, const char* delimiters) {
  ZAV_TraceScope trace("ZAV_AGeNT::parseCmd", 2, {keyword, text, delimiters});
  if (keyword == nullptr || text == nullptr) return nullptr;
  // The search and the in-place cut work on this copy, cut to 255 characters, so the caller's text
  // is never changed.
  zavCopyField(tempStr, static_cast<int>(kWorkSize), text);
  char delimiter = delimiters != nullptr ? delimiters[0] : '\0';

  // A text ending in ")" closes the TX body there, so the body may itself hold
  // parentheses.
  size_t length = std::strlen(tempStr);
  // Only the TX keyword gets this treatment: 'TX=(HEARTBEAT (5))' loses its final ')' and applies
  // no delimiter, yielding 'HEARTBEAT (5)'.
  if (std::strcmp(keyword, kTxKeyword) == 0 && length > 0 && tempStr[length - 1] == ')') {
    tempStr[length - 1] = '\0';
    delimiter = '\0';
  }

  char* found = std::strstr(tempStr, keyword);
  if (found == nullptr) return nullptr;
  char* rest = found + std::strlen(keyword);
  zavDiag("In parseCmd, found substring, token = %s\n", rest);

  // As strtok with one delimiter: skip leading delimiters, end at the next one.
  if (delimiter != '\0') {
    while (*rest == delimiter) ++rest;
    // For example, 'SQ=' in 'CM=X,SQ=12,DM=A' with ',' leaves rest as '12,DM=A', and the comma is
    // overwritten to give '12'.
    if (char* end = std::strchr(rest, delimiter)) *end = '\0';
  }
  // A keyword at the very end of the text, or followed only by delimiters, yields null, as if it
  // were absent.
  char* result = *rest != '\0' ? rest : nullptr;
  zavDiag("After strtok, resultStr = %s\n", result != nullptr ? result : "");
  return result;
}

char ZAV_RunCommandParser::getTxCmd(const char* body) {
  ZAV_TraceScope trace("ZAV_AGeNT::getTxCmd", 3, {body});
  if (body == nullptr) return ZAV_CMD_INVALID;
  // INITIAL is tested first: a body naming both INITIAL and HEARTBEAT opens a session.
  if (std::strstr(body, "INITIAL") != nullptr) return ZAV_CMD_INITIAL;
  // 'SEND TOPOLOGY UPDATES' begins with 'SEND TOPOLOGY', so the longer phrase must be tested
  // inside this branch or every update request would be classed 'S'.
  if (std::strstr(body, "SEND TOPOLOGY") != nullptr) {
    return std::strstr(body, "SEND TOPOLOGY UPDATES") != nullptr ? ZAV_CMD_UPDATES : ZAV_CMD_TOPOLOGY;
  }
  if (std::strstr(body, "HEARTBEAT") != nullptr) return ZAV_CMD_HEARTBEAT;
  if (std::strstr(body, "ZAVATKVS RETURN CODE:") != nullptr) return ZAV_CMD_RETURN;
  return ZAV_CMD_INVALID;
}

int ZAV_RunCommandParser::getSeqNbr(char letter, const char* body) {
  ZAV_TraceScope trace("ZAV_AGeNT::getSeqNbr", 3, {static_cast<int>(letter), body});
  const char* words = nullptr;
  switch (letter) {
    // Because of the trailing blank, the number must follow a space: 'SEND TOPOLOGY 7' gives 7,
    // but 'SEND TOPOLOGY7' finds no match and gives -1.
    case ZAV_CMD_TOPOLOGY: words = "SEND TOPOLOGY "; break;
    case ZAV_CMD_UPDATES: words = "SEND TOPOLOGY UPDATES "; break;
    case ZAV_CMD_HEARTBEAT: words = "HEARTBEAT "; break;
    default: return -1;
  }
  // Nothing after the command words is "no number", never a read of nothing.
  const char* value = parseCmd(words, body, ")");
  // A value without digits converts to 0, not -1, so 'HEARTBEAT X' passes the check in parseRUNCMD
  // with request number 0.
  int number = value != nullptr ? zavAtoi(value) : -1;
  zavDiag("workingInteger = %d\n", number);
  trace.setResult(number);
  return number;
}

void ZAV_RunCommandParser::readBody(char letter, const char* body, ZAV_RunCommand* command) {
  if (letter == ZAV_CMD_INITIAL) {
    zavCopyField(command->commandName, "INITIAL");
    // Each value is copied out immediately because the next parseCmd call overwrites tempStr.
    zavCopyField(command->hostDomain, parseCmd("HXDOMAIN=", body, " "));
    zavCopyField(command->status, parseCmd("STATUS=", body, " "));
    zavCopyField(command->servicePoint, parseCmd("SP=", body, " "));
    return;
  }
  const char* name = letter == ZAV_CMD_TOPOLOGY  ? "SEND TOPOLOGY"
                     : letter == ZAV_CMD_UPDATES ? "SEND TOPOLOGY UPDATES"
                                                 : "HEARTBEAT";
  zavCopyField(command->commandName, name);
  zavCopyField(command->hostDomain, parseCmd("HXDOMAIN=", body, " "));
  zavCopyField(command->level, parseCmd("LEVEL=", body, " "));
  // AGENTPARM= has no delimiter, so its value runs to the end of the body, blanks included, and is
  // cut to the field's width.
  zavCopyField(command->agentParm, parseCmd("AGENTPARM=", body, nullptr));
}

char ZAV_RunCommandParser::parseRUNCMD(const char* text, ZAV_RunCommand* command) {
  ZAV_TraceScope trace("ZAV_AGeNT::parseRUNCMD", 2, {text});
  if (text == nullptr) text = "";

  // Pass-through commands: "KAZ ..." or anything without a CM= value.
  char word[8];
  firstWord(text, word, sizeof word);
  // The KAZ test looks only at the first word and comes first, so a KAZ command passes through
  // whole even when it carries CM=.
  if (std::strcmp(word, "KAZ") == 0 || parseCmd("CM=", text, ",") == nullptr) {
    zavCopyField(command->rawCommand, text);
    trace.setResult(ZAV_CMD_OTHER);
    return ZAV_CMD_OTHER;
  }

  const char* sq = parseCmd("SQ=", text, ",");
  if (sq == nullptr) parseError(" Error: The 'SQ=' parameter is missing from the RUNCMD string.", ZAV_ERR_NO_SQ, text);
  // A value without digits is taken as sequence number 0 rather than refused.
  command->sequenceNumber = zavAtoi(sq);
  zavCopyField(command->dmValue, parseCmd("DM=", text, ","));

  // The body gets its own copy: later parseCmd calls reuse tempStr.
  char body[kWorkSize];
  // The ')' delimiter applies only when the text does not end in ')'; in that case the body stops
  // at its first closing parenthesis.
  const char* tx = parseCmd(kTxKeyword, text, ")");
  if (tx == nullptr) {
    parseError(" Error: The 'TX=(...)' parameter is missing from the RUNCMD string.", ZAV_ERR_NO_TX, text);
  }
  zavCopyField(body, static_cast<int>(sizeof body), tx);

  // The buffer is 16 bytes wider than txVerb so a word such as 'HEARTBEAT' (nine letters) is
  // compared whole, rather than cut to 'HEARTBEA' and stored as a verb.
  char verb[sizeof command->txVerb + 16];
  firstWord(body, verb, sizeof verb);
  if (!isCommandWord(verb)) zavCopyField(command->txVerb, verb);

  char letter = getTxCmd(body);
  switch (letter) {
    // A return-code report needs no body fields or request number, so only SQ= and DM= are kept.
    case ZAV_CMD_RETURN: break;
    case ZAV_CMD_INVALID:
      // parseError never returns, so this case does not fall through into the INITIAL one.
      parseError(" Error: No valid data in 'TX=...' param of RUNCMD", ZAV_ERR_NO_TX_DATA, text);
    // INITIAL carries no request number, so getSeqNbr is skipped.
    case ZAV_CMD_INITIAL: readBody(letter, body, command); break;
    default: {
      readBody(letter, body, command);
      command->requestNumber = getSeqNbr(letter, body);
      // Each parseError throws, so only the message matching the letter is reached, and the last
      // one covers 'H'.
      if (command->requestNumber < 0) {
        if (letter == ZAV_CMD_TOPOLOGY) {
          parseError(" no sequence number in SEND TOPOLOGY command", ZAV_ERR_TOPOLOGY_NUMBER, text);
        }
        if (letter == ZAV_CMD_UPDATES) {
          parseError(" no sequence number in SEND TOPOLOGY UPDATES command", ZAV_ERR_UPDATES_NUMBER, text);
        }
        parseError(" no sequence number in HEARTBEAT command", ZAV_ERR_HEARTBEAT_NUMBER, text);
      }
    }
  }
  trace.setResult(letter);
  return letter;
}
