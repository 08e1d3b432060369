// Strict argument and result checks with the host's standard messages:
// a parameter declared as dict, list, tuple or str accepts exactly that type.
#pragma once

#include <string>
#include <type_traits>
#include <vector>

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

// A list (or tuple) of `items` ("texts", "numbers", "integers") given for
// `name`: TypeError naming the argument and the first item that is not one
// (a text with a lone surrogate is none), never a bare cast error. Callers
// include pybind11/stl.h, as every caster of theirs must agree.
template <class T>
std::vector<T> list_arg(pybind11::handle h, const char* name, const char* items) {
  if (!PyList_Check(h.ptr()) && !PyTuple_Check(h.ptr()))
    throw pybind11::type_error(std::string("'") + name + "' must be a list of " + items + ", not " +
                               Py_TYPE(h.ptr())->tp_name);
  std::vector<T> out;
  pybind11::sequence seq = pybind11::reinterpret_borrow<pybind11::sequence>(h);
  out.reserve(seq.size());
  size_t k = 0;
  for (pybind11::handle x : seq) {
    try {
      out.push_back(x.cast<T>());
    } catch (const pybind11::cast_error&) {
      PyErr_Clear();
      throw pybind11::type_error(
          std::string("'") + name + "' must be a list of " + items + ": item " + std::to_string(k) + " is " +
          Py_TYPE(x.ptr())->tp_name +
          (std::is_same_v<T, std::string> && PyUnicode_Check(x.ptr()) ? " holding a lone surrogate" : ""));
    }
    ++k;
  }
  return out;
}

}  // namespace tarvo
