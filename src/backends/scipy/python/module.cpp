// The sparse_emit module: binds, in order, the facilities the back end looks
// up by name, its constants and records, the module logger, and the two
// classes ExpressionEvaluator and SciPyCSCCodeGenerator.
#include <pybind11/pybind11.h>

#include <string>
#include <utility>

#include "bind/module_logger.hpp"
#include "bind/native_errors.hpp"
#include "bind/semantic_error.hpp"
#include "common/interrupts.hpp"
#include "backends/scipy/python/bindings.hpp"
#include "backends/scipy/python/module_name.hpp"
#include "backends/scipy/python/sparse_rows_py.hpp"

namespace py = pybind11;

PYBIND11_MODULE(sparse_emit, m) {
  tarvo::touch_thread_locals();
  tarvo::bind::register_native_exceptions();
  tarvo::scipy::install_python_host();
  m.attr("itertools") = py::module_::import("itertools");
  m.attr("logging") = py::module_::import("logging");
  m.attr("defaultdict") = py::module_::import("collections").attr("defaultdict");
  // No build reads these, and dataclasses (with inspect) and typing cost a
  // process's start-up more than the module itself: each is imported when
  // first read, and then kept on the module.
  m.attr("__getattr__") = py::cpp_function([](const std::string& name) -> py::object {
    static const std::pair<const char*, const char*> kDeferred[] = {
        {"dataclass", "dataclasses"}, {"field", "dataclasses"}, {"Any", "typing"},
        {"Dict", "typing"},           {"List", "typing"},       {"Optional", "typing"},
        {"Tuple", "typing"},          {"Union", "typing"},      {"cast", "typing"}};
    for (const auto& [attr, module] : kDeferred) {
      if (name != attr) continue;
      py::object value = py::module_::import(module).attr(attr);
      py::module_::import(tarvo::scipy::kSparseEmit).attr(attr) = value;
      return value;
    }
    PyErr_Format(PyExc_AttributeError, "module '%s' has no attribute '%s'", tarvo::scipy::kSparseEmit, name.c_str());
    throw py::error_already_set();
  });
  py::module_ lp = py::module_::import("tarvo.linear_problem");
  m.attr("LinearProblem") = lp.attr("LinearProblem");
  m.attr("ObjectiveSense") = lp.attr("ObjectiveSense");
  py::object base = py::module_::import("tarvo.matrix_base").attr("SciPyCodeGeneratorBase");
  m.attr("SciPyCodeGeneratorBase") = base;
  m.attr("SemanticError") = tarvo::bind::semantic_error_class();
  m.attr("CompoundSets") = py::module_::import("tarvo.compound_sets").attr("CompoundSets");
  m.attr("BIG_M_DEFAULT") = 1000000.0;
  // The least gap of a strict comparison on continuous values: ten times the
  // solvers' feasibility tolerance (1e-6), so that no solution sits on the bound.
  m.attr("BOOL_EPS") = 1e-05;
  tarvo::scipy::bind_build_records(m);

  tarvo::bind::install_module_logger(m, tarvo::scipy::kSparseEmit);

  tarvo::scipy::bind_sparse_rows(m);
  tarvo::scipy::bind_evaluator(m);
  tarvo::scipy::bind_generator(m, base);
  tarvo::scipy::bind_literal_probe(m);
  tarvo::scipy::bind_walk_switch(m);
}
