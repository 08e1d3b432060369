// The services' boundary checks: text arguments of exactly str (common's
// check_arg), integers converted as int() converts a number, and results of
// exactly the declared type.
#pragma once

#include <pybind11/pybind11.h>

#include "common/python/argcheck.hpp"

namespace tarvo::services {

using tarvo::check_arg;
using tarvo::check_result;
using tarvo::PyKind;

// An int as is; any other number (float, bool, Fraction, ...) through int(),
// which truncates toward zero and raises its own error for inf or nan;
// anything else a TypeError naming the parameter.
pybind11::int_ int_arg(pybind11::handle h, const char* name);

// The class str, as `default=str` of json.dumps and `Union[str, ...]` take it.
inline pybind11::object str_type() {
  return pybind11::reinterpret_borrow<pybind11::object>(reinterpret_cast<PyObject*>(&PyUnicode_Type));
}

// Raises `type` with a message that is Python text (kept as given, lone
// surrogates included).
[[noreturn]] void raise_text(PyObject* type, const pybind11::str& message);

}  // namespace tarvo::services
