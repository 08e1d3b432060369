// The generator object: construction (the model tree converted once, the
// data dictionary copied with the inline parameters it lacks) and the
// module constants as the emitters read them.
#include "backends/gurobi/generator.hpp"
#include "model/build_place.hpp"

#include "bind/module_constant.hpp"

namespace py = pybind11;

namespace tarvo::gurobi {

double eps() { return bind::module_float(kMipEmit, "EPS"); }
double eq_tol() { return bind::module_float(kMipEmit, "EQ_TOL"); }

void not_built_yet(const char* operation) {
  throw NotImplementedErr(std::string(operation) +
                          " is not part of the Gurobi code generator yet: models that need it compile with "
                          "solver='scipy'.");
}

Generator::Generator(py::object ast_in, py::object data_in) {
  ast_py = ast_in;
  ast = conv.convert(ast_in);
  py::object copy;
  if (data_in.is_none()) copy = py::dict();
  else if (PyDict_Check(data_in.ptr())) copy = py::reinterpret_steal<py::object>(PyDict_Copy(data_in.ptr()));
  else copy = py::module_::import("builtins").attr("dict")(data_in);
  if (!copy) throw py::error_already_set();
  data_dict = conv.convert(copy);
  decls = DeclarationIndex(ast);

  // Inline parameters the data does not give.
  if (!ast.is_map()) ast.at("declarations");  // the type error of a tree that is no map
  if (const Value* list = ast.get("declarations")) {
    if (!list->is_sequence()) throw py::type_error("'" + list->type_name() + "' object is not iterable");
    for (const Value& decl : list->items()) {
      if (!decl.is_map()) not_a_node("A declaration", decl);
      const Value* t = decl.get("type");
      if (!t || !t->is_str() || t->as_str() != "parameter_inline") continue;
      const Value& name = decl.at("name");
      if (!data_dict.map().contains(name)) data_dict.map().set(name, decl.get_or("value", Value()));
    }
  }
}

}  // namespace tarvo::gurobi
