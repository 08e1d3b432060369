// Holds the interpreter's cyclic garbage collector off while a build makes
// many container objects at once (it would otherwise walk the growing heap
// again and again); restores the previous state. Defined in
// python/gc_pause.cpp.
#pragma once

namespace tarvo {

class GcPause {
 public:
  GcPause();
  ~GcPause();
  GcPause(const GcPause&) = delete;
  GcPause& operator=(const GcPause&) = delete;

 private:
  bool was_enabled_;
};

}  // namespace tarvo
