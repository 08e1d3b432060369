// The forgiving steps of the data section: a form that fails on data it was
// not made for gives way to the next form, as an `except Exception` would.
// Interruptions (KeyboardInterrupt, SystemExit) are no ordinary failure.
#pragma once

#include <exception>

#include "common/host_object.hpp"

namespace tarvo::gurobi::data {

template <class F>
bool protected_call(F&& f) {
  try {
    f();
    return true;
  } catch (const std::exception& e) {
    const HostError h = host_error(e);
    if (h.raised && !h.ordinary) throw;
    return false;
  }
}

}  // namespace tarvo::gurobi::data
