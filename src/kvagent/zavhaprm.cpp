// ZAV_AgentParms: "NAME=value" items separated by commas.
#include "kvagent/zavhaprm.h"

#include <cstring>
#include <strings.h>

#include "share/zavgtrc.h"
#include "share/zavg_field_copy.h"

// Trims one trailing blank from the caller's text in place (so the caller's buffer changes), and
// only one: "KVR=Y " becomes "KVR=Y", while "KVR=Y  " keeps one blank.
ZAV_AgentParms::ZAV_AgentParms(char* text) : text_(text) {
  ZAV_TraceScope trace("ZAV_AgentParms::ZAV_AgentParms", 3, {text});
  if (text_ == nullptr) return;
  size_t length = std::strlen(text_);
  if (length > 0 && text_[length - 1] == ' ') text_[length - 1] = '\0';
}

namespace {

char* copyBounded(char* out, size_t outSize, const char* from, size_t length) {
  zavCopyField(out, static_cast<int>(outSize), std::string_view(from, length));
  return out;
}

}  // namespace

char* ZAV_AgentParms::getAgentParm(const char* name, char* out, size_t outSize) {
  ZAV_TraceScope trace("ZAV_AgentParms::getAgentParm", 3, {name});
  // With no text or no room to write, the result is null and `out` is not touched.
  if (text_ == nullptr || out == nullptr || outSize == 0) return nullptr;
  if (name == nullptr) return copyBounded(out, outSize, text_, std::strlen(text_));

  size_t nameLength = std::strlen(name);
  const char* item = text_;
  while (*item != '\0') {
    const char* itemEnd = std::strchr(item, ',');
    // An item runs to the next comma or to the end of the text. In "KVGROUP=A,KVR=Y" the first
    // item is 9 characters long and the second is 5.
    size_t itemLength = itemEnd != nullptr ? static_cast<size_t>(itemEnd - item) : std::strlen(item);
    // Only a whole item name followed by "=" matches (POL never finds POLICY=1).
    if (nameLength < itemLength && strncasecmp(item, name, nameLength) == 0 && item[nameLength] == '=') {
      const char* value = item + nameLength + 1;
      return copyBounded(out, outSize, value, itemLength - nameLength - 1);
    }
    // The last item was not a match, so the search ends with null.
    if (itemEnd == nullptr) break;
    item = itemEnd + 1;
  }
  return nullptr;
}
