// The module tarvo.matrix_front, the public front of the SciPy back end: the
// factory SciPyCodeGenerator and the names a caller of that back end needs,
// re-exported as the very objects of their modules.
#include <string>

#include <pybind11/pybind11.h>

#include "bind/public_class.hpp"
#include "front/python/factory.hpp"

namespace py = pybind11;
namespace bind = tarvo::bind;

namespace {

// `name` from the package's module `module` (relative to the package of `m`).
py::object from_package(const std::string& package, const char* module, const char* name) {
  return py::module_::import((package + "." + module).c_str()).attr(name);
}

}  // namespace

PYBIND11_MODULE(matrix_front, m) {
  std::string qualified = py::str(m.attr("__name__"));
  std::string package = qualified.substr(0, qualified.rfind('.'));
  m.attr("build_highs_model") = from_package(package, "linear_problem_highs", "build_highs_model");
  m.attr("export_linear_problem") = from_package(package, "linear_problem_highs", "export_linear_problem");
  m.attr("SciPyCodeGeneratorBase") = from_package(package, "matrix_base", "SciPyCodeGeneratorBase");
  m.attr("LinearProblem") = from_package(package, "sparse_emit", "LinearProblem");
  m.attr("SciPyCSCCodeGenerator") = from_package(package, "sparse_emit", "SciPyCSCCodeGenerator");
  m.attr("SemanticError") = from_package(package, "semantic_error", "SemanticError");
  m.attr("logger") = py::module_::import("logging").attr("getLogger")(qualified);

  // Constructing the factory hands back the generator itself, so the class
  // has __new__ alone: no instance of it is ever made.
  bind::PublicClass(m, "SciPyCodeGenerator",
                    "The SciPy code generator for a mode: SciPyCodeGenerator(ast, data_dict=None, mode=\"csc\") "
                    "returns a SciPyCSCCodeGenerator.")
      .def_static(
          "__new__",
          [front = py::object(m)](py::object /*cls*/, py::object ast, py::object data_dict, py::object mode) {
            return tarvo::front::generator_for_mode(front, ast, data_dict, mode);
          },
          py::arg("cls"), py::arg("ast"), py::arg("data_dict") = py::none(), py::arg("mode") = "csc");

  py::list all;
  for (const char* name : {"SciPyCodeGenerator", "SciPyCSCCodeGenerator", "LinearProblem", "build_highs_model",
                           "export_linear_problem", "SciPyCodeGeneratorBase", "SemanticError"})
    all.append(name);
  m.attr("__all__") = all;
}
