// The generator object: construction (the data dictionary completed with
// the inline parameters it lacks).
#include "backends/gurobi/generator.hpp"
#include "model/build_place.hpp"

namespace tarvo::gurobi {

void not_built_yet(const char* operation) {
  throw NotImplementedErr(std::string(operation) +
                          " is not part of the Gurobi code generator yet: models that need it compile with "
                          "solver='scipy'.");
}

Generator::Generator(Value ast_in, Value data_in, const Log& log) : logger(&log) {
  ast = std::move(ast_in);
  data_dict = std::move(data_in);
  decls = DeclarationIndex(ast);

  // Inline parameters the data does not give.
  if (!ast.is_map()) ast.at("declarations");  // the type error of a tree that is no map
  if (const Value* list = ast.get("declarations")) {
    if (!list->is_sequence()) throw TypeError("'" + list->type_name() + "' object is not iterable");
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
