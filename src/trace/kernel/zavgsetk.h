// zavgsetk.h - how the settings object meets the rest of the kernel.
//
// Write-back into a live block takes the init lock, so it never races a
// registration. Registration itself applies its options while it already
// holds that lock; it says so with a RegistrationScope on its thread.
#pragma once

#include "trace/kernel/zavgrasi.h"

namespace zavg {

// Marks the current thread as holding the init lock for its lifetime.
class RegistrationScope {
 public:
  RegistrationScope();
  ~RegistrationScope();
  RegistrationScope(const RegistrationScope&) = delete;
  RegistrationScope& operator=(const RegistrationScope&) = delete;
  static bool active();
};

// True when `cb` is a block in a shared segment (not a private copy).
bool isLiveBlock(const ZRAS_TRACE_BUFFER_CB_DEF* cb);

// Writes the settings of `copy` into `live` under the init lock (unless this
// thread is registering and so holds it already). False when the lock could
// not be taken; nothing is written then.
bool writeBackSettings(const ZRAS_TRACE_BUFFER_CB_DEF* copy, ZRAS_TRACE_BUFFER_CB_DEF* live);

}  // namespace zavg
