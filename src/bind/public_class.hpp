// The public classes of a module, made at load the way a class statement makes
// them (type(name, bases, namespace), which picks the bases' own metaclass):
// ordinary Python classes that Python code derives from like from any other,
// over `object`, a pybind11 class_ of native state, or another such class.
//
// A back end's generator is a pybind11 class_ holding the native state and
// operations, joined with the abstract base into the class callers see:
//
//   py::class_<Gen> core(m, "_GenCore", "Native state and operations of Gen.");
//   core.def("build", [](py::object self) { return bind::enter<Gen>(self).build(); });
//   bind::PublicClass(m, "Gen", "What Gen does.", py::make_tuple(core, base));
#pragma once

#include <utility>

#include <pybind11/pybind11.h>

namespace tarvo::bind {

class PublicClass {
 public:
  // Makes the class `name` with the docstring `doc` (None when null) over
  // `bases` (`object` when empty) and sets it on the module `m` under `name`.
  // Its __module__ is the module's own name.
  PublicClass(pybind11::module_& m, const char* name, const char* doc, pybind11::tuple bases = pybind11::tuple());

  // A method `name`: `f` takes the instance first; `extra` are pybind11's
  // function options (py::arg, docstrings, ...).
  template <class F, class... Extra>
  PublicClass& def(const char* name, F&& f, const Extra&... extra) {
    pybind11::setattr(
        cls_, name,
        pybind11::cpp_function(std::forward<F>(f), pybind11::name(name), pybind11::is_method(cls_), extra...));
    return *this;
  }

  // A static method `name`.
  template <class F, class... Extra>
  PublicClass& def_static(const char* name, F&& f, const Extra&... extra) {
    pybind11::cpp_function fn(std::forward<F>(f), pybind11::name(name), extra...);
    pybind11::setattr(cls_, name, pybind11::staticmethod(fn));
    return *this;
  }

  // __init__, written against the C API: pybind11 treats any function named
  // __init__ as the constructor of one of its own classes, which this class is
  // not. `def` (METH_VARARGS | METH_KEYWORDS, the instance as the first
  // argument) must have static storage.
  PublicClass& def_init(PyMethodDef& def);

  const pybind11::object& cls() const { return cls_; }

 private:
  pybind11::object module_name_;
  pybind11::object cls_;
};

}  // namespace tarvo::bind
