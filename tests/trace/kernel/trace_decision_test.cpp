// The caller's trace decision on its own application entry.
#include <gtest/gtest.h>

#include "trace/kernel/zavgras.h"

TEST(TraceDecision, NeedsHandleKindAndLevel) {
  ZRAS_TRACE_APPL_CB entry{};
  entry.trace_options = ZRAS_ENTRY_TRACE;
  entry.trace_level = 3;
  struct Row { ZRAS_VALUES_HANDLE h; uint32_t kind; uint32_t level; bool traced; const char* why; };
  // The null handle is never traced, a kind missing from trace_options is refused, and with
  // trace_level 3 the levels 3 and 1 pass while 4 fails.
  const Row rows[] = {
      {nullptr, ZRAS_ENTRY_TRACE, 1, false, "not registered"},
      {&entry, ZRAS_EXIT_TRACE, 1, false, "kind switched off"},
      {&entry, ZRAS_ENTRY_TRACE, 3, true, "level equal"},
      {&entry, ZRAS_ENTRY_TRACE, 4, false, "level above the entry's"},
      {&entry, ZRAS_ENTRY_TRACE, 1, true, "lower level"},
  };
  // Each row's why text is streamed into its failure message, so a failing case names itself.
  for (const Row& r : rows) EXPECT_EQ(zavgShouldTrace(r.h, r.kind, r.level), r.traced) << r.why;
}
