// The variable pass: decision-variable declarations become columns, tuple
// types are recorded, and the variable section of the script is written.
#include <cctype>

#include "common/pyrepr.hpp"
#include "sparse_emit/generator.hpp"

namespace py = pybind11;

namespace tarvo {

namespace {

// Walks the declarations in order, recording tuple types and collecting columns in local lists,
// then installs those lists in the generator and writes the script's variable section. Data and
// set declarations are passed over here, and an unknown kind stops the build. The metadata lines
// come last because they print the installed lists.
bool is_one_of(std::string_view kind, std::initializer_list<std::string_view> kinds) {
  for (auto k : kinds)
    if (k == kind) return true;
  return false;
}

}  // namespace

void Generator::build_variables() {
  add_code_line("# Variable definitions");
  std::vector<std::string> names;
  std::vector<Bound> bnds;
  std::vector<int64_t> integ;
  const Value& decls = ast.at("declarations");
  tuple_types = Value::new_map();
  for (const Value& decl : decls.items()) {
    const Value* t0 = decl.is_map() ? decl.get("type") : nullptr;
    // Tested before the general dispatch, because these kinds are not in the lists below and would
    // be reported as unsupported.
    if (t0 && t0->is_str() && (t0->as_str() == "dexpr" || t0->as_str() == "dexpr_indexed")) continue;
    const Value& tv = decl.at("type");
    std::string kind = tv.is_str() ? tv.as_str() : str(tv);
    if (kind == "tuple_type") {
      tuple_types->map().set(decl.at("name"), decl.at("fields"));
    } else if (is_one_of(kind, {"set_of_tuples", "set_of_tuples_external", "set_of_tuples_array_external", "typed_set",
                                "typed_set_external", "tuple_array", "tuple_array_external"})) {
    } else if (kind == "dvar") {
      handle_scalar_variable_declaration(decl, names, bnds, integ);
    } else if (kind == "dvar_indexed") {
      handle_indexed_variable_declaration(decl, names, bnds, integ);
    } else if (is_one_of(kind, {"range_declaration_inline", "range_declaration_external", "set_declaration",
                                "parameter_inline", "parameter_inline_indexed", "parameter_external",
                                "parameter_external_indexed", "parameter_external_explicit",
                                "parameter_external_explicit_indexed"})) {
    } else {
      throw SemanticError("Unsupported declaration type: " + kind);
    }
  }
  tighten_bounds_from_constraints(bnds, names);
  // The members are replaced only after every declaration has been handled, so an error above
  // leaves the previous lists in place.
  var_names = std::move(names);
  bounds = std::move(bnds);
  integrality = std::move(integ);

  add_code_line(metadata_line(0));
  for (const std::string& name : var_names) {
    if (name.find('[') != std::string::npos) continue;
    size_t us = name.find('_');
    // An alias needs text on both sides of the first underscore, so _x and x_ get none.
    if (us == std::string::npos || us == 0 || us + 1 >= name.size()) continue;
    std::string rest = name.substr(us + 1), squeezed;
    for (char ch : rest)
      if (ch != '_') squeezed += ch;
    // Python's isalnum decides, so non-ASCII letters count too. For x_1_2 the rest is 1_2, the
    // test sees 12, and the alias reads x['1_2'].
    if (squeezed.empty() || !py::str(squeezed).attr("isalnum")().cast<bool>()) continue;
    add_code_line("# Alias: " + name.substr(0, us) + "['" + rest + "']");
  }
  add_code_line(metadata_line(1));
  add_code_line(metadata_line(2));
}

}  // namespace tarvo
