// Bound tightening: simple constraints that compare one column with a
// constant (x >= k, x <= k, x == k), at the top level or inside foralls over
// integer ranges stated in the model, narrow that column's bounds.
#include <cmath>
#include <memory>
#include <optional>
#include <unordered_set>

#include "common/builtins.hpp"
#include "common/interrupts.hpp"
#include "common/pyrepr.hpp"
#include "backends/scipy/linear_form.hpp"
#include "backends/scipy/absorbed_errors.hpp"
#include "common/value.hpp"
#include "backends/scipy/column_bounds.hpp"
#include "backends/scipy/column_index.hpp"
#include "backends/scipy/state/column_lookup.hpp"
#include "backends/scipy/state/columns.hpp"
#include "backends/scipy/state/model_reads.hpp"
#include "backends/scipy/column_names.hpp"
#include "backends/scipy/evaluation.hpp"
#include "backends/scipy/index_evaluation.hpp"
#include "backends/scipy/iterators.hpp"
#include "backends/scipy/lookups.hpp"
#include "backends/scipy/variables.hpp"
#include "backends/scipy/constraints/constraint_pass.hpp"
#include "backends/scipy/state/model_input.hpp"
#include "model/name_refs.hpp"
#include "model/node_kinds.hpp"
#include "backends/scipy/form_parts.hpp"
#include "model/written_rows.hpp"
#include "backends/scipy/eval_parts.hpp"

namespace tarvo::scipy {

namespace {

// Python's int() of a range bound; empty where it fails (or would not fit).
std::optional<int64_t> int_of(const Value& v) {
  int64_t out = 0;
  if (int_reading(v, out, /*objects=*/true) != IntReading::Ok) return std::nullopt;
  return out;
}

// A range bound: the field itself, or its `value` when it is a node with one.
const Value& bound_field(const Value& field) {
  if (field.is_map())
    if (const Value* v = field.get("value")) return *v;
  return field;
}

struct IntRange {
  int64_t start = 0, end = 0;
};

// Python's `a > b` (or `a < b`) for a new float bound against an old bound.
bool beats(double val, const Value& old, bool greater) {
  if (!old.is_number())
    throw TypeError(std::string("'") + (greater ? ">" : "<") + "' not supported between instances of 'float' and '" +
                    old.type_name() + "'");
  double o = old.to_double();
  return greater ? val > o : val < o;
}

class Tightener {
 public:
  Tightener(const FormParts& g, ColumnBounds& bnds, const ColumnIndex& columns)
      : g_(g), bnds_(bnds), columns_(columns) {}

  void run(const Value& constraints) {
    const std::vector<Value>& items = constraints.items();
    const std::shared_ptr<const RowBlock>& block = model_input(g_).rows;
    size_t place = 0;  // each row written out counts as one
    const Value* declarations = model_input(g_).ast.get("declarations");
    const size_t bounds = declarations ? declared_bound_count(*declarations, constraints) : 0;
    for (const Value& item : items) {
      poll_signals();
      std::optional<std::pair<uint32_t, uint32_t>> run = block ? written_rows::run_of(item) : std::nullopt;
      if (!run) {
        PlaceScope scope(constraint_place(place++, bounds, item));
        tighten_constraint(item, Value());
        continue;
      }
      // Only a row with a variable alone on its left bounds it.
      for (uint32_t r = run->first; r < run->first + run->second; ++r, ++place) {
        const RowBlock::Row& row = block->rows[r];
        if (row.left_terms != 1 || block->terms[row.first_term].kind != RowBlock::TermKind::Cell) continue;
        Value node = written_rows::row_node(*block, r);
        PlaceScope scope(constraint_place(place, bounds, node));
        tighten_constraint(node, Value());
      }
    }
  }

 private:
  // x >= k raises the lower bound, x <= k lowers the upper bound, x == k does
  // both: the bounds are intersected, so a value outside the declared domain
  // leaves an empty interval and the problem infeasible.
  void update_bounds(const int64_t* idx, const Value& op, std::optional<double> val) {
    // An infinite side states no bound, and one too large for a solver is
    // refused with its row: neither narrows a column.
    if (!idx || !val || !std::isfinite(*val) || std::fabs(*val) >= kSolverInfinity) return;
    if (!op.is_str()) return;
    const std::string& o = op.as_str();
    bool lower = o == ">=" || o == "==", upper = o == "<=" || o == "==";
    if (!lower && !upper) return;
    size_t k = position(*idx);
    const Bound b = bnds_[k];
    // An integer column takes only whole values: `x <= 2.75` bounds it at 2
    // (a bound of 2.75 let a relaxation's 2.75 pass for a whole number).
    const std::optional<std::vector<int64_t>>& integer = g_.cols.integrality;
    const bool whole = integer && k < integer->size() && (*integer)[k] != 0;
    // (a float stays a float: 2.75 bounds at 2.0, as 2.0 bounds at 2.0)
    if (lower) {
      const double lo = whole ? std::ceil(*val) : *val;
      if (b.lo.is_none() || beats(lo, b.lo, true)) bnds_.set_lo(k, Value::real(lo));
    }
    if (upper) {
      const double hi = whole ? std::floor(*val) : *val;
      if (b.hi.is_none() || beats(hi, b.hi, false)) bnds_.set_hi(k, Value::real(hi));
    }
  }

  size_t position(int64_t idx) const {
    int64_t n = static_cast<int64_t>(bnds_.size());
    int64_t k = idx < 0 ? idx + n : idx;
    if (k < 0 || k >= n) throw IndexError("list index out of range");
    return static_cast<size_t>(k);
  }

  void tighten_constraint(const Value& constr, const Value& env_in) {
    DepthGuard guard(" while tightening bounds");
    Value env = env_in.is_none() ? Value::new_map() : env_in;
    if (!constr.is_map()) not_a_node("A constraint", constr);
    const Value& type = constr.at("type");
    if (!type.is_str()) return;
    if (type.as_str() == node_kind::kConstraint) tighten_simple_constraint(constr, env);
    else if (type.as_str() == node_kind::kForallConstraint) tighten_forall_constraint(constr, env);
  }

  // Whether an expression holds a comparison or a boolean operator: such a
  // side is a truth value over the columns, never a constant bound (a sum of
  // comparisons evaluates to the count of its ground terms alone).
  // Each container is read once: a subtree shared by several parents costs
  // one visit, and one that contains itself ends the walk there.
  static bool holds_logic(const Value& v) {
    std::unordered_set<const void*> seen;
    return holds_logic(v, seen);
  }
  static bool holds_logic(const Value& v, std::unordered_set<const void*>& seen) {
    if (!v.is_sequence() && !v.is_map()) return false;
    tarvo::NestingGuard guard("looking for comparisons in a bound");
    if (!seen.insert(v.identity()).second) return false;
    if (v.is_sequence()) {
      for (const Value& item : v.items())
        if (holds_logic(item, seen)) return true;
      return false;
    }
    std::string_view kind = v.node_type();
    if (kind == node_kind::kAnd || kind == node_kind::kOr || kind == node_kind::kNot || kind == node_kind::kImplies ||
        kind == node_kind::kConstraint || kind == node_kind::kImplicationConstraint)
      return true;
    if (kind == node_kind::kBinop) {
      const Value* op = v.get("op");
      if (op && op->is_str()) {
        const std::string& o = op->as_str();
        if (o == "==" || o == "!=" || o == "<" || o == ">" || o == "<=" || o == ">=") return true;
      }
    }
    bool found = false;
    v.map().for_each([&](const Value&, const Value& child) { found = found || holds_logic(child, seen); });
    return found;
  }

  void tighten_simple_constraint(const Value& constr, const Value& env) {
    const Value& left = constr.at("left");
    const Value& right = constr.at("right");
    if (holds_logic(right)) return;
    std::optional<double> rhs_val;
    runs_cleanly([&] {
      LinearForm f = eval_expr(g_, right, env);
      if (f.ground() && f.constant.is_number()) rhs_val = f.constant.to_double();
    });
    const Value& ltype = left.at("type");
    if (!ltype.is_str()) return;
    if (ltype.as_str() == node_kind::kName) {
      const Value& name = left.at("value");
      const int64_t* idx = name.is_str() ? columns_.find(name.as_str()) : nullptr;
      update_bounds(idx, constr.at("op"), rhs_val);
    } else if (ltype.as_str() == node_kind::kIndexedName) {
      IndexEvaluator eval_index = [this](const Value& dim, const Value& e) { return eval_index_expr(g_, dim, e); };
      bool done = runs_cleanly([&] {
        std::string column = multi_indexed_var_name(g_, left, env, &eval_index);
        update_bounds(columns_.find(column), constr.at("op"), rhs_val);
      });
      if (done) return;
      std::vector<Value> remapped;
      const Value* dims = left.get("dimensions");
      if (dims && dims->is_sequence()) {
        for (const Value& dim : dims->items()) {
          const Value& dtype = dim.at("type");
          Value v;
          if (dtype.is_str() && dtype.as_str() == node_kind::kNameReferenceIndex) {
            const Value* bound = env.map().find(dim.at("name"));
            v = bound ? *bound : Value();
          } else if (dtype.is_str() && dtype.as_str() == node_kind::kNumberLiteralIndex) {
            v = dim.at("value");
          } else {
            v = eval_index_expr(g_, dim, env);
          }
          if (v.is_float() && std::isfinite(v.as_float()) && v.as_float() == std::floor(v.as_float()) &&
              std::fabs(v.as_float()) < 9.2e18)
            v = Value::integer(static_cast<int64_t>(v.as_float()));
          remapped.push_back(std::move(v));
        }
      }
      LookupResult r = lookup_var_or_param(g_, left.at("name"), &remapped, env, false, name_refs::refers_to(left));
      if (r.is_variable && r.value.is_str()) update_bounds(columns_.find(r.value.as_str()), constr.at("op"), rhs_val);
    }
  }

  // Start and end of an iterator's range, when the model states them as
  // integers (directly or through an inline named range).
  std::optional<IntRange> resolve_range(const Value& iterator) {
    const Value* range = iterator.is_map() ? iterator.get("range") : nullptr;
    if (!range || range->is_none() || !range->is_map()) return std::nullopt;
    const Value* start = range->get("start");
    const Value* end = range->get("end");
    if (!(start && end)) {
      const Value* name = range->get("name");
      if (!name) return std::nullopt;
      const Value* decls = model_ast(g_).get("declarations");
      const Value* decl = nullptr;
      if (decls && decls->is_sequence())
        for (const Value& d : decls->items()) {
          if (!d.is_map()) continue;
          const Value* t = d.get("type");
          const Value* n = d.get("name");
          if (t && t->is_str() && t->as_str() == node_kind::kRangeInline && py_equal(n ? *n : Value(), *name)) {
            decl = &d;
            break;
          }
        }
      if (!decl) return std::nullopt;
      start = decl->get("start");
      end = decl->get("end");
      if (!start || !end) return std::nullopt;
    }
    std::optional<int64_t> s = int_of(bound_field(*start)), e = int_of(bound_field(*end));
    if (!s || !e) return std::nullopt;
    return IntRange{*s, *e};
  }

  void tighten_forall_constraint(const Value& constr, const Value& env) {
    const Value* iterators = constr.get("iterators");
    if (!iterators || !iterators->truthy()) return;
    if (!iterators->is_sequence()) return;
    std::vector<IntRange> ranges;
    for (const Value& it : iterators->items()) {
      std::optional<IntRange> r = resolve_range(it);
      if (!r) return;
      ranges.push_back(*r);
    }
    const Value* filter = constr.get("index_constraint");
    std::vector<Value> inner;
    if (const Value* one = constr.get("constraint")) inner.push_back(*one);
    else if (const Value* many = constr.get("constraints"); many && many->is_sequence()) inner = many->items();

    for (size_t k = 0; k < ranges.size(); ++k)
      if (ranges[k].end < ranges[k].start) return;
    // The walk the constraint pass takes: an equality filter picks the last
    // iterator's values, and the rows are counted after it (what cannot be
    // held is refused before it is walked).
    Unrolling loop = forall_unrolling(constr);
    loop.filter = filter;
    Value outer = Value::new_map();
    if (env.is_map()) env.map().for_each([&](const Value& k, const Value& v) { outer.map().set(k, v); });
    walk_iterators_dynamic(
        g_, *iterators, outer,
        [&](const Value& combo, const std::vector<Value>&) {
          Value env2 = copy_map(combo);
          // A filter it cannot decide tightens nothing: the constraint pass says why.
          bool keep = true;
          if (filter && !filter->is_none()) {
            keep = false;
            runs_cleanly([&] { keep = filter_holds(g_, *filter, env2); });
          }
          if (keep)
            for (const Value& node : inner) tighten_constraint(node, env2);
        },
        loop);
  }

  FormParts g_;
  // Narrowed in place.
  ColumnBounds& bnds_;
  const ColumnIndex& columns_;
};

}  // namespace

void tighten_bounds(const FormParts& g, ColumnBounds& bnds, const ColumnIndex& columns, const Value& constraints) {
  if (!constraints.is_list())
    throw TypeError("Argument 'constraints' has incorrect type (expected list, got " + constraints.type_name() + ")");
  Tightener(g, bnds, columns).run(constraints);
}

void tighten_bounds_from_constraints(const FormParts& g, ColumnBounds& bnds, const std::vector<std::string>&) {
  const Value* constraints = model_ast(g).get("constraints");
  tighten_bounds(g, bnds, column_table(g), constraints ? *constraints : Value::list());
}

}  // namespace tarvo::scipy
