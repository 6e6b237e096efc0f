// qntmsg.h - the library's message table: texts by number, read from a text
// file ([N] headers, as sim/qntapi/README.md describes), and their formatting.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qnt {

using MessageTable = std::map<uint16_t, std::string>;

// Parses a message table; malformed headers are skipped as text is never fatal.
MessageTable parseMessages(std::string_view text);

// `text` with %1..%9 replaced by inserts (a missing insert by nothing) and %%
// by one percent sign. Inserts are plain text: their own % signs stay as they are.
std::string formatMessage(std::string_view text, const std::vector<std::string>& inserts);

// The table of $ZAV_QNT_MSGFILE, else of share/QNTAPI.MSG beside the binary that
// holds this code (the library); read once, empty when neither can be read.
const MessageTable& messageTable();

}  // namespace qnt
