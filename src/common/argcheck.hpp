// Strict argument and result checks with the host's standard messages:
// a parameter declared as dict, list, tuple or str accepts exactly that type.
#pragma once

#include <string>

#include <pybind11/pybind11.h>

namespace tarvo {

enum class PyKind { Dict, List, Tuple, Str };

// TypeError "Argument 'name' has incorrect type (expected T, got U)" unless `h`
// is exactly of the kind (or None when `allow_none`). A derived type gets a
// second sentence.
void check_arg(pybind11::handle h, const char* name, PyKind kind, bool allow_none = false);
// TypeError "Expected T, got U" unless a result is exactly of the kind or None.
void check_result(pybind11::handle h, PyKind kind);
// A parameter declared as a floating-point number: any real number, converted.
double float_arg(pybind11::handle h, const char* name);
const char* kind_name(PyKind kind);
// bool(h): the object's own error, if it raises one, is the error.
bool truth_arg(pybind11::handle h);

}  // namespace tarvo
