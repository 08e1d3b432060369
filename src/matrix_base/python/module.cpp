// The abstract base class of the SciPy code generators: fixes the interface
// (built from a model tree and a data dictionary, writes a script) and the
// names of the state such a generator keeps.
//
// The class is an ordinary Python class (its only base is `object`), made at
// load (bind/public_class.hpp), so that generators written in Python or
// natively can derive from it like from any other class.
#include <pybind11/pybind11.h>

#include "bind/public_class.hpp"

namespace py = pybind11;

namespace {

bool set_attr(PyObject* self, const char* name, PyObject* value) {
  if (!value) return false;
  int r = PyObject_SetAttrString(self, name, value);
  Py_DECREF(value);
  return r == 0;
}

// __init__(self, ast, data_dict=None), on the C API (see
// bind::PublicClass::def_init).
PyObject* base_init(PyObject*, PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {"self", "ast", "data_dict", nullptr};
  PyObject *self = nullptr, *ast = nullptr, *data_dict = Py_None;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO|O:__init__", const_cast<char**>(keywords), &self, &ast,
                                   &data_dict))
    return nullptr;

  int truthy = PyObject_IsTrue(data_dict);
  if (truthy < 0) return nullptr;
  Py_INCREF(ast);
  if (!set_attr(self, "ast", ast)) return nullptr;
  if (truthy) Py_INCREF(data_dict);
  if (!set_attr(self, "data_dict", truthy ? data_dict : PyDict_New())) return nullptr;
  if (!set_attr(self, "scipy_code_lines", PyList_New(0))) return nullptr;
  if (!set_attr(self, "indent_level", PyLong_FromLong(0))) return nullptr;
  if (!set_attr(self, "var_names", PyList_New(0))) return nullptr;
  if (!set_attr(self, "var_indices", PyDict_New())) return nullptr;
  if (!set_attr(self, "bounds", PyList_New(0))) return nullptr;
  if (!set_attr(self, "c", PyList_New(0))) return nullptr;
  if (!set_attr(self, "A_eq", PyList_New(0))) return nullptr;
  if (!set_attr(self, "b_eq", PyList_New(0))) return nullptr;
  if (!set_attr(self, "A_ub", PyList_New(0))) return nullptr;
  if (!set_attr(self, "b_ub", PyList_New(0))) return nullptr;
  if (!set_attr(self, "results_varname", PyUnicode_FromString("results"))) return nullptr;
  if (!set_attr(self, "integrality", PyList_New(0))) return nullptr;
  if (!set_attr(self, "tuple_types", PyDict_New())) return nullptr;
  Py_RETURN_NONE;
}

PyMethodDef init_def = {"__init__", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(base_init)),
                        METH_VARARGS | METH_KEYWORDS, "Set up the empty state of a SciPy code generator."};

}  // namespace

PYBIND11_MODULE(matrix_base, m) {
  tarvo::bind::PublicClass(m, "SciPyCodeGeneratorBase",
                           "Abstract base class for SciPy code generators.\nSubclasses must implement the required "
                           "methods.")
      .def_init(init_def)
      .def(
          "generate_code",
          [](py::object) -> py::object {
            PyErr_SetString(PyExc_NotImplementedError, "Subclasses must implement generate_code()");
            throw py::error_already_set();
          },
          "Return the complete script as text (implemented by each generator).");
}
