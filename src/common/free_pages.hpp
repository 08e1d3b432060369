// Handing freed memory back to the system. Large inputs are read into many
// small native blocks that are freed while Python objects are being made;
// the interpreter takes its small objects from arenas of its own, which
// cannot reuse the freed blocks, so without this the freed memory would
// still count in the process's size.
#pragma once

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

}  // namespace tarvo
