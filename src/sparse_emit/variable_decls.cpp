// Decision-variable declarations: columns with their names, bounds and
// integrality.
#include "common/pyrepr.hpp"
#include "sparse_emit/generator.hpp"

namespace tarvo {

// Turns a scalar decision-variable declaration into one column: the declared type picks default
// bounds and an integrality flag, and the name, bounds and flag are appended to the caller's lists
// in step. An int+ variable gets [0, None] and flag 1; an unknown or missing type is a free
// continuous column. Indexed declarations raise an error.
Bound default_bounds_for_type(const Value& vtype, int64_t& integral) {
  std::string t = vtype.is_str() ? vtype.as_str() : std::string();
  integral = (t == "boolean" || t == "int+" || t == "int") ? 1 : 0;
  if (t == "boolean") return Bound{Value::integer(0), Value::integer(1)};
  if (t == "int+" || t == "float+") return Bound{Value::integer(0), Value()};
  return Bound{Value(), Value()};
}

void Generator::add_column(const std::string& name, Bound b, int64_t integral, std::vector<std::string>& names,
                           std::vector<Bound>& bnds, std::vector<int64_t>& integ) {
  names.push_back(name);
  // The name is already in the list, so its column number is the size minus one. The name index is
  // a member and changes at once, unlike the caller's lists.
  var_indices.set(name, static_cast<int64_t>(names.size()) - 1);
  bnds.push_back(std::move(b));
  integ.push_back(integral);
}

void Generator::handle_scalar_variable_declaration(const Value& decl, std::vector<std::string>& names,
                                                   std::vector<Bound>& bnds, std::vector<int64_t>& integ) {
  const Value& name = decl.at("name");
  int64_t integral;
  Bound b = default_bounds_for_type(decl.get_or("var_type", Value()), integral);
  add_column(name.is_str() ? name.as_str() : str(name), std::move(b), integral, names, bnds, integ);
}

void Generator::handle_indexed_variable_declaration(const Value& decl, std::vector<std::string>&, std::vector<Bound>&,
                                                    std::vector<int64_t>&) {
  throw NotImplementedErr("indexed decision variables are not available yet: '" + str(decl.get_or("name", Value())) + "'");
}

void Generator::tighten_bounds_from_constraints(std::vector<Bound>&, const std::vector<std::string>&) {}

}  // namespace tarvo
