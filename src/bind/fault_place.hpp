// A build run from Python, an error that leaves it marked with the place of
// the model it came from (model/build_place.hpp keeps that place).
#pragma once

#include <pybind11/pybind11.h>

#include "model/build_place.hpp"

namespace tarvo::bind {

// From a handler: turns the error in flight into a Python exception marked
// with the place it left (the innermost PlaceScope it passed through) and
// throws that; the error is rethrown unchanged when no place saw it.
[[noreturn]] void rethrow_with_fault_place();

// Runs a whole build; an error that leaves it is marked with its place: a
// note naming the place, and for a declaration with a line, the line in the
// message and as `lineno`.
template <class F>
auto with_fault_place(F&& f) -> decltype(f()) {
  clear_fault_place();
  try {
    return f();
  } catch (...) {
    rethrow_with_fault_place();
  }
}

}  // namespace tarvo::bind
