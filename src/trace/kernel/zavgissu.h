// zavgissu.h - the error pop-up (ZAVGISSUEERROR) for the kernel's own callers.
//
// A pop-up shows a numbered message in a frame drawn from the kernel's
// message file and lets the user pick one of up to three answers. Without a
// terminal it writes one line on standard error and returns the default
// answer at once. Pop-ups of one process take turns (a process-wide lock).
#pragma once

#include <cstdint>

#include "trace/kernel/zavgras.h"
#include "trace/kernel/zavgsprt.h"

namespace zavg {

// Option bits of a pop-up.
enum : uint32_t {
  kPopupChoice1 = 1,    // choice line of message 34, answer 1
  kPopupChoice2 = 2,    // choice line of message 35, answer 2
  kPopupChoice4 = 4,    // choice line of message 36, answer 4
  kPopupWarnTitle = 8,  // title message 32 instead of 31
};
inline constexpr uint32_t kPopupDefaultAnswer = 4;

// Shows message `number` of `file` formatted with `values`; returns the
// answer (1, 2 or 4), or 4 when no choice was offered or nothing was shown.
uint32_t issueError(const char* module, ZRAS_DP detectPoint, uint32_t number, const char* file,
                    uint32_t options, InsertSource& values);

}  // namespace zavg
