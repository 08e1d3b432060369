// Linear sums: one side of a linear constraint split along sums, additions,
// subtractions and parentheses into a coefficient map and a constant; what
// none of these cases covers goes to the expression evaluator.
#include <algorithm>
#include <cmath>

#include "common/pyrepr.hpp"
#include "backends/scipy/error_kinds.hpp"
#include "backends/scipy/eval/evaluator.hpp"
#include "backends/scipy/absorbed_errors.hpp"
#include "backends/scipy/constraints/linear_sums.hpp"
#include "common/value.hpp"
#include "backends/scipy/state/columns.hpp"
#include "backends/scipy/column_index.hpp"
#include "backends/scipy/state/pass_hooks.hpp"
#include "backends/scipy/tuple_fields.hpp"
#include "backends/scipy/linear_side.hpp"
#include "backends/scipy/evaluation.hpp"
#include "backends/scipy/operand_evaluation.hpp"
#include "backends/scipy/index_evaluation.hpp"
#include "backends/scipy/iterators.hpp"
#include "backends/scipy/lookups.hpp"
#include "backends/scipy/variables.hpp"
#include "model/name_refs.hpp"
#include "model/nodes.hpp"
#include "model/node_kinds.hpp"
#include "model/errors.hpp"
#include "model/written_text.hpp"
#include "backends/scipy/eval_parts.hpp"

namespace tarvo::scipy {

using nodes::float_of;
using nodes::is_comparison_op;
using nodes::kind_of;

namespace {

// A missing or non-string operator gives false, so callers may pass the result of get() without
// testing it first.
bool plus_or_minus(const Value* op) { return op && op->is_str() && (op->as_str() == "+" || op->as_str() == "-"); }

// Names a node mentions that no sum inside it binds, in order of appearance.
void collect_free_names(const Value& node, std::vector<std::string>& bound, std::vector<std::string>& out) {
  // The walk calls itself for each nested node, so the guard covers every level of a deeply nested
  // expression.
  DepthGuard guard(" while reading the names of an expression");
  auto note = [&](const Value* name) {
    if (!name || !name->is_str()) return;
    const std::string& n = name->as_str();
    // A bound name is skipped at this point of the walk but may still be reported elsewhere: in
    // sum(i in 1..3)(x) + i, the last i is free because the sum has dropped its binding by then.
    if (std::find(bound.begin(), bound.end(), n) != bound.end()) return;
    if (std::find(out.begin(), out.end(), n) == out.end()) out.push_back(n);
  };
  if (node.is_sequence()) {
    for (const Value& item : node.items()) collect_free_names(item, bound, out);
    return;
  }
  if (!node.is_map()) return;
  std::string_view kind = kind_of(node);
  if (kind == node_kind::kName) return note(node.get("value"));
  // These kinds contribute no name and their children are not walked, so nothing inside them can
  // be reported as unknown.
  if (kind == node_kind::kNameReferenceIndex || kind == node_kind::kAuxVar || kind == node_kind::kStringLiteral) return;
  if (kind == node_kind::kIndexedName) {
    note(node.get("name"));
    if (const Value* dims = node.get("dimensions")) collect_free_names(*dims, bound, out);
    return;
  }
  if (kind == node_kind::kFieldAccess || kind == node_kind::kFieldAccessIndex) {
    // Just the base is walked. The field itself is not a name that has to be declared.
    if (const Value* base = node.get("base")) collect_free_names(*base, bound, out);
    return;
  }
  // (min and max over iterators bind theirs as a sum does)
  if (kind == node_kind::kSum || kind == node_kind::kMinAgg || kind == node_kind::kMaxAgg) {
    // bound works as a stack. Its size on entry marks where this node's own iterators begin, so
    // that they can be cut off again at the end.
    size_t depth = bound.size();
    if (const Value* its = node.get("iterators"); its && its->is_sequence()) {
      for (const Value& it : its->items()) {
        // A range may use the loop variables of earlier iterators.
        if (const Value* range = it.is_map() ? it.get("range") : nullptr; range && range->is_map()) {
          if (const Value* s = range->get("start")) collect_free_names(*s, bound, out);
          if (const Value* e = range->get("end")) collect_free_names(*e, bound, out);
          if (const Value* d = range->get("dimensions")) collect_free_names(*d, bound, out);
        }
        if (const Value* v = it.is_map() ? it.get("iterator") : nullptr) {
          // The iterator is pushed after its own range has been read, so in i in 1..i the upper i
          // still counts as free, while a later j in 1..i finds i bound. A tuple iterator binds
          // each of its string parts.
          if (v->is_str()) bound.push_back(v->as_str());
          else if (v->is_sequence())
            for (const Value& part : v->items())
              if (part.is_str()) bound.push_back(part.as_str());
        }
      }
    }
    // The filter and the body are read once all iterators are bound, since both may use any of
    // them.
    if (const Value* f = node.get("index_constraint")) collect_free_names(*f, bound, out);
    if (const Value* e = node.get("expression")) collect_free_names(*e, bound, out);
    // Restores the caller's bindings. Without it, siblings visited later would treat this node's
    // iterators as bound and an undeclared name could slip through.
    bound.resize(depth);
    return;
  }
  // Nodes of other kinds are walked through their child maps and sequences. Plain strings such as
  // an operator are passed over, so they are not mistaken for names.
  node.map().for_each([&](const Value& key, const Value& v) {
    if (key.is_str() && key.as_str() == "type") return;
    if (v.is_map() || v.is_sequence()) collect_free_names(v, bound, out);
  });
}

}  // namespace

// The cast also matches classes derived from HardSemanticError, and yields null rather than
// throwing for other exceptions.
bool is_model_fault(const std::exception& e) { return dynamic_cast<const HardSemanticError*>(&e) != nullptr; }

// ---- coefficient maps of a side ------------------------------------------------

// Rows are mostly short: entries are found by a scan until there are enough of
// them to be worth an index.
constexpr size_t kScanEntries = 16;

void SideCoefs::add_name(const std::string& name, double coef, int64_t position) {
  if (!indexed_) {
    for (Entry& e : entries_)
      if (!e.by_column && e.name == name) {
        // The entry keeps the position it was first added with; the position passed with a
        // repeated name is not used.
        e.coef += coef;
        return;
      }
    // Adding to 0.0 turns a coefficient of -0.0 into 0.0, so a fresh entry holds the same value as
    // one accumulated from zero.
    entries_.push_back(Entry{false, 0, name, 0.0 + coef, position});
    // The seventeenth distinct entry triggers the index. From then on both add methods go through
    // the maps and the scan is not used again.
    if (entries_.size() > kScanEntries) index_entries();
    return;
  }
  // entries_.size() is the slot the push_back below will fill, so the map insertion and the push
  // must stay paired. If the name is already known, the stored slot is used and nothing is
  // appended.
  auto [it, fresh] = by_name_.try_emplace(name, entries_.size());
  if (!fresh) {
    entries_[it->second].coef += coef;
    return;
  }
  entries_.push_back(Entry{false, 0, name, 0.0 + coef, position});
}

// Column entries and name entries are kept apart even when they denote the same column: the name
// of column 4 and the number 4 give two entries here, which side_entries later merges.
void SideCoefs::add_column(int64_t column, double coef) {
  if (!indexed_) {
    for (Entry& e : entries_)
      if (e.by_column && e.column == column) {
        e.coef += coef;
        return;
      }
    entries_.push_back(Entry{true, column, std::string(), 0.0 + coef});
    if (entries_.size() > kScanEntries) index_entries();
    return;
  }
  auto [it, fresh] = by_column_.try_emplace(column, entries_.size());
  if (!fresh) {
    entries_[it->second].coef += coef;
    return;
  }
  entries_.push_back(Entry{true, column, std::string(), 0.0 + coef});
}

// The maps store slots of entries_, which stay valid as the vector grows because the add methods
// append and do not remove or reorder. The scan has already kept keys distinct, so each emplace
// finds a free key.
void SideCoefs::index_entries() {
  for (size_t k = 0; k < entries_.size(); ++k) {
    const Entry& e = entries_[k];
    if (e.by_column) by_column_.emplace(e.column, k);
    else by_name_.emplace(e.name, k);
  }
  indexed_ = true;
}

// Adds one entry of another side, scaled, under the same kind of key. A coefficient of 3 with
// factor -1 arrives as -3, and a name entry hands on its position.
void SideCoefs::add_entry(const Entry& e, double factor) {
  if (e.by_column) add_column(e.column, factor * e.coef);
  else add_name(e.name, factor * e.coef, e.position);
}

std::optional<int64_t> column_of_entry(const ColumnModel& columns, const SideCoefs::Entry& e) {
  // The sign is tested before the cast, since a negative position would become a huge unsigned
  // number. A position outside the index falls back to the lookup by name.
  if (e.position >= 0 && static_cast<size_t>(e.position) < columns.var_indices->size())
    return columns.var_indices->column_at(static_cast<size_t>(e.position));
  return column_of_term(columns, e.name);
}

std::optional<int64_t> column_of_term(const ColumnModel& columns, const std::string& name) {
  // An exact column name wins; the tuple spelling is tried when that lookup finds nothing.
  if (const int64_t* col = columns.var_indices->find(name)) return *col;
  return tuple_indexed_column(columns, name);
}

std::vector<std::pair<int64_t, double>> side_entries(const ColumnModel& columns, const SideCoefs& coefs) {
  const int64_t n = static_cast<int64_t>(columns.var_names.size());
  std::vector<std::pair<int64_t, double>> out;
  out.reserve(coefs.entries().size());
  for (const SideCoefs::Entry& e : coefs.entries()) {
    std::optional<int64_t> col = e.by_column ? std::optional<int64_t>(e.column) : column_of_entry(columns, e);
    // Entries without a column, or with a number outside 0 to n - 1, are dropped here, so callers
    // can index by the result.
    if (col && *col >= 0 && *col < n) out.emplace_back(*col, e.coef);
  }
  // Sorting brings equal columns next to each other, which the merge below relies on, as it
  // compares with the last kept entry alone.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  size_t w = 0;
  for (size_t r = 0; r < out.size(); ++r) {
    // Merges in place, with w as the number of entries kept so far. Sorted entries (1, 1), (3, 2),
    // (3, -2) become (1, 1), (3, 0): a coefficient that cancels to zero stays in the list.
    if (w > 0 && out[w - 1].first == out[r].first) out[w - 1].second += out[r].second;
    else out[w++] = out[r];
  }
  out.resize(w);
  return out;
}

bool whole_column(const ColumnModel& columns, int64_t col) {
  const std::optional<std::vector<int64_t>>& integrality = columns.integrality;
  // A model without integrality data, or a column outside it, counts as not whole. The bounds are
  // checked before the element is read.
  return integrality && col >= 0 && static_cast<size_t>(col) < integrality->size() &&
         (*integrality)[static_cast<size_t>(col)] == 1;
}

bool integral_entries(const ColumnModel& columns, const std::vector<std::pair<int64_t, double>>& entries) {
  if (!columns.integrality) return false;
  for (const auto& [col, coef] : entries) {
    if (!whole_column(columns, col)) return false;
    // The finite test is needed because infinity equals its own floor. A coefficient of 2.0 passes
    // and 2.5 does not. An empty list passes as long as integrality data is present.
    if (!std::isfinite(coef) || coef != std::floor(coef)) return false;
  }
  return true;
}

void check_names_known(const ModelInput& input, const ColumnModel& columns, const Value& expr, const Value& env) {
  std::vector<std::string> bound, names;
  // Iterators bound inside the expression are already filtered out here; those of the enclosing
  // loops are resolved through env in the check below. The first unknown name in order of
  // appearance is the one reported.
  collect_free_names(expr, bound, names);
  for (const std::string& n : names)
    if (!is_declared_name(input, columns, Value::str(n), env))
      throw SemanticError("Unknown name '" + n +
                          "' in a linear expression: no decision variable, parameter, set, range or iterator has "
                          "that name");
}

// ---- tuple-indexed column names ----------------------------------------------------

std::optional<int64_t> tuple_indexed_column(const ColumnModel& columns, const std::string& vname) {
  std::optional<int64_t> col;
  // col is assigned inside the guarded call, so if the resolver throws it stays empty and the
  // caller sees no column instead of an exception.
  runs_cleanly([&] { col = resolve_tuple_index_varname(columns, vname); }, /*absorb_all=*/true);
  return col;
}

// ---- sides of linear constraints ---------------------------------------------------

LinearSide accumulate_sum_to_dict(const EvalParts& g, const Value& expr, const Value& env, double sign) {
  DepthGuard guard(" while reading a linear expression");
  LinearSide out;
  SideCoefs& coefs = out.coefs;
  double& constant = out.constant;
  // A type that is not a string leaves kind empty, which matches no case below and ends at the
  // evaluator.
  const Value& type = expr.at("type");
  std::string_view kind = type.is_str() ? std::string_view(type.as_str()) : std::string_view();

  if (kind == node_kind::kSum) {
    accumulate_sum_expr(g, expr, env, coefs, sign, constant);
    return out;
  }
  // A sum added or subtracted is split off; a sum scaled (2 * sum(...)) is
  // the evaluator's, below.
  if (kind == node_kind::kBinop && plus_or_minus(expr.get("op")) &&
      (kind_of(expr.at("left")) == node_kind::kSum || kind_of(expr.at("right")) == node_kind::kSum)) {
    accumulate_binop_with_sum(g, expr, env, coefs, sign, constant);
    return out;
  }
  if (kind == node_kind::kIndexedName) {
    // A variable over integer ranges at bound iterators: its column name
    // comes straight from the column index, as the evaluator would give it
    // (coefficient 1, no constant).
    ensure_evaluator(g.owner);
    {
      // The inner braces end this guard before eval_expr runs, so the two are not nested.
      RecursionGuard inner(" while evaluating an expression");
      if (std::optional<size_t> pos = Evaluator(g).block_position(expr, env)) {
        // The position is stored with the name so that column_of_entry can read the column
        // directly instead of looking the name up again.
        coefs.add_name(column_model(g).var_indices->name_at(*pos), sign * 1.0, static_cast<int64_t>(*pos));
        return out;
      }
    }
    LinearForm f = eval_expr(g, expr, env);
    for_each_coef(f, [&](const std::string& name, double coef) { coefs.add_name(name, sign * coef); });
    if (f.constant.is_number()) constant += sign * f.constant.to_double();
    return out;
  }
  if (kind == node_kind::kName) {
    Value v = expr.get_or("value", Value());
    const name_refs::RefersTo ref = name_refs::refers_to(expr);
    const bool index = ref == name_refs::RefersTo::Index || ref == name_refs::RefersTo::Unknown;
    // An iterator of the enclosing loops: its value, as the lookup would give it.
    if (index && v.is_str() && env.is_map() && !param_lookup_replaced(g)) {
      // The iterator is looked up before any declaration, so a loop variable hides a declared name
      // spelled the same. With i bound to 4 and sign -1, the constant changes by -4.
      if (const Value* bound = env.map().find(v)) {
        if (bound->is_number()) constant += sign * bound->to_double();
        return out;
      }
    }
    // A name that nothing declares is a fault of the model, not a zero.
    check_names_known(model_input(g), column_model(g), expr, env);
    // A declared name without a value is as much an error as a missing entry.
    LookupResult a = lookup_var_or_param(g, v, nullptr, env, false, ref);
    if (a.is_variable) {
      coefs.add_name(a.value.is_str() ? a.value.as_str() : str(v), sign * 1.0);
    } else if (!a.is_symbolic && a.value.is_number()) {
      constant += sign * a.value.to_double();
    }
    return out;
  }
  if (kind == node_kind::kNumber) {
    // A number node without a value counts as 0.0.
    constant += sign * float_of(expr.get_or("value", Value::real(0.0)));
    return out;
  }
  const Value* op = kind == node_kind::kBinop ? expr.get("op") : nullptr;
  if (op && op->is_str() && (op->as_str() == "+" || op->as_str() == "-")) {
    // Both operands are read with sign 1 and the outer sign is applied once while merging. For x -
    // 3 under sign -1, x gets -1 and the constant gets -1 * (0 + -1 * 3) = 3.
    LinearSide l = accumulate_sum_to_dict(g, expr.at("left"), env, 1.0);
    LinearSide r = accumulate_sum_to_dict(g, expr.at("right"), env, 1.0);
    for (const SideCoefs::Entry& e : l.coefs.entries()) coefs.add_entry(e, sign);
    double factor = op->as_str() == "+" ? 1.0 : -1.0;
    for (const SideCoefs::Entry& e : r.coefs.entries()) coefs.add_entry(e, sign * factor);
    constant += sign * (l.constant + factor * r.constant);
    return out;
  }
  if (kind == node_kind::kParens) {
    // The inside is read with sign 1 for the same reason: passing sign down as well as applying it
    // below would cancel a minus.
    LinearSide inner = accumulate_sum_to_dict(g, expr.at("expression"), env, 1.0);
    for (const SideCoefs::Entry& e : inner.coefs.entries()) coefs.add_entry(e, sign);
    constant += sign * inner.constant;
    return out;
  }

  // Anything else goes to the evaluator; an entry the data does not give is
  // an error there as everywhere.
  check_names_known(model_input(g), column_model(g), expr, env);
  // The names are checked before this call, so an undeclared one is reported as such before the
  // evaluator meets it.
  LinearForm f = eval_operand(g, expr, env);
  for_each_coef(f, [&](const std::string& name, double coef) { coefs.add_name(name, sign * coef); });
  if (f.constant.is_number()) constant += sign * f.constant.to_double();
  return out;
}

void accumulate_sum_expr(const EvalParts& g, const Value& expr, const Value& env, SideCoefs& coefs, double sign,
                         double& constant) {
  const Value& iterators = expr.at("iterators");
  const Value* filter = expr.get("index_constraint");
  // Without bindings the walk starts from a fresh map, so it has a map to work with even when env
  // is not one.
  Value outer = env.is_map() && !env.map().empty() ? env : Value::new_map();
  Unrolling loop;
  loop.filter = filter;
  walk_iterators_dynamic(
      g, iterators, outer,
      [&](const Value& env2, const std::vector<Value>&) {
        if (filter && !filter->is_none()) {
          // The filter is tested here for every binding the walk delivers, in addition to being
          // handed over in loop, so a term counts when the filter holds regardless of how the walk
          // uses it.
          if (!filter_holds(g, *filter, env2)) return;
        }
        const Value& body = expr.at("expression");
        // A comparison in the body counts as 1 or 0: over decision variables
        // through its truth column, which only a pass that keeps rows can make.
        LinearForm f = eval_operand(g, body, env2);
        // The check needs the evaluated form: a comparison such as 3 <= 5 yields a plain number
        // and passes, while one that keeps variables is refused unless the pass has a
        // value_reifier.
        if (!pass_hooks(g).value_reifier && kind_of(body) == node_kind::kBinop && is_comparison_op(body.get("op")) &&
            !(f.ground() && f.constant.is_number()))
          throw SemanticError("Semantic Error: the comparison '" + written::text(body) +
                              "' in the body of a sum is not a linear term: it involves decision variables");
        for_each_coef(f, [&](const std::string& name, double coef) {
          if (column_model(g).var_indices->contains(name)) {
            // Bindings that yield the same name add up: a body x over three bindings gives x the
            // coefficient 3.
            coefs.add_name(name, sign * coef);
            return;
          }
          // A tuple-indexed spelling counts under the column's own name.
          std::optional<int64_t> col = tuple_indexed_column(g, name);
          // The column number is checked against var_names before it is used as an index; a name
          // that leads to no column adds nothing.
          if (col && *col >= 0 && static_cast<size_t>(*col) < column_model(g).var_names.size())
            coefs.add_name(column_model(g).var_names[*col], sign * coef);
        });
        // The constant of the body is added once per accepted binding: x[i] + 2 over four values
        // of i adds 8, or -8 under sign -1.
        if (f.constant.is_number()) constant += sign * f.constant.to_double();
      },
      loop);
}

void accumulate_binop_with_sum(const EvalParts& g, const Value& expr, const Value& env, SideCoefs& coefs, double sign,
                               double& constant) {
  // Results are collected in temporaries and written to coefs and constant after evaluation and
  // the operator check, so an exception leaves the caller's totals as they were.
  Value op = expr.get_or("op", Value());
  Value left = expr.get_or("left", Value());
  Value right = expr.get_or("right", Value());
  bool left_sum = kind_of(left) == node_kind::kSum, right_sum = kind_of(right) == node_kind::kSum;
  bool plus = op.is_str() && op.as_str() == "+", minus = op.is_str() && op.as_str() == "-";

  auto merge = [&](const SideCoefs& temp, double factor) {
    // The outer sign enters here and in the two helpers below, and not in sum_part, so each term
    // is signed exactly once.
    for (const SideCoefs::Entry& e : temp.entries()) coefs.add_entry(e, sign * factor);
  };
  auto add_const = [&](const Value& v, double factor) {
    if (v.is_number()) constant += sign * factor * v.to_double();
  };
  // The operand beside a sum counts under column numbers.
  auto add_by_column = [&](const LinearForm& f, double factor) {
    for_each_coef(f, [&](const std::string& name, double coef) {
      if (std::optional<int64_t> col = column_of_term(g, name)) coefs.add_column(*col, sign * factor * coef);
    });
  };
  auto sum_part = [&](const Value& node, SideCoefs& temp, double& box) {
    // Each sum is unrolled with sign 1 into its own map and constant, ready to be scaled by merge
    // and add_const.
    accumulate_sum_expr(g, node, env, temp, 1.0, box);
  };

  if (left_sum && right_sum) {
    SideCoefs tl, tr;
    double cl = 0.0, cr = 0.0;
    sum_part(left, tl, cl);
    sum_part(right, tr, cr);
    if (!plus && !minus) throw unsupported_operator_error("binop-with-sum", str_clipped(op));
    double f = plus ? 1.0 : -1.0;
    merge(tl, 1.0);
    add_const(Value::real(cl), 1.0);
    merge(tr, f);
    add_const(Value::real(cr), f);
  } else if (left_sum) {
    SideCoefs tl;
    double cl = 0.0;
    sum_part(left, tl, cl);
    LinearForm rf = eval_expr(g, right, env);
    if (!plus && !minus) throw unsupported_operator_error("binop-with-sum", str_clipped(op));
    // The factor belongs to the right operand; the left one is merged with 1 whatever the
    // operator.
    double f = plus ? 1.0 : -1.0;
    merge(tl, 1.0);
    add_const(Value::real(cl), 1.0);
    add_by_column(rf, f);
    add_const(rf.constant, f);
  } else if (right_sum) {
    SideCoefs tr;
    double cr = 0.0;
    sum_part(right, tr, cr);
    LinearForm lf = eval_expr(g, left, env);
    if (!plus && !minus) throw unsupported_operator_error("binop-with-sum", str_clipped(op));
    double f = plus ? 1.0 : -1.0;
    add_by_column(lf, 1.0);
    add_const(lf.constant, 1.0);
    // For 5 - sum(2 * x) under sign -1, the constant becomes -5 and x gets -1 * -1 * 2 = 2, which
    // is -(5 - 2x).
    merge(tr, f);
    add_const(Value::real(cr), f);
  } else {
    // With no sum directly on either side the evaluator takes the whole expression, operator
    // included, so the factor is 1 for all of it.
    LinearForm bf = eval_expr(g, expr, env);
    add_by_column(bf, 1.0);
    add_const(bf.constant, 1.0);
  }
}

}  // namespace tarvo::scipy
