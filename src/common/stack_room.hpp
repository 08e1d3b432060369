// How much of the calling thread's stack is left: deep recursion over model
// trees stops with an error while there is still room to report it, whatever
// stack size the thread was given.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

namespace tarvo {

// Bytes of the calling thread's stack below the current frame (stacks grow
// down on the platforms built for); SIZE_MAX when the bounds are unknown.
inline size_t stack_room() {
  struct Bounds {
    uintptr_t low = 0;
    bool known = false;
  };
  thread_local Bounds b;  // one thread-local lookup per call
  if (!b.known) {
    b.known = true;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      void* addr = nullptr;
      size_t size = 0;
      if (pthread_attr_getstack(&attr, &addr, &size) == 0) b.low = reinterpret_cast<uintptr_t>(addr);
      pthread_attr_destroy(&attr);
    }
  }
  if (b.low == 0) return SIZE_MAX;
  const uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  return here > b.low ? here - b.low : 0;
}

// Stack kept free below the deepest frame a recursion guard admits: enough to
// build and raise the error and to run the handlers above.
constexpr size_t kStackReserve = 256 * 1024;

inline bool stack_nearly_used_up() { return stack_room() < kStackReserve; }

}  // namespace tarvo
