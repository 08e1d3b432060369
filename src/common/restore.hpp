// Puts a value back when a block is done, also on failure: for state a pass
// changes for the length of one call (a mode, a depth, a need).
#pragma once

namespace tarvo {

template <class T>
class Restore {
 public:
  explicit Restore(T& slot) : slot_(slot), saved_(slot) {}
  ~Restore() { slot_ = saved_; }
  Restore(const Restore&) = delete;
  Restore& operator=(const Restore&) = delete;

 private:
  T& slot_;
  T saved_;
};

}  // namespace tarvo
