// zavg_message_file.h - numbered message files: "message N of a named file".
//
// A message file is a text file of our own format (MESSAGES.md beside this
// header): "[N]" header lines, each followed by the lines of message N. A
// named file is looked up in every directory of $ZAV_MSG_PATH (':'-separated)
// and then in the installed share directory (../share next to the kernel
// library). The kernel's own file "ZAVG001.MSG" is also built in, so its
// reports always have a text even when no file is installed.
//
// Retrieval returns the text with every line ended by CR LF, as the pop-up
// frame expects. Nothing here keeps state between calls.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace zavg {

inline constexpr const char* kKernelMessageFile = "ZAVG001.MSG";

// Message numbers of the kernel's own file.
enum KernelMessage : uint32_t {
  kMsgErrorLogShort = 3,
  kMsgNoStorage = 5,
  kMsgRecordCut = 6,
  kMsgNotFound = 7,
  kMsgNoSegment = 11,
  kMsgFlushTimeout = 12,
  kMsgPathNotFound = 13,
  kMsgTooManyFiles = 14,
  kMsgDiskFull = 15,
  kMsgInvalidName = 16,
  kMsgInternal = 17,       // module name, detect point
  kMsgUnexpectedRc = 20,   // module name, detect point, code
  kMsgFrameTop = 27,
  kMsgFrameSeparator = 28,
  kMsgFrameBody = 29,
  kMsgFrameBottom = 30,
  kMsgTitle = 31,
  kMsgTitleOption8 = 32,
  kMsgReporter = 33,       // module name, detect point
  kMsgChoice1 = 34,
  kMsgChoice2 = 35,
  kMsgChoice4 = 36,
};

// Parses the content of a message file into number -> text (CR LF line
// ends). Malformed lines are text of the message they follow; lines before
// the first header that are not comments are ignored.
std::map<uint32_t, std::string> parseMessageFile(std::string_view content);

// The text of message `number` of `file_name`, or nothing when neither a
// file nor the built-in texts hold it; `failure` then says why, in a line of
// its own (the platform's text for the failure).
std::optional<std::string> findMessage(uint32_t number, std::string_view file_name,
                                       std::string* failure);

// The built-in content of "ZAVG001.MSG", in message-file format.
std::string_view builtinKernelMessages();

// How many inserts the kernel passes with each of its own messages; a file
// text that asks for more is not used (its values would not exist).
size_t kernelMessageInserts(uint32_t number);

}  // namespace zavg
