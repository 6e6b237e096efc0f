// The settings object's kernel side: defaults, copying settings between
// blocks, the registration path and the locked write-back.
#include "trace/kernel/zavgsetk.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/lock_file.h"
#include "platform/runtime_dir.h"
#include "trace/kernel/zavgsetc.h"

namespace zavg {
namespace {

// A counter, not a flag, so nested scopes on one thread keep the state active until the outermost
// one ends.
thread_local int registrationDepth = 0;

void copyText(char* to, const char* from, size_t size) {
  // At most size - 1 characters are copied and the result always ends in a NUL, so size must be at
  // least 1. memmove tolerates overlapping text.
  const size_t n = strnlen(from, size - 1);
  std::memmove(to, from, n);
  to[n] = '\0';
}

// Compares case-insensitively, at most ZRAS_APPL_NAME_MAX characters.
bool sameName(const char* a, const char* b) { return strncasecmp(a, b, ZRAS_APPL_NAME_MAX) == 0; }

// An application entry is copied only onto a free entry or onto the entry of
// the same application: an application that registered after the source was
// taken keeps its entry.
void copyEntry(const ZRAS_TRACE_APPL_CB_DEF& from, ZRAS_TRACE_APPL_CB_DEF& to) {
  // An entry held by another application is left as it is.
  if (to.appl_name[0] != '\0' && !sameName(to.appl_name, from.appl_name)) return;
  to.trace_options = from.trace_options;
  to.trace_level = from.trace_level;
  to.error_level = from.error_level;
  // The name is written only into a free entry. An entry that already matches keeps its spelling.
  if (to.appl_name[0] == '\0') copyText(to.appl_name, from.appl_name, sizeof to.appl_name);
}

}  // namespace

RegistrationScope::RegistrationScope() { ++registrationDepth; }
RegistrationScope::~RegistrationScope() { --registrationDepth; }
bool RegistrationScope::active() { return registrationDepth > 0; }

// A block counts as live when its id matches ZRAS_CB_ID and it has a non-zero buffer capacity.
bool isLiveBlock(const ZRAS_TRACE_BUFFER_CB_DEF* cb) {
  return std::memcmp(cb->cb_id, ZRAS_CB_ID, sizeof cb->cb_id) == 0 && cb->buffer_capacity != 0;
}

bool writeBackSettings(const ZRAS_TRACE_BUFFER_CB_DEF* copy, ZRAS_TRACE_BUFFER_CB_DEF* live) {
  // During registration this thread already holds the init lock, so the lock is not taken again.
  if (RegistrationScope::active()) {
    ZavgCloneTraceBuffOpts(copy, live);
    return true;
  }
  auto path = zav::platform::resourcePath("\\SEM32\\OXM\\ZAVG\\RAS\\INIT");
  // A failure to build the path, or to create or take the lock, returns before anything is
  // written.
  if (!path.ok()) return false;
  auto lock = zav::platform::LockFile::create(*path);
  if (!lock.ok() || !lock->lock().ok()) return false;
  ZavgCloneTraceBuffOpts(copy, live);
  return true;
}

}  // namespace zavg

void ZavgSetDefaults(ZRAS_TRACE_BUFFER_CB_DEF* block) {
  // The full table is made available.
  block->num_appls = ZRAS_NUM_APPLS;
  block->trace_log_flag = 1;
  block->trace_buffer_size = ZRAS_DEFAULT_BUFFER_SIZE;
  block->max_trace_file_size = ZRAS_DEFAULT_MAX_FILE_SIZE;
  block->max_error_file_size = ZRAS_DEFAULT_MAX_FILE_SIZE;
  block->max_message_file_size = ZRAS_DEFAULT_MAX_FILE_SIZE;
  ZavgDefaultLogPath(block->log_path, sizeof block->log_path);
  zavg::copyText(block->trace_file_name, "ZAVTRACE", sizeof block->trace_file_name);
  zavg::copyText(block->error_file_name, "ZAVERROR", sizeof block->error_file_name);
  zavg::copyText(block->message_file_name, "ZAVMESSAGE", sizeof block->message_file_name);
}

void ZavgCloneTraceBuffOpts(const ZRAS_TRACE_BUFFER_CB_DEF* aSource, ZRAS_TRACE_BUFFER_CB_DEF* aTarget) {
  aTarget->max_trace_file_size = aSource->max_trace_file_size;
  aTarget->max_error_file_size = aSource->max_error_file_size;
  aTarget->max_message_file_size = aSource->max_message_file_size;
  aTarget->max_trace_item_limit = aSource->max_trace_item_limit;
  aTarget->flush_interval = aSource->flush_interval;
  aTarget->flush_notify = aSource->flush_notify;
  // The segment of a live block has its size for good: a smaller buffer size
  // may be taken, a larger one would reach past the segment.
  uint32_t size = aSource->trace_buffer_size;
  // Example: with a live capacity of 65536 and a requested 131072, 65536 is stored. A private copy
  // takes the requested size unchanged.
  if (zavg::isLiveBlock(aTarget)) size = std::min(size, aTarget->buffer_capacity);
  // An atomic store, so a thread reading the size never sees it half written.
  __atomic_store_n(&aTarget->trace_buffer_size, size, __ATOMIC_RELAXED);
  aTarget->trace_log_flag = aSource->trace_log_flag;
  // Capping the count keeps the entry loop below inside appl_array.
  aTarget->num_appls = std::min(aSource->num_appls, ZRAS_NUM_APPLS);
  zavg::copyText(aTarget->log_path, aSource->log_path, sizeof aTarget->log_path);
  zavg::copyText(aTarget->trace_file_name, aSource->trace_file_name, sizeof aTarget->trace_file_name);
  zavg::copyText(aTarget->error_file_name, aSource->error_file_name, sizeof aTarget->error_file_name);
  zavg::copyText(aTarget->message_file_name, aSource->message_file_name, sizeof aTarget->message_file_name);
  // Each entry goes through copyEntry, so an entry claimed by another application is skipped.
  for (uint32_t i = 0; i < aTarget->num_appls; ++i) zavg::copyEntry(aSource->appl_array[i], aTarget->appl_array[i]);
}

ZRAS_BOOLEAN ZavgSetKernelTraceOpts(ZRAS_TRACE_BUFFER_CB_DEF* traceBuff, const char* traceParms) {
  // Lives for the whole call, so any write-back inside parseArgs skips the lock.
  zavg::RegistrationScope registering;
  zavgSet settings(traceBuff);
  const ZRAS_BOOLEAN accepted = settings.parseArgs(traceParms != nullptr ? traceParms : "");
  // The report is printed after parsing. When PRINT was given nothing was written back, so it
  // shows the settings as they were before.
  if (settings.printRequested()) settings.print();
  return accepted;
}
