// A linear form as the Python pair callers see, for the bindings that hand
// forms to Python (the core passes keep them native).
#pragma once

#include <pybind11/pybind11.h>

#include "backends/scipy/linear_form.hpp"

namespace tarvo::scipy {

// (coefficients, constant) as the Python pair callers see.
pybind11::object linear_form_to_python(const LinearForm& f);

}  // namespace tarvo::scipy
