// The objective pass and auxiliary 0/1 columns.
#include "common/pyrepr.hpp"
#include "sparse_emit/generator.hpp"

namespace py = pybind11;

namespace tarvo {

// Turns the model's objective into the cost vector c and a constant offset, and supplies extra 0/1
// columns on request. A new auxiliary column extends the names, name index, bounds, integrality
// and costs together, because position in those lists is the column number. Taken names get a
// suffix: with b and b_1 present, b becomes b_2.
std::string Generator::ensure_aux_binary(const std::string& base_name) {
  std::string name = base_name;
  for (int64_t k = 1; var_indices.contains(name); ++k) name = base_name + "_" + std::to_string(k);
  var_indices.set(name, static_cast<int64_t>(var_names.size()));
  var_names.push_back(name);
  bounds.push_back(Bound{Value::integer(0), Value::integer(1)});
  if (!integrality) integrality.emplace();
  integrality->push_back(1);
  c.push_back(0.0);
  if (!aux_created) aux_created.emplace();
  aux_created->push_back(name);
  return name;
}

void Generator::build_objective() {
  add_code_line("# Objective vector c");
  std::vector<double> costs(var_names.size(), 0.0);
  const Value& objective = ast.at("objective");
  const Value& type = objective.at("type");
  const Value& expr = objective.at("expression");
  obj_const_offset = 0.0;
  LinearForm f = eval_expr(expr, Value::new_map());
  for (const auto& [name, coef] : f.coefs.items())
    if (const int64_t* col = var_indices.find(name))
      if (*col >= 0 && static_cast<size_t>(*col) < costs.size()) costs[*col] += coef;
  if (f.constant.is_number()) obj_const_offset += f.constant.to_double();
  // Costs are stored for minimization, so a maximize objective flips their signs but not the
  // offset: 3x + 5 gives cost -3 and offset 5.
  if (type.is_str() && type.as_str() == "maximize")
    for (double& x : costs) x = -x;
  c = std::move(costs);
  add_code_line(metadata_line(3));
  add_code_line("objective_offset = " + float_repr(obj_const_offset));
}

}  // namespace tarvo
