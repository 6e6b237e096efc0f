// reserveHugeHeap: room at the top of the process heap, taken from the
// system ahead of use and advised for transparent huge pages, and the heap
// no longer given back when blocks are freed. For a long-running program
// whose largest use of memory (the agent's topology queue) comes and goes in
// large amounts: its first fill then faults a 2 MiB page where it would
// fault 512 small ones, and later fills reuse what the first one touched.
// Nothing is touched here: the room is virtual until used.
#pragma once

#include <cstddef>

namespace zav::platform {

// Best effort, for the whole process: false when the heap could not be
// grown or advised (the program runs on as before). Calls asking for no
// more than is already reserved do nothing. Not under AddressSanitizer,
// whose allocator is not the heap.
bool reserveHugeHeap(size_t bytes);

}  // namespace zav::platform
