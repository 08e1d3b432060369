// The forgiving steps of a build: an error of the ordinary kind absorbed
// where a form or a lookup may fail and the next one is tried.
#pragma once

#include <exception>

#include "common/host_object.hpp"
#include "model/build_place.hpp"

namespace tarvo::scipy {

// Whether an error is a fault of the model that no forgiving step absorbs.
bool is_model_fault(const std::exception& e);

// Runs `f`; false when it raised an error of the ordinary exception family
// (interrupts, exit requests and RecursionError pass through). A fault of the model that no
// forgiving step may absorb (a name nothing declares) passes through as
// well, unless `absorb_all`.
template <class F>
bool runs_cleanly(F&& f, bool absorb_all = false) {
  try {
    f();
    return true;
  } catch (std::exception& e) {
    // A tree too deep to walk (one that contains itself) is no form that
    // failed: it is refused wherever it stands.
    const HostError h = host_error(e);
    if (h.raised ? !h.ordinary || h.recursion : !absorb_all && is_model_fault(e)) throw;
    clear_fault_place();  // absorbed: no longer the place of a failure
    return false;
  }
}
}  // namespace tarvo::scipy
