// Native-only work done with the interpreter lock let go: other Python
// threads run meanwhile. Only for work that touches no Python object and
// that no other thread can reach; it should be short (Ctrl-C waits for it).
#pragma once

#include <cstddef>

#include "common/free_pages.hpp"

namespace tarvo {

// While alive, the interpreter lock is let go; it is taken back when the
// scope ends (also by an exception).
class LockLetGo {
 public:
  LockLetGo();
  ~LockLetGo();
  LockLetGo(const LockLetGo&) = delete;
  LockLetGo& operator=(const LockLetGo&) = delete;

 private:
  void* released_;
};

// Runs work(context) without the interpreter lock, taken back after (also
// when it throws).
void run_unlocked(void (*work)(void*), void* context);

template <class F>
void unlocked(F&& f) {
  run_unlocked([](void* c) { (*static_cast<decltype(&f)>(c))(); }, &f);
}

// Before an insertion into a large hash table: the rehash that grows it
// (over every entry at once) is done here, unlocked.
template <class Table>
void grow_unlocked(Table& t) {
  if (static_cast<double>(t.size() + 1) > static_cast<double>(t.bucket_count()) * t.max_load_factor())
    unlocked([&] { t.reserve(2 * t.size() + 1); });
}

// return_free_pages() with the interpreter lock let go if this thread holds
// it: after a large free the walk over the heap takes a while (tenths of a
// second on a loaded machine). Only where other threads may run meanwhile.
void return_free_pages_unlocked();

// Frees a large native container, unlocked (millions of nodes take a while).
// The allocator then gathers the freed blocks here too: left to it, it would
// do so at some later allocation, with the lock held.
template <class Container>
void free_unlocked(Container& c) {
  const bool large = c.size() >= (size_t{1} << 16);
  unlocked([&] {
    Container().swap(c);
    if (large) return_free_pages();
  });
}

}  // namespace tarvo
