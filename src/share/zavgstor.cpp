// Plain heap operations with an optional injected fault for tests.
#include "share/zavgstor.h"

#include <cstdlib>

#include "share/zavgtrc.h"

namespace {

// Shared by OS_Alloc and OS_Realloc; each call with a non-negative size counts it down once.
int failCountdown = 0;  // 0: no fault armed

bool injectedFailure() {
  if (failCountdown == 0) return false;
  // After OS_FailAllocationAfter(2), the first call takes it to 1 and succeeds, and the second
  // takes it to 0 and fails; the fault is then off.
  return --failCountdown == 0;
}

}  // namespace

void OS_FailAllocationAfter(int n) { failCountdown = n > 0 ? n : 0; }

void* OS_Alloc(int size) {
  void* block = nullptr;
  // A zero size asks for one byte, so a success never gives null.
  if (size >= 0 && !injectedFailure()) block = std::malloc(size > 0 ? static_cast<size_t>(size) : 1);
  if (block == nullptr) {
    zavLogError("OS_Alloc(int)", 0, 1, __LINE__, 3, {"OS_Alloc", "No storage for the block", size});
  }
  return block;
}

void OS_Free(void* block) { std::free(block); }

void* OS_Realloc(void* block, int size) {
  void* grown = nullptr;
  if (size >= 0 && !injectedFailure()) grown = std::realloc(block, size > 0 ? static_cast<size_t>(size) : 1);
  if (grown == nullptr) {
    zavLogError("OS_Realloc(void*,int)", 0, 1, __LINE__, 3, {"OS_Realloc", "No storage for the block", size});
  }
  return grown;
}

void zavStorageExhausted(const char* module, const char* shortName, const char* message, unsigned line) {
  zavLogError(module, 0, 1, line, 3, {shortName, message});
  // The trace is flushed first, since std::exit ends the program straight after.
  ZAVGFLUSHTRACE();
  std::exit(-1);
}
