// Polling for signals during long native work.
#include "common/interrupts.hpp"

#include <chrono>

#include <pybind11/pybind11.h>

namespace tarvo {

namespace {

// Often enough that Ctrl-C feels immediate, seldom enough to cost nothing.
constexpr auto kPollEvery = std::chrono::milliseconds(5);

}  // namespace

void poll_signals_due(bool keep_lock) {
  using Clock = std::chrono::steady_clock;
  static thread_local Clock::time_point last{};
  if (Clock::now() - last < kPollEvery) return;
  if (!keep_lock) {
    // A thread that has waited for the lock takes it here (the interpreter
    // asks for the switch after its own interval); this one then waits its turn.
    PyThreadState* state = PyEval_SaveThread();
    PyEval_RestoreThread(state);
  }
  last = Clock::now();
  if (PyErr_CheckSignals() != 0) throw pybind11::error_already_set();
}

}  // namespace tarvo
