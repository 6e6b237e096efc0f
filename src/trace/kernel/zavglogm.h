// zavglogm.h - message retrieval (ZAVGGETMSG) for the kernel's own callers.
//
// The exported ZAVGGETMSG[V] take their inserts from a C argument list; the
// kernel's pop-up passes a counted list instead (InsertSource), so a message
// text with more placeholders than values never reads past the values.
#pragma once

#include <cstdint>

#include "trace/kernel/zavgsprt.h"

namespace zavg {

// Retrieves message `number` of `file` into `buffer` (at most `length` bytes
// including the NUL; nothing is written when `length` is 0). With `values`
// the inserts are formatted into it. Carriage returns are removed from the
// buffer; the result still counts them, so for a line that ended in CR LF the
// result less 2 is the number of visible characters. A message that is not
// found is replaced by message 7 of the kernel's file, without substitution.
// `found` (optional) tells whether the message itself was retrieved.
uint32_t getMessage(uint32_t number, const char* file, char* buffer, uint32_t length,
                    InsertSource* values, bool* found = nullptr);

}  // namespace zavg
