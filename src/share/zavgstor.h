// zavgstor.h - the plain heap operations of the agent's raw storage, and the
// one reaction to running out of it.
//
// OS_Alloc/OS_Realloc return null on failure (after an error record); the
// caller owns what they return and gives it back with OS_Free. Storage for a
// buffer or a list node cannot be done without: its owner reports the loss with
// zavStorageExhausted, which ends the program with exit status -1.
#pragma once

// A block of `size` bytes (0 gives a valid, unusable block), or null when the
// size is negative or the heap is exhausted.
void* OS_Alloc(int size);
// Releases a block from OS_Alloc/OS_Realloc; null is ignored.
void OS_Free(void* block);
// Resizes a block (null behaves as OS_Alloc). On failure the old block is left
// untouched and still owned by the caller; null is returned.
void* OS_Realloc(void* block, int size);

// Records "message" for the routine `module` (its full signature; `shortName`
// is its short name, the first data item), flushes the trace and ends the
// program with exit status -1.
[[noreturn]] void zavStorageExhausted(const char* module, const char* shortName, const char* message,
                                      unsigned line);

// Fault injection for tests: the `n`-th OS_Alloc/OS_Realloc from now fails
// (1 = the next one); 0 switches the fault off.
void OS_FailAllocationAfter(int n);
