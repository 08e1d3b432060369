// Ctrl-C during long native work. Native code holds the interpreter lock
// while it runs, and a pending KeyboardInterrupt would only be raised once
// it returns; long loops call poll_signals() at every step instead, which
// every few milliseconds runs Python's signal handlers and lets any thread
// waiting for the lock (a timer, say) run for a moment.
#pragma once

#include <cstdint>
#include <exception>

namespace tarvo {

// The slow part of poll_signals(): reads the clock and, when the time has
// come, polls. Whatever a signal handler raises (KeyboardInterrupt for
// Ctrl-C) comes out as that Python exception (python/interrupts.cpp polls).
// With `keep_lock` the lock is not handed over (for work on objects other
// threads could change).
void poll_signals_due(bool keep_lock);

// Lets the interpreter lock go for a moment when it has been held long
// enough, as poll_signals() does, but runs no signal handler and never
// throws: for work that cannot stop, such as freeing (the allocator merges
// the blocks freed so far meanwhile). Does nothing unless this thread holds
// the lock.
void hand_over_lock_due() noexcept;
// Whether this thread holds the lock and may let it go for a while.
bool may_let_lock_go() noexcept;

// One step of long work, with the interpreter lock held.
inline void poll_signals(bool keep_lock = false) {
  static thread_local uint32_t steps = 0;
  if ((++steps & 63) == 0) poll_signals_due(keep_lock);
}

// Makes this module's thread-local state, and the C++ runtime's state for
// exceptions, for the calling thread now (call it when the module is
// imported): made later, when memory has run out, the C library would
// abort the process instead of letting std::bad_alloc be thrown.
inline void touch_thread_locals() {
  poll_signals(true);
  volatile int unwinding = std::uncaught_exceptions();  // kept: the call is marked pure
  (void)unwinding;
}

}  // namespace tarvo
