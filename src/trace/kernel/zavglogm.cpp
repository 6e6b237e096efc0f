// Message retrieval: ZAVGGETMSG[V].
#include "trace/kernel/zavglogm.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "trace/kernel/zavg_message_file.h"
#include "trace/kernel/zavgras.h"

namespace zavg {
namespace {

// Copies `text` into `buffer`, cut so that it and its NUL fit in `length`.
uint32_t copyCut(const std::string& text, char* buffer, uint32_t length) {
  // Leaves room for the NUL. For example, a 10-character text with length 5 gives n = 4: four
  // characters and a NUL. The caller must ensure length is at least 1.
  const size_t n = std::min<size_t>(text.size(), length - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return static_cast<uint32_t>(n);
}

// Compacts the string in place by writing each kept character over the next free position, so no
// second buffer is needed.
void removeCarriageReturns(char* buffer) {
  char* out = buffer;
  for (const char* in = buffer; *in != '\0'; ++in)
    if (*in != '\r') *out++ = *in;
  *out = '\0';
}

}  // namespace

uint32_t getMessage(uint32_t number, const char* file, char* buffer, uint32_t length,
                    InsertSource* values, bool* found) {
  // Cleared first so the early return below also reports "not found".
  if (found != nullptr) *found = false;
  // Also keeps copyCut's `length - 1` from wrapping around when length is 0.
  if (buffer == nullptr || length == 0) return 0;
  std::string failure;
  std::optional<std::string> text = findMessage(number, file != nullptr ? file : "", &failure);
  uint32_t result;
  if (text) {
    if (found != nullptr) *found = true;
    result = copyCut(*text, buffer, length);
    if (values != nullptr) {
      formatMessage(buffer, length, buffer, *values);
      // Inserts change the text's length, so the copied count no longer holds and is measured
      // again.
      result = static_cast<uint32_t>(std::strlen(buffer));
    }
  } else {
    // If the replacement message is missing too, the first lookup's failure text is copied
    // instead.
    std::optional<std::string> stand_in = findMessage(kMsgNotFound, kKernelMessageFile, nullptr);
    result = copyCut(stand_in ? *stand_in : failure, buffer, length);
  }
  // Runs on either branch and after formatting, but the returned count still includes the removed
  // characters.
  removeCarriageReturns(buffer);
  return result;
}

}  // namespace zavg

extern "C" {

ZAVG_EXPORT uint32_t ZAVGGETMSGV(uint32_t messageNumber, const char* messageFile, char* messageBuffer,
                                 uint32_t messageBufferLength, ZRAS_BOOLEAN doSubstitution,
                                 va_list arg_list_in) {
  zavg::VaInsertSource values(arg_list_in);
  // Passing null skips substitution, so the argument list is then never read.
  return zavg::getMessage(messageNumber, messageFile, messageBuffer, messageBufferLength,
                          doSubstitution != 0 ? &values : nullptr);
}

ZAVG_EXPORT uint32_t ZAVGGETMSG(uint32_t messageNumber, const char* messageFile, char* messageBuffer,
                                uint32_t messageBufferLength, ZRAS_BOOLEAN doSubstitution, ...) {
  va_list args;
  va_start(args, doSubstitution);
  uint32_t n = ZAVGGETMSGV(messageNumber, messageFile, messageBuffer, messageBufferLength,
                           doSubstitution, args);
  va_end(args);
  return n;
}

}  // extern "C"
