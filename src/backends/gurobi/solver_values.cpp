// Values gurobipy cannot take as the model means them, refused while the
// script is written wherever they are known then: constants of 1e20 and
// more (Gurobi reads them as infinite), coefficients above 1e15, constants
// that infinities make undefined. Only linear parts made of numbers, scalar
// data and scalar variables are read; anything else is left to the script.
// A product of two factors over decision variables is read here too: a
// factor the bounds fix is its value, any other such product is refused.
#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/builtins.hpp"
#include "common/pyrepr.hpp"
#include "common/solver_numbers.hpp"
#include "model/name_refs.hpp"
#include "model/node_kinds.hpp"
#include "model/script_lines.hpp"
#include "model/nodes.hpp"
#include "backends/gurobi/constraints.hpp"
#include "backends/gurobi/expressions.hpp"
#include "backends/gurobi/logic/bounds.hpp"
#include "backends/gurobi/lookups.hpp"
#include "backends/gurobi/passes.hpp"
#include "backends/gurobi/state/call_context.hpp"
#include "backends/gurobi/script_keys.hpp"
#include "backends/gurobi/state/columns.hpp"
#include "backends/gurobi/state/inputs.hpp"
#include "backends/gurobi/state/script_out.hpp"
#include "model/build_place.hpp"
#include "model/errors.hpp"
#include "model/loop_values.hpp"
#include "model/written_text.hpp"

namespace tarvo::gurobi {

using name_refs::refers_to;
using name_refs::RefersTo;

namespace {

struct Linear {
  std::vector<std::pair<std::string, double>> coefs;  // in order of appearance
  double constant = 0.0;

  void add(const Linear& o, double scale) {
    for (const auto& [name, a] : o.coefs) {
      bool found = false;
      for (auto& [n, b] : coefs)
        if (n == name) {
          b += scale * a;
          found = true;
        }
      if (!found) coefs.emplace_back(name, scale * a);
    }
    constant += scale * o.constant;
  }
  void scale(double s) {
    for (auto& c : coefs) c.second *= s;
    constant *= s;
  }
};

}  // namespace

namespace {

// `cell_name`, where given, names a cell of an indexed variable as the model
// writes it (`x[1]`, `x[i]` in a loop): each cell so written is one column.
using CellName = std::function<std::string(const Value&)>;

// The cells of indexed variables a side names, each by its text as the
// model writes it: a cell written twice alike is one column (`p * x[1] -
// p * x[1]`), named "#k" for the k-th.
struct Cells {
  std::vector<std::string> texts;
  std::unordered_map<std::string, size_t> keys;

  std::string key(const Value& node) {
    std::string text = written::text(node);
    auto [at, added] = keys.try_emplace(text, texts.size());
    if (added) texts.push_back(std::move(text));
    return "#" + std::to_string(at->second);
  }
  // The cell named "#k", quoted.
  std::string quoted(const std::string& name) const { return str_repr(texts[std::stoul(name.substr(1))]); }
};

std::optional<Linear> linear_of(const Inputs& in, const Value& node, const Value& iters,
                                const CellName* cell_name = nullptr) {
  DepthGuard guard(" while reading the numbers of an expression");
  Value n = nodes::unwrap_parens(node);
  std::string_view k = nodes::kind_of(n);
  Linear out;
  if (k == node_kind::kNumber) {
    const Value& v = n.get_or("value", Value());
    if (!v.is_number()) return std::nullopt;
    out.constant = v.to_double();
    return out;
  }
  if (k == node_kind::kName) {
    const Value& v = n.get_or("value", Value());
    // A loop variable has no value here; a variable is a column, a
    // parameter a number of the data. A name the tree leaves unresolved is
    // looked for in that order.
    const RefersTo ref = refers_to(n);
    if (!v.is_str() || ref == RefersTo::Index) return std::nullopt;
    if (ref == RefersTo::Unknown && iters.is_map() && iters.map().contains(script_key(v))) return std::nullopt;
    if (const Value* d = ref == RefersTo::Variable || ref == RefersTo::Unknown ? find_declaration(in, v) : nullptr) {
      if (d->node_type() == node_kind::kDvar) {
        out.coefs.emplace_back(v.as_str(), 1.0);
        return out;
      }
      if (d->node_type() == node_kind::kDvarIndexed) return std::nullopt;
    }
    const Value* datum = in.data_dict.is_map() ? in.data_dict.map().find(v) : nullptr;
    if (!datum || !datum->is_number()) return std::nullopt;
    out.constant = datum->to_double();
    return out;
  }
  if (cell_name && nodes::truth_valued(n)) {
    // A truth in arithmetic: a 0/1 column of its own.
    std::ostringstream key;
    key << "?" << static_cast<const void*>(&n.map());
    out.coefs.emplace_back(key.str(), 1.0);
    return out;
  }
  if (k == node_kind::kIndexedName && cell_name) {
    const Value* base = n.get("name");
    const Value* d = base ? find_declaration(in, *base) : nullptr;
    if (!d || d->node_type() != node_kind::kDvarIndexed) return std::nullopt;
    out.coefs.emplace_back((*cell_name)(n), 1.0);
    return out;
  }
  if (k == node_kind::kUminus) {
    std::optional<Linear> inner = linear_of(in, n.get_or("value", Value()), iters, cell_name);
    if (inner) inner->scale(-1.0);
    return inner;
  }
  if (k != node_kind::kBinop) return std::nullopt;
  const Value* op = n.get("op");
  if (!op || !op->is_str()) return std::nullopt;
  const std::string& o = op->as_str();
  if (o != "+" && o != "-" && o != "*" && o != "/") return std::nullopt;
  std::optional<Linear> l = linear_of(in, n.get_or("left", Value()), iters, cell_name);
  if (!l) return std::nullopt;
  std::optional<Linear> r = linear_of(in, n.get_or("right", Value()), iters, cell_name);
  if (!r) return std::nullopt;
  if (o == "+" || o == "-") {
    l->add(*r, o == "+" ? 1.0 : -1.0);
    return l;
  }
  if (o == "/") {
    if (!r->coefs.empty() || r->constant == 0.0) return std::nullopt;
    l->scale(1.0 / r->constant);
    return l;
  }
  if (l->coefs.empty()) std::swap(l, r);
  if (!r->coefs.empty()) return std::nullopt;
  l->scale(r->constant);
  return l;
}

}  // namespace

void check_constraint_values(const EmitParts& g, const Value& left, const std::string& op, const Value& right,
                             const Value& iters) {
  // A cell is named by its text as the model writes it, which a refusal quotes.
  Cells cells;
  const CellName cell = [&](const Value& node) { return cells.key(node); };
  auto name_of = [&](const std::string& name) {
    if (name.starts_with('?')) return std::string("a truth value");
    if (name.starts_with('#')) return cells.quoted(name);
    return str_repr(name);
  };
  std::optional<Linear> l = linear_of(inputs(g), left, iters, &cell);
  if (!l) return;
  std::optional<Linear> r = linear_of(inputs(g), right, iters, &cell);
  if (!r) return;
  const double rhs = r->constant - l->constant;
  l->add(*r, -1.0);
  const std::optional<int64_t> line = call_ctx(g).statement_line;  // (the file is added where it is caught)
  auto text = [&] { return written::comparison(left, op, right); };
  // A column scaled by an infinity (`infinity`, or 1e20 and more) leaves its
  // constant part undefined too: the coefficient is the fault to name.
  for (const auto& [name, a] : l->coefs)
    if (!std::isfinite(a))
      throw SemanticError("Semantic Error: the coefficient " + float_repr(a) + " of " + name_of(name) +
                              " in the constraint '" + text() + "' is " +
                              (std::isnan(a) ? "undefined (NaN)" : kInfiniteCoefficient) + ".",
                          line);
  if (std::isnan(rhs))
    throw SemanticError("Semantic Error: the constant part of the constraint '" + text() +
                            "' is undefined (NaN): infinities on both sides cancel nowhere.",
                        line);
  auto too_large = [&](const std::string& what, const char* why) {
    throw SemanticError(
        "Semantic Error: " + what + " in the constraint '" + text() + "' is too large for the solvers (" + why + ").",
        line);
  };
  if (std::isfinite(rhs) && std::fabs(rhs) >= kSolverInfinity)
    too_large("the constant " + float_repr(rhs),
              "they read 1e20 and more as infinite; write infinity for no bound, or scale the model");
  for (const auto& [name, a] : l->coefs)
    if (!(std::fabs(a) < kSolverLargestEntry))  // (HiGHS takes none of 1e15: the back ends refuse alike)
      too_large("the coefficient " + float_repr(a) + " of " + name_of(name), "below 1e15; scale the model");
}

void check_objective_values(const Inputs& in, const Value& expression, std::optional<int64_t> line) {
  // A cell of an indexed variable is named by its node, as in a constraint.
  Cells cells;
  const CellName cell = [&](const Value& node) { return cells.key(node); };
  std::optional<Linear> lin = linear_of(in, expression, Value::new_map(), &cell);
  if (!lin) return;
  for (const auto& [name, a] : lin->coefs)
    if (!std::isfinite(a) || std::fabs(a) >= kSolverInfinity) {
      const std::string shown = name.starts_with('?')   ? std::string("a truth value")
                                : name.starts_with('#') ? cells.quoted(name)
                                                        : str_repr(name);
      throw SemanticError(objective_value_text(a, shown), line);
    }
  if (!std::isfinite(lin->constant) || std::fabs(lin->constant) >= kSolverInfinity)
    throw SemanticError(objective_value_text(lin->constant, ""), line);
}

namespace {

// The number a side of a top-level row reads as, where it is made of
// numbers and scalar data only.
std::optional<double> constant_side(const Inputs& in, const Value& node) {
  std::optional<Linear> lin = linear_of(in, node, Value::new_map());
  if (!lin || !lin->coefs.empty()) return std::nullopt;
  return lin->constant;
}

// The bounds of the scalar variable `name`: those of its type, narrowed by
// every top-level row that compares the variable, standing alone on the
// left, with a number (the declared range is such a pair of rows), as the
// SciPy back end collects them into its column bounds.
std::optional<double> fixed_scalar(const Inputs& in, const std::string& name) {
  const Value* decl = find_declaration(in, Value::str(name));
  if (!decl || decl->node_type() != node_kind::kDvar) return std::nullopt;
  double lo = -INFINITY, hi = INFINITY;
  const Value* type = decl->get("var_type");
  const std::string t = type && type->is_str() ? type->as_str() : std::string();
  if (t == "boolean") lo = 0.0, hi = 1.0;
  if (t == "float+" || t == "int+") lo = 0.0;
  const Value* rows = in.ast.is_map() ? in.ast.get("constraints") : nullptr;
  if (!rows || !rows->is_sequence()) return std::nullopt;
  for (const Value& row : rows->items()) {
    if (!row.is_map() || row.node_type() != node_kind::kConstraint) continue;
    const Value* left = row.get("left");
    const Value* op = row.get("op");
    if (!left || !left->is_map() || left->node_type() != node_kind::kName || !op || !op->is_str()) continue;
    const Value* named = left->get("value");
    if (!named || !named->is_str() || named->as_str() != name) continue;
    const std::string& o = op->as_str();
    const bool lower = o == ">=" || o == "==", upper = o == "<=" || o == "==";
    if (!lower && !upper) continue;
    std::optional<double> v = constant_side(in, row.get_or("right", Value()));
    if (!v || !std::isfinite(*v) || std::fabs(*v) >= kSolverInfinity) continue;
    if (lower && *v > lo) lo = *v;
    if (upper && *v < hi) hi = *v;
  }
  if (lo != hi || !std::isfinite(lo)) return std::nullopt;
  return lo;
}

// The most cells of a family, and loop values of a forall, read for it.
constexpr size_t kMostCells = 10000;

// The bounds of each cell of a family, keyed by the text of its indices.
using CellBounds = std::map<std::string, std::pair<double, double>>;

// The key of a cell as the script's families are keyed: the index itself
// for one dimension, the tuple of the indices for more.
std::string cell_key(const std::vector<Value>& index) {
  return index.size() == 1 ? script_repr(index[0]) : script_repr(Value::tuple(index));
}

// Narrows the cell `index` by `left op right`, where right is a number.
void narrow(const Inputs& in, CellBounds& cells, const std::vector<Value>& index, const std::string& o,
            const Value& right, const Value& iters) {
  auto at = cells.find(cell_key(index));
  if (at == cells.end()) return;
  const bool lower = o == ">=" || o == "==", upper = o == "<=" || o == "==";
  std::optional<Linear> lin = linear_of(in, right, iters);
  if (!lin || !lin->coefs.empty()) return;
  const double v = lin->constant;
  if (!std::isfinite(v) || std::fabs(v) >= kSolverInfinity) return;
  if (lower && v > at->second.first) at->second.first = v;
  if (upper && v < at->second.second) at->second.second = v;
}

// A row `family[...] op number` whose indices are literals (a forall's
// loop values written in): the cell it bounds.
void narrow_by_row(const Inputs& in, CellBounds& cells, const std::string& family, const Value& row,
                   const Value& iters) {
  if (!row.is_map() || row.node_type() != node_kind::kConstraint) return;
  const Value* left = row.get("left");
  const Value* op = row.get("op");
  if (!left || !left->is_map() || left->node_type() != node_kind::kIndexedName || !op || !op->is_str()) return;
  const Value* named = left->get("name");
  const Value* dims = left->get("dimensions");
  if (!named || !named->is_str() || named->as_str() != family || !dims || !dims->is_sequence()) return;
  std::vector<Value> index;
  for (const Value& d : dims->items()) {
    std::optional<Value> v = index_value(d);
    if (!v) return;
    index.push_back(*v);
  }
  narrow(in, cells, index, op->as_str(), row.get_or("right", Value()), iters);
}

// The whole number a range end is written as (a literal, as the SciPy back
// end reads the ranges it collects bounds over).
std::optional<int64_t> whole_number(const Value* node) {
  const Value* v = node && node->is_map() && node->node_type() == node_kind::kNumber ? node->get("value") : nullptr;
  if (!v || !v->is_int() || v->is_bool()) return std::nullopt;
  return v->as_int();
}

// The value each cell of the variable family `family` is fixed at, keyed
// by its indices as the script writes them: each cell's bounds are those of
// its type and of its declaration where written as numbers, narrowed by the
// rows `family[...] op number` at the top level and in unfiltered foralls
// over ranges of whole numbers written in the model (as the SciPy back end
// collects them); none where a cell is not fixed.
std::optional<std::map<std::string, double>> fixed_family(const EmitParts& g, const std::string& family) {
  const Inputs& in = inputs(g);
  const Value* decl = find_declaration(in, Value::str(family));
  if (!decl || decl->node_type() != node_kind::kDvarIndexed) return std::nullopt;
  const Value* dims = decl->get("dimensions");
  if (!dims || !dims->is_sequence() || dims->items().empty()) return std::nullopt;
  std::vector<std::vector<Value>> domains;
  size_t count = 1;
  for (const Value& d : dims->items()) {
    std::optional<std::vector<Value>> values = loop_domain(BoundParts(g), d);
    if (!values || values->empty()) return std::nullopt;
    count *= values->size();
    if (count > kMostCells) return std::nullopt;
    domains.push_back(std::move(*values));
  }
  double lo = -INFINITY, hi = INFINITY;
  const Value* type = decl->get("var_type");
  const std::string t = type && type->is_str() ? type->as_str() : std::string();
  if (t == "boolean") lo = 0.0, hi = 1.0;
  if (t == "float+" || t == "int+") lo = 0.0;
  for (const char* end : {"lower_bound", "upper_bound"})
    if (const Value* b = decl->get(end)) {
      std::optional<Linear> lin = linear_of(in, *b, Value::new_map());
      if (!lin || !lin->coefs.empty() || !std::isfinite(lin->constant)) continue;
      if (end[0] == 'l') lo = std::max(lo, lin->constant);
      else hi = std::min(hi, lin->constant);
    }
  CellBounds cells;
  std::vector<size_t> at(domains.size(), 0);
  for (;;) {
    std::vector<Value> index;
    for (size_t i = 0; i < domains.size(); ++i) index.push_back(domains[i][at[i]]);
    cells.emplace(cell_key(index), std::make_pair(lo, hi));
    size_t i = domains.size();
    while (i > 0 && ++at[i - 1] == domains[i - 1].size()) at[--i] = 0;
    if (i == 0) break;
  }
  const Value* rows = in.ast.is_map() ? in.ast.get("constraints") : nullptr;
  if (!rows || !rows->is_sequence()) return std::nullopt;
  for (const Value& row : rows->items()) {
    if (!row.is_map()) continue;
    if (row.node_type() == node_kind::kConstraint) {
      narrow_by_row(in, cells, family, row, Value::new_map());
      continue;
    }
    if (row.node_type() != node_kind::kForallConstraint) continue;
    const Value* filter = row.get("index_constraint");
    const Value* its = row.get("iterators");
    if ((filter && !filter->is_none()) || !its || !its->is_sequence() || its->items().empty()) continue;
    std::vector<std::string> names;
    std::vector<std::pair<int64_t, int64_t>> ranges;
    Value iters = Value::new_map();
    size_t combos = 1;
    for (const Value& it : its->items()) {
      const Value* name = it.is_map() ? it.get("iterator") : nullptr;
      const Value* range = it.is_map() ? it.get("range") : nullptr;
      if (!name || !name->is_str() || !range || !range->is_map() || range->node_type() != node_kind::kRangeSpecifier)
        break;
      std::optional<int64_t> a = whole_number(range->get("start")), b = whole_number(range->get("end"));
      if (!a || !b || *b < *a) break;
      const uint64_t span = static_cast<uint64_t>(*b) - static_cast<uint64_t>(*a);  // (b >= a: no wrap)
      if (span >= kMostCells) break;
      combos *= static_cast<size_t>(span + 1);
      if (combos > kMostCells) break;
      names.push_back(name->as_str());
      ranges.emplace_back(*a, *b);
      iters.map().set(script_key(*name), *name);
    }
    if (names.size() != its->items().size()) continue;
    std::vector<Value> inner;
    if (const Value* one = row.get("constraint")) inner.push_back(*one);
    else if (const Value* many = row.get("constraints"); many && many->is_sequence()) inner = many->items();
    std::vector<int64_t> value;
    for (const auto& r : ranges) value.push_back(r.first);
    for (;;) {
      // (each row read with the loop values written in, as the SciPy back end evaluates it)
      loop_values::Bindings bound;
      for (size_t i = 0; i < names.size(); ++i) bound.emplace_back(names[i], Value::integer(value[i]));
      for (const Value& node : inner) narrow_by_row(in, cells, family, loop_values::bind(node, bound), iters);
      size_t i = names.size();
      for (; i > 0 && value[i - 1] == ranges[i - 1].second; --i) value[i - 1] = ranges[i - 1].first;
      if (i == 0) break;
      ++value[i - 1];
    }
  }
  std::map<std::string, double> out;
  for (const auto& [key, b] : cells) {
    if (b.first != b.second || !std::isfinite(b.first)) return std::nullopt;
    out.emplace(key, b.first);
  }
  return out;
}

}  // namespace

std::optional<double> fixed_factor(const EmitParts& g, const Value& factor, const Value& iters) {
  std::optional<Linear> lin = linear_of(inputs(g), factor, iters);
  if (!lin || lin->coefs.empty()) return std::nullopt;
  double k = lin->constant;
  for (const auto& [name, coef] : lin->coefs) {
    std::optional<double> v = fixed_scalar(inputs(g), name);
    if (!v) return std::nullopt;
    k += coef * *v;
  }
  return k;
}

std::optional<std::string> fixed_cells_text(const EmitParts& g, const Value& factor, const std::string& text) {
  const Value cell = nodes::unwrap_parens(factor);
  if (!cell.is_map() || cell.node_type() != node_kind::kIndexedName) return std::nullopt;
  const Value* name = cell.get("name");
  const Value* script_name = name ? columns(g).gurobi_var_map.map().find(*name) : nullptr;
  if (!script_name || !name->is_str()) return std::nullopt;
  // The cell as the script reads it, `s[i]`: the table is read at the same key.
  const std::string head = str(*script_name) + "[";
  if (text.size() <= head.size() || text.compare(0, head.size(), head) != 0 || text.back() != ']') return std::nullopt;
  std::optional<std::map<std::string, double>> values = fixed_family(g, name->as_str());
  if (!values) return std::nullopt;
  ScriptOut& out = script_out(g);
  const std::string table = "_tarvo_fixed_" + std::to_string(++out.fixed_tables);
  std::string line = "# the value each cell of " + str(*name) + " is fixed at\n" + table + " = {";
  bool first = true;
  for (const auto& [key, v] : *values) {
    line += (first ? "" : ", ") + key + ": " + float_repr(v);
    first = false;
  }
  add_line_before_statement(out, line + "}");
  return table + text.substr(head.size() - 1);
}

void refuse_nonlinear_term(const EmitParts& g, const std::string& what) {
  const CallContext& ctx = call_ctx(g);
  const BuildPlace place = ctx.in_objective
                               ? BuildPlace(BuildPlace::Kind::Objective, 0, Value())
                               : BuildPlace(BuildPlace::Kind::Constraint, ctx.constraint_index, ctx.constraint_node);
  std::string where = place.text();
  if (ctx.statement_line) where += " at line " + std::to_string(*ctx.statement_line);
  throw SemanticError(std::string(unsupported_type_error("nonlinear term", what).what()) + " (in " + where + ")",
                      ctx.statement_line);
}

}  // namespace tarvo::gurobi
