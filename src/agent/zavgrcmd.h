// zavgrcmd.h - the host command record and the RUNCMD grammar.
//
// ZAV_RunCommand is one parsed host command, filled by
// ZAV_RunCommandParser::parseRUNCMD. Every text field is a fixed width whose
// size is the value's limit: longer values are cut. The parser keeps one
// 256-byte work buffer (tempStr); a parseCmd result points into it and is valid
// only until the next parser call, so callers copy values out at once.
// The agent (ZAV_AGeNT) owns one parser and forwards its parser methods to it.
#pragma once

#include <cstddef>

// Command letters, drawn from the letter table "USIHORX".
enum : char {
  ZAV_CMD_UPDATES = 'U',    // SEND TOPOLOGY UPDATES
  ZAV_CMD_TOPOLOGY = 'S',   // SEND TOPOLOGY
  ZAV_CMD_INITIAL = 'I',    // INITIAL
  ZAV_CMD_HEARTBEAT = 'H',  // HEARTBEAT
  ZAV_CMD_OTHER = 'O',      // pass-through for the topology interface handler
  ZAV_CMD_RETURN = 'R',     // ZAVATKVS return-code report
  ZAV_CMD_INVALID = 'X',    // no valid TX data
};

// Exception ids of the parser (all recoverable; data = the whole RUNCMD).
enum : unsigned long {
  ZAV_ERR_NO_SQ = 262,
  ZAV_ERR_NO_TX = 263,
  ZAV_ERR_TOPOLOGY_NUMBER = 264,
  ZAV_ERR_UPDATES_NUMBER = 265,
  ZAV_ERR_HEARTBEAT_NUMBER = 266,
  ZAV_ERR_NO_TX_DATA = 267,
};

struct ZAV_RunCommand {
  int sequenceNumber = 0;      // SQ= (decimal)
  char dmValue[9] = {};        // DM=
  char hostDomain[15] = {};    // HXDOMAIN=
  char txVerb[9] = {};         // first TX word when not a known command word
  char commandName[22] = {};   // "INITIAL", "SEND TOPOLOGY", ...
  char status[4] = {};         // STATUS= (INITIAL)
  char servicePoint[65] = {};  // SP= (INITIAL)
  int requestNumber = 0;       // number after the command words
  char level[9] = {};          // LEVEL=
  char agentParm[255] = {};    // AGENTPARM=
  char rawCommand[256] = {};   // whole text of a pass-through command
};

// Converts decimal text as atoi does (leading white space, optional sign,
// digits up to the first non-digit; no digits give 0), but without undefined
// behaviour: values past the int range saturate at INT_MAX (INT_MIN below).
int zavAtoi(const char* text);

class ZAV_RunCommandParser {
 public:
  static constexpr size_t kWorkSize = 256;

  // Fills `command` from the RUNCMD `text` and returns the command letter.
  // Throws a recoverable ZAV_EXception (262 to 267) on malformed input.
  char parseRUNCMD(const char* text, ZAV_RunCommand* command);
  // The value after the first occurrence of `keyword` in `text` (cut to 255
  // characters), ended by the first character of `delimiters` (null: none), or
  // null when the keyword is absent or has no value. Points into tempStr.
  char* parseCmd(const char* keyword, const char* text, const char* delimiters);
  // Classifies a TX body: 'I', 'U', 'S', 'H', 'R' or 'X'.
  char getTxCmd(const char* body);
  // The request number of an 'S', 'U' or 'H' body; -1 for other letters or when
  // the command words with their trailing blank are missing.
  int getSeqNbr(char letter, const char* body);

 private:
  void readBody(char letter, const char* body, ZAV_RunCommand* command);
  char tempStr[kWorkSize] = {};
};
