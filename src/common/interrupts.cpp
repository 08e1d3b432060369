// Polling for signals during long native work.
#include "common/interrupts.hpp"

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
  double seconds = 0.005;
  if (PyObject* get = PySys_GetObject("getswitchinterval")) {  // borrowed
    PyObject* got = PyObject_CallNoArgs(get);
    if (got) {
      const double s = PyFloat_AsDouble(got);
      if (s > 0 && s < 1) seconds = s;
      Py_DECREF(got);
    }
    PyErr_Clear();
  }
  return std::max<Clock::duration>(std::chrono::milliseconds(10),
                                   std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(2 * seconds)));
}

}  // namespace

void poll_signals_due(bool keep_lock) {
  static thread_local Clock::time_point last_poll{}, last_hand_over{};
  static thread_local Clock::duration hand_over_interval = std::chrono::milliseconds(10);
  const Clock::time_point now = Clock::now();
  if (now - last_poll < kPollEvery) return;
  if (!keep_lock && now - last_hand_over >= hand_over_interval) {
    // A thread that has asked for the lock takes it here; this one then
    // waits its turn.
    PyThreadState* state = PyEval_SaveThread();
    PyEval_RestoreThread(state);
    last_hand_over = Clock::now();
    hand_over_interval = hand_over_every();
  }
  last_poll = Clock::now();
  if (PyErr_CheckSignals() != 0) throw pybind11::error_already_set();
}

}  // namespace tarvo
