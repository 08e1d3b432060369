// The build pipeline: the passes in order, the unit rows of top-level 0/1
// fixings, completion of the column lists, the metadata script lines and the
// column lists the problem is read from.
#include <cmath>
#include <limits>
#include <unordered_map>

#include "common/pyrepr.hpp"
#include "backends/scipy/data_pass.hpp"
#include "backends/scipy/generator.hpp"
#include "model/node_kinds.hpp"

namespace py = pybind11;

namespace tarvo::scipy {

namespace {

const char* const kMetaPrefixes[4] = {"var_names = ", "bounds = ", "integrality = ", "c = "};

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

std::string list_of_texts(const std::vector<std::string>& names) {
  std::string out = "[";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    append_str_repr(out, names[i]);
  }
  return out + "]";
}

std::string list_of_ints(const std::vector<int64_t>& xs) {
  std::string out = "[";
  for (size_t i = 0; i < xs.size(); ++i) {
    if (i) out += ", ";
    out += std::to_string(xs[i]);
  }
  return out + "]";
}

std::string list_of_floats(const std::vector<double>& xs) {
  std::string out = "[";
  for (size_t i = 0; i < xs.size(); ++i) {
    if (i) out += ", ";
    append_float_repr(out, xs[i]);
  }
  return out + "]";
}

}  // namespace

std::string Generator::objective_sense() const {
  const Value* obj = ast.get("objective");
  const Value* t = obj ? obj->get("type") : nullptr;
  if (t && t->is_str() && t->as_str() == "maximize") return "maximize";
  return "minimize";
}

std::string Generator::bounds_text() const {
  std::string out = "[";
  for (size_t i = 0; i < bounds.size(); ++i) {
    if (i) out += ", ";
    out += "[";
    append_repr(out, bounds[i].lo);
    out += ", ";
    append_repr(out, bounds[i].hi);
    out += "]";
  }
  return out + "]";
}

std::string Generator::metadata_line(int which) const {
  ScriptLiterals script_text;
  std::string line = kMetaPrefixes[which];
  if (metadata_text_deferred) return line;
  switch (which) {
    case 0: line += list_of_texts(var_names); break;
    case 1: line += bounds_text(); break;
    case 2: line += list_of_ints(integrality.value_or(std::vector<int64_t>{})); break;
    default: line += list_of_floats(c); break;
  }
  return line;
}

void Generator::restore_constructor_data() {
  MapObj& m = data_dict.map();
  m.clear();
  for (const auto& [k, v] : ctor_data_) m.set(k, v);
}

void Generator::begin_build() {
  if (built_before_) reset_build_state();
  built_before_ = true;
}

void Generator::reset_build_state() {
  metadata_lines_pending = false;
  forget_deferred_lines();
  code_lines.lines.clear();
  code_lines.indent_level = 0;
  var_names.clear();
  var_indices = ColumnIndex();
  bounds.clear();
  c.clear();
  A_eq.clear(0);
  A_ub.clear(0);
  b_eq.clear();
  b_ub.clear();
  comparison_truth_cache = Value::new_map();
  bool_subtree_cache = Value::new_map();
  obj_const_offset = 0.0;
  integrality_tolerance = 1e-6;
  objective_rows.reset();
  integrality.reset();
  tuple_types.reset();
  collected_lbs.reset();
  collected_ubs.reset();
  aux_created.reset();
  impl_counter.reset();
  decls.forget();
  // Memo tables keyed by node or container identity hold their keys alive;
  // the containers of one build (reshaped data, set lists, rewritten nodes)
  // mean nothing to the next, so a kept table would grow with every build.
  plain_lists_.clear();
  map_keys_.clear();
  positions_.clear();
  reify_nodes_.clear();
  column_facts_ = ColumnNameFacts{};
  aux_families_.clear();
  form_constants_.clear();
  restore_constructor_data();
}

void Generator::run_pipeline() {
  // Whether it ends or fails, the lines are written whole when next read.
  struct Deferred {
    Generator& g;
    ~Deferred() {
      g.metadata_text_deferred = false;
      g.metadata_lines_pending = true;
    }
  } deferred{*this};
  metadata_text_deferred = true;
  forget_domains();
  run_data_pass(DataPassParts{*this, *this, *this}, data_dict);
  // From here on the data stay as they are until the build ends.
  domains_settled = true;
  struct Unsettle {
    Generator& g;
    ~Unsettle() { g.forget_domains(); }
  } unsettle{*this};
  add_code_line("");
  add_code_line("# Build LP vectors/matrices");
  build_variables();
  build_objective();
  build_constraints();
  apply_top_level_binary_assignments();
  reconcile_problem_metadata();
  metadata_lines_pending = true;
}

void Generator::apply_top_level_binary_assignments() {
  const Value* constraints = ast.get("constraints");
  if (!constraints || !constraints->is_sequence()) return;
  // Rows holding a coefficient of magnitude exactly 1, by column.
  std::unordered_map<int64_t, std::vector<size_t>> unit_rows;
  bool indexed = false;
  auto index_rows = [&]() {
    for (size_t r = 0; r < A_eq.nrows(); ++r)
      for (int64_t k = A_eq.indptr[r]; k < A_eq.indptr[r + 1]; ++k)
        if (std::fabs(A_eq.data[k]) == 1.0) unit_rows[A_eq.indices[k]].push_back(r);
    indexed = true;
  };
  Value empty_env = Value::new_map();
  const std::vector<Value>& items = constraints->items();
  for (size_t i = 0; i < items.size(); ++i) {
    const Value& item = items[i];
    PlaceScope place(BuildPlace::Kind::Constraint, i, item);
    if (item.node_type() != node_kind::kConstraint) continue;
    const Value* op = item.get("op");
    if (!op || !op->is_str() || op->as_str() != "==") continue;
    const Value* left = item.get("left");
    const Value* right = item.get("right");
    if (!left || !left->is_map() || !right || !right->is_map()) continue;
    std::string_view lt = left->node_type();
    if ((lt != node_kind::kName && lt != node_kind::kIndexedName) || right->node_type() != node_kind::kNumber) continue;
    const Value& rv = right->at("value");
    if (!rv.is_number()) continue;
    double fixed = rv.to_double();
    if (fixed != 0.0 && fixed != 1.0) continue;

    std::string name;
    if (lt == node_kind::kIndexedName) {
      name = multi_indexed_var_name(*left, empty_env, nullptr);
    } else {
      const Value& v = left->at("value");
      if (!v.is_str()) continue;
      name = v.as_str();
    }
    const int64_t* col = var_indices.find(name);
    if (!col) continue;
    const int64_t n_cols = static_cast<int64_t>(var_names.size());
    if (*col < 0 || *col >= n_cols) throw IndexError("list assignment index out of range");
    if (!indexed) index_rows();
    bool present = false;
    if (auto it = unit_rows.find(*col); it != unit_rows.end())
      for (size_t r : it->second)
        // Rows pair with right-hand sides by position; a row without one is not a match.
        if (r < b_eq.size() && std::fabs(b_eq[r].to_double() - fixed) < 1e-8) {
          present = true;
          break;
        }
    if (present) continue;
    // The unit row spans every column; narrower rows read as padded with zeros.
    if (A_eq.nrows() == 0 || A_eq.ncols < n_cols) A_eq.ncols = n_cols;
    unit_rows[*col].push_back(A_eq.nrows());
    A_eq.append_row({{*col, 1.0}});
    b_eq.push_back(Value::real(fixed));
  }
}

void Generator::reconcile_problem_metadata() {
  size_t n = var_names.size();
  while (bounds.size() < n) bounds.push_back(Bound{Value::integer(0), Value::integer(1)});
  if (!integrality) integrality.emplace();
  while (integrality->size() < n) integrality->push_back(1);
  c.resize(n, 0.0);
}

void Generator::refresh_problem_metadata_code_lines() {
  bool seen[4] = {false, false, false, false};
  std::string fresh[4];
  for (std::string& line : code_lines.lines) {
    for (int k = 0; k < 4; ++k) {
      if (starts_with(line, kMetaPrefixes[k])) {
        if (!seen[k]) fresh[k] = metadata_line(k);
        seen[k] = true;
        line = fresh[k];
        break;
      }
    }
  }
  for (int k = 0; k < 4; ++k)
    if (!seen[k]) add_code_line(metadata_line(k));
}

}  // namespace tarvo::scipy
