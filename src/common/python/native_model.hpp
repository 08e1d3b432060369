// The handle of a parsed model (common/native_model.hpp): an opaque Python
// object (a capsule). The compiler and the back ends are separate extension
// modules built from the same libraries; the capsule's name carries a tag of
// this build's value layout, and a handle whose tag differs (a module from
// another build) is refused rather than read. A handle is taken whole by the
// first back end given it, so the tree lives once.
#pragma once

#include <memory>

#include <pybind11/pybind11.h>

#include "common/native_model.hpp"

namespace tarvo {

// The handle holding `model`.
pybind11::object native_model_handle(std::unique_ptr<NativeModel> model);
// Whether `h` is a handle of a parsed model (of any build).
bool is_native_model_handle(pybind11::handle h);
// The model a handle holds, taken out of it: TypeError for a handle of
// another build, ValueError for one taken already.
std::unique_ptr<NativeModel> take_native_model(pybind11::handle h);

}  // namespace tarvo
