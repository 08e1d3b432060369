// The mip_emit module: binds, in order, the facilities the back end names,
// SemanticError and CompoundSets, the module logger (configured by nobody
// here), the constants EPS and EQ_TOL, the switch of the tests that compare
// written-out rows with the general readings, and the class
// GurobiCodeGenerator.
#include <pybind11/pybind11.h>

#include "bind/module_logger.hpp"
#include "bind/native_errors.hpp"
#include "bind/public_class.hpp"
#include "bind/semantic_error.hpp"
#include "common/interrupts.hpp"
#include "backends/gurobi/plain_rows.hpp"
#include "backends/gurobi/python/bindings.hpp"

namespace py = pybind11;
using namespace tarvo::gurobi;

PYBIND11_MODULE(mip_emit, m) {
  tarvo::touch_thread_locals();
  tarvo::bind::register_native_exceptions();
  m.attr("json") = py::module_::import("json");
  m.attr("logging") = py::module_::import("logging");
  m.attr("re") = py::module_::import("re");
  m.attr("SemanticError") = tarvo::bind::semantic_error_class();
  m.attr("CompoundSets") = py::module_::import("tarvo.compound_sets").attr("CompoundSets");
  m.attr("logger") = tarvo::bind::module_logger(kMipEmit);
  m.attr("EPS") = 1e-05;
  m.attr("EQ_TOL") = 1e-06;
  m.def("_use_general_rows", &use_general_rows, py::arg("on"),
        "Written-out rows take the general readings and writing too while on; the previous setting (test hook).");

  Core core(m, "_GurobiGeneratorCore", "Native state and operations of GurobiCodeGenerator.");
  bind_state(core);
  bind_script_operations(core);
  bind_declaration_operations(core);
  bind_constraint_operations(core);
  bind_expression_operations(core);
  bind_logic_operations(core);
  tarvo::bind::PublicClass(m, kPublicName,
                           "Gurobi back end: writes a model tree and its data as a gurobipy script that builds, "
                           "solves and reports the model, loops kept as loops.",
                           py::make_tuple(core));
}
