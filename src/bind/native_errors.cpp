// Translation of native exceptions into Python ones (see native_errors.hpp).
#include "bind/native_errors.hpp"

#include <new>

#include <pybind11/pybind11.h>

#include "bind/semantic_error.hpp"
#include "common/memory_room.hpp"
#include "common/python/pyconvert.hpp"
#include "common/value.hpp"

namespace py = pybind11;

namespace tarvo::bind {

// Rethrows `p` so that the catch clauses can pick the Python error by its type, and returns with
// that error set. An exception no clause matches leaves the function, which pybind11 takes as a
// cue to try its next translator and rethrow_with_fault_place as a sign to pass the original on.
void translate_native_exception(std::exception_ptr p) {
  try {
    std::rethrow_exception(p);
  } catch (const KeyError& e) {
    // The key goes over as a Python object, not as text, so `e.args[0]` in Python is the converted
    // key itself.
    py::object k = to_python(e.key);
    PyErr_SetObject(PyExc_KeyError, k.ptr());
  } catch (const SemanticError& e) {
    set_semantic_error(e.what(), e.lineno);
  } catch (const DataFault& e) {
    set_semantic_error(e.what(), e.lineno);
  } catch (const PlainError& e) {
    PyErr_SetString(PyExc_Exception, e.what());
  } catch (const NotImplementedErr& e) {
    PyErr_SetString(PyExc_NotImplementedError, e.what());
  } catch (const ValueError& e) {
    PyErr_SetString(PyExc_ValueError, e.what());
  } catch (const TypeError& e) {
    PyErr_SetString(PyExc_TypeError, e.what());
  } catch (const IndexError& e) {
    PyErr_SetString(PyExc_IndexError, e.what());
  } catch (const AttributeError& e) {
    PyErr_SetString(PyExc_AttributeError, e.what());
  } catch (const OutOfMemory& e) {
    set_memory_error(e.doing.c_str(), e.detail);
  } catch (const std::bad_alloc&) {
    // A bare bad_alloc does not say what was being done, so a general phrase stands in for the
    // `doing` text of OutOfMemory.
    set_memory_error("building the problem");
  }
}

// Local registration: the translator serves only functions bound by this extension module, hence
// one call per module.
void register_native_exceptions() { py::register_local_exception_translator(&translate_native_exception); }

}  // namespace tarvo::bind
