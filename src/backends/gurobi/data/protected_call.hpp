// The forgiving steps of the data section: a form that fails on data it was
// not made for gives way to the next form, as an `except Exception` would.
// Interruptions (KeyboardInterrupt, SystemExit) are no ordinary failure.
#pragma once

#include <exception>

#include <pybind11/pybind11.h>

namespace tarvo::gurobi::data {

template <class F>
bool protected_call(F&& f) {
  try {
    f();
    return true;
  } catch (pybind11::error_already_set& e) {
    if (!e.matches(PyExc_Exception)) throw;
    return false;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace tarvo::gurobi::data
