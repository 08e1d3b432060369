// The sparse_emit module: binds, in order, the facilities the back end looks
// up by name, its constants and records, the module logger, and the two
// classes ExpressionEvaluator and SciPyCSCCodeGenerator.
#include <pybind11/pybind11.h>

#include "common/interrupts.hpp"
#include "common/pyconvert.hpp"
#include "backends/scipy/python/bindings.hpp"
#include "backends/scipy/python/sparse_rows_py.hpp"

namespace py = pybind11;

PYBIND11_MODULE(sparse_emit, m) {
  tarvo::touch_thread_locals();
  tarvo::register_native_exceptions();
  m.attr("itertools") = py::module_::import("itertools");
  py::module_ logging = py::module_::import("logging");
  m.attr("logging") = logging;
  m.attr("defaultdict") = py::module_::import("collections").attr("defaultdict");
  py::module_ dataclasses = py::module_::import("dataclasses");
  m.attr("dataclass") = dataclasses.attr("dataclass");
  m.attr("field") = dataclasses.attr("field");
  py::module_ typing = py::module_::import("typing");
  for (const char* name : {"Any", "Dict", "List", "Optional", "Tuple", "Union", "cast"}) m.attr(name) = typing.attr(name);
  py::module_ lp = py::module_::import("tarvo.linear_problem");
  m.attr("LinearProblem") = lp.attr("LinearProblem");
  m.attr("ObjectiveSense") = lp.attr("ObjectiveSense");
  py::object base = py::module_::import("tarvo.matrix_base").attr("SciPyCodeGeneratorBase");
  m.attr("SciPyCodeGeneratorBase") = base;
  m.attr("SemanticError") = py::module_::import("tarvo.semantic_error").attr("SemanticError");
  m.attr("CompoundSets") = py::module_::import("tarvo.compound_sets").attr("CompoundSets");
  m.attr("BIG_M_DEFAULT") = 1000000.0;
  // The least gap of a strict comparison on continuous values: ten times the
  // solvers' feasibility tolerance (1e-6), so that no solution sits on the bound.
  m.attr("BOOL_EPS") = 1e-05;
  tarvo::bind_build_records(m);

  py::object logger = logging.attr("getLogger")("tarvo.sparse_emit");
  m.attr("logger") = logger;
  if (!logger.attr("hasHandlers")().cast<bool>()) {
    py::object handler = logging.attr("StreamHandler")(py::module_::import("sys").attr("stderr"));
    m.attr("handler") = handler;
    handler.attr("setLevel")(logging.attr("DEBUG"));
    py::object formatter = logging.attr("Formatter")("[%(levelname)s] %(name)s: %(message)s");
    m.attr("formatter") = formatter;
    handler.attr("setFormatter")(formatter);
    logger.attr("addHandler")(handler);
  }

  tarvo::bind_sparse_rows(m);
  tarvo::bind_evaluator(m);
  tarvo::bind_generator(m, base);
  tarvo::bind_literal_probe(m);
}
