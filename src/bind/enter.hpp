// Entering native code from Python: a back end's generator is a native object
// owned by a Python object, and every bound operation starts with
// enter<T>(self), which hands over the native T ready for the call. What T
// offers for that is the concept PythonFacing. A back end's bindings header
// usually names it once: inline Gen& enter(py::handle h) { return bind::enter<Gen>(h); }
#pragma once

#include <concepts>

#include <pybind11/pybind11.h>

namespace tarvo::bind {

// A native object that Python reads and writes attributes of while it may be
// working on another thread: check_free_for_this_thread() raises (a
// RuntimeError) while another thread builds with it.
template <class T>
concept ThreadGuarded = requires(const T& t) { t.check_free_for_this_thread(); };

// A native object (the T of a pybind11::class_<T>) that Python calls into:
//   self         the Python object it was last entered through (borrowed: that
//                object owns it), so native code can call back into the
//                Python face, whose subclasses may override operations;
//   log          a ModuleLog (bind/module_logger.hpp) whose refresh() re-reads
//                the module logger's level;
// and check_free_for_this_thread() as ThreadGuarded says.
template <class T>
concept PythonFacing = ThreadGuarded<T> && requires(T& t, PyObject* obj) {
  t.self = obj;
  t.log.refresh();
};

// The native T behind `self`, entered for a call: refused while another thread
// builds with it; otherwise it remembers `self` and re-reads its logging
// level. A handle that does not hold a T raises pybind11's cast error.
template <PythonFacing T>
T& enter(pybind11::handle self) {
  T& native = pybind11::cast<T&>(self);
  native.check_free_for_this_thread();
  native.self = self.ptr();
  native.log.refresh();
  return native;
}

}  // namespace tarvo::bind
