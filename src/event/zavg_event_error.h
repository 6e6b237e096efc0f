// zavg_event_error.h - the one way the session events record a failure.
#pragma once

#include "share/zavgtrc.h"

// One error record: the handler's full signature as module, major 0, minor 1,
// level 3, and the two items short name and message. Returns `code` so that a
// handler can write `return zavEventError(...)`.
inline int zavEventError(const char* module, const char* shortName, const char* message, int code,
                         unsigned line) {
  zavLogError(module, 0, 1, line, 3, {shortName, message});
  return code;
}
