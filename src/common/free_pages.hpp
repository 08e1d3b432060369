// Handing freed memory back to the system. Large inputs are read into many
// small native blocks that are freed while Python objects are being made;
// the interpreter takes its small objects from arenas of its own, which
// cannot reuse the freed blocks, so without this the freed memory would
// still count in the process's size.
#pragma once

#include <cstddef>
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tarvo {

// Returns the allocator's wholly free pages to the system (glibc; elsewhere
// nothing). Costs a walk over the heap: call it after large frees only.
inline void return_free_pages() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

// Merges the small blocks freed lately that the allocator keeps apart
// (glibc's fast bins) into its free lists. It merges them all at once at
// the next large request or free, which after a million small frees takes
// seconds, and may come while the interpreter lock is held: done every few
// milliseconds during a large free, the work is the same, in short turns.
inline void merge_freed_blocks() {
#if defined(__GLIBC__)
  // (a request beyond the thread's cache of blocks has them merged first)
  constexpr std::size_t kBeyondCache = 4096;
  void* volatile block = std::malloc(kBeyondCache);
  std::free(block);
#endif
}

}  // namespace tarvo
