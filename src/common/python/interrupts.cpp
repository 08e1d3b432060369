// Polling for signals during long native work.
#include "common/interrupts.hpp"
#include "common/unlocked.hpp"

#include <algorithm>
#include <chrono>

#include <pybind11/pybind11.h>

namespace tarvo {

namespace {

using Clock = std::chrono::steady_clock;

// Often enough that Ctrl-C feels immediate, seldom enough to cost nothing.
constexpr auto kPollEvery = std::chrono::milliseconds(5);

// How long the lock is kept between two hand-overs. A thread waiting for
// the lock asks for it only once it has waited the interpreter's switch
// interval, and every release wakes it to start that wait again: a holder
// that lets go more often than the interval starves it. Twice the interval
// (at least 10 ms) lets the request come first.
Clock::duration hand_over_every() {
#if PY_VERSION_HEX < 0x030D0000
  // Read natively: sys.getswitchinterval may have been replaced by code
  // that must not run in the middle of native work.
  const auto interval = std::chrono::microseconds(_PyEval_GetSwitchInterval());
#else
  const auto interval = std::chrono::milliseconds(5);  // the interpreter's default
#endif
  return std::max<Clock::duration>(std::chrono::milliseconds(10), 2 * interval);
}

// A thread that has asked for the lock takes it here; this one then waits
// its turn, doing `meanwhile` if given.
void hand_over_if_due(Clock::time_point now, void (*meanwhile)() = nullptr) {
  static thread_local Clock::time_point last_hand_over{};
  static thread_local Clock::duration hand_over_interval = std::chrono::milliseconds(10);
  if (now - last_hand_over < hand_over_interval) return;
  PyThreadState* state = PyEval_SaveThread();
  if (meanwhile) meanwhile();
  PyEval_RestoreThread(state);
  last_hand_over = Clock::now();
  hand_over_interval = hand_over_every();
}

}  // namespace

void poll_signals_due(bool keep_lock) {
  static thread_local Clock::time_point last_poll{};
  const Clock::time_point now = Clock::now();
  if (now - last_poll < kPollEvery) return;
  if (!keep_lock) hand_over_if_due(now);
  last_poll = Clock::now();
  if (PyErr_CheckSignals() != 0) throw pybind11::error_already_set();
}

bool may_let_lock_go() noexcept {
#if PY_VERSION_HEX < 0x030D0000
  const bool finalizing = _Py_IsFinalizing();
#else
  const bool finalizing = Py_IsFinalizing();
#endif
  // (at exit a thread that lets the lock go may not get it back)
  return !finalizing && PyGILState_Check();
}

void hand_over_lock_due() noexcept {
  // (the blocks freed since the last turn are merged while the lock is let go)
  if (may_let_lock_go()) hand_over_if_due(Clock::now(), merge_freed_blocks);
}

LockLetGo::LockLetGo() : released_(new pybind11::gil_scoped_release) {}

LockLetGo::~LockLetGo() { delete static_cast<pybind11::gil_scoped_release*>(released_); }

void return_free_pages_unlocked() {
  if (!may_let_lock_go()) return return_free_pages();
  LockLetGo let_go;
  return_free_pages();
}

void run_unlocked(void (*work)(void*), void* context) {
  LockLetGo let_go;
  work(context);
}

}  // namespace tarvo
