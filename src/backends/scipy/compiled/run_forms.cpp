// Running a compiled expression for one combination: as the evaluator
// reads it (a form), as a side is read, and a filter's truth; each step the
// tree walk's own, in its order and with its floating-point operations.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "backends/scipy/column_names.hpp"
#include "backends/scipy/column_index.hpp"
#include "backends/scipy/compiled/program.hpp"
#include "backends/scipy/compiled/terms.hpp"
#include "backends/scipy/lookups.hpp"
#include "backends/scipy/state/columns.hpp"
#include "common/pyrepr.hpp"
#include "backends/scipy/eval_parts.hpp"

namespace tarvo::scipy {

namespace {

// The indices of a block or parameter node at this combination: fixed ones
// and loop values; false where a loop value is not an integer.
bool indices_at(const CompiledNode& n, const SlotValues& s, int64_t* idx) {
  for (size_t d = 0; d < n.dim_slots.size(); ++d) {
    const int k = n.dim_slots[d];
    if (k < 0) {
      idx[d] = n.fixed[d];
    } else {
      if (!s.is_int[static_cast<size_t>(k)]) return false;
      idx[d] = s.integer[static_cast<size_t>(k)];
    }
  }
  return true;
}

// The same over sets too: a loop value that is a text (a loop over a set of
// texts) is set in `text[d]` (null for an integer); false where a loop value
// is neither.
bool keys_at(const CompiledNode& n, const SlotValues& s, int64_t* idx, const Value** text) {
  for (size_t d = 0; d < n.dim_slots.size(); ++d) {
    const int k = n.dim_slots[d];
    text[d] = nullptr;
    if (k < 0) {
      idx[d] = n.fixed[d];
    } else if (s.is_int[static_cast<size_t>(k)]) {
      idx[d] = s.integer[static_cast<size_t>(k)];
    } else {
      const Value* v = s.raw[static_cast<size_t>(k)];
      if (!v || !v->is_str()) return false;
      text[d] = v;
    }
  }
  return true;
}

// Column of a block variable at this combination's indices, when inside the block.
bool block_column_of(const ColumnModel& columns, const CompiledNode& n, const SlotValues& s, int64_t& column) {
  const size_t dims = n.dim_slots.size();
  std::optional<size_t> pos;
  if (!n.block->keyed()) {
    int64_t idx[8];
    if (!indices_at(n, s, idx)) return false;
    pos = ColumnIndex::position_in(*n.block, idx, dims);
  } else {
    // Over sets too: a loop's element is found in its dimension's set.
    int64_t idx[8];
    const Value* text[8];
    if (!keys_at(n, s, idx, text)) return false;
    ColumnIndex::Key keys[8];
    for (size_t d = 0; d < dims; ++d) {
      keys[d].integer = idx[d];
      if (text[d]) keys[d].text = &text[d]->as_str();
    }
    pos = ColumnIndex::position_of(*n.block, keys, dims);
  }
  if (!pos || *pos >= columns.var_indices->size()) return false;
  column = columns.var_indices->column_at(*pos);
  return true;
}

// The number in a parameter's data at this combination's indices, when the
// data holds one there as the lookup would find it.
bool param_value_of(const ColumnModel& columns, MemoTables& memo, const CompiledNode& n, const SlotValues& s,
                    double& out) {
  int64_t idx[8];
  const size_t dims = n.dim_slots.size();
  // A text index (a loop over a set of texts) finds its entry as the key it is.
  const Value* text[8];
  if (!keys_at(n, s, idx, text)) return false;
  const bool any_text = std::any_of(text, text + dims, [](const Value* t) { return t != nullptr; });
  // A column made since the compile may answer to the name.
  if (begins_column_name(columns, memo, n.name)) return false;
  const Value* v = &n.data;
  if (any_text) {
    if (n.tuple_keys) return false;
    for (size_t d = 0; d < dims; ++d) {
      if (!v->is_map()) return false;
      v = text[d] ? v->map().find(*text[d]) : v->map().find(Value::integer(idx[d]));
      if (!v) return false;
    }
  } else if (n.tuple_keys) {
    std::vector<Value> key;
    key.reserve(dims);
    for (size_t d = 0; d < dims; ++d) key.push_back(Value::integer(idx[d]));
    v = v->map().find(Value::tuple(std::move(key)));
    if (!v) return false;
  } else {
    for (size_t d = 0; d < dims; ++d) {
      if (v->is_map()) {
        v = v->map().find(Value::integer(idx[d]));
        if (!v) return false;
      } else if (v->is_list()) {
        const auto& items = v->items();
        const int64_t at = idx[d] - n.starts[d];
        if (at < 0 || static_cast<uint64_t>(at) >= items.size()) return false;
        v = &items[static_cast<size_t>(at)];
      } else {
        return false;
      }
    }
  }
  if (!v->is_int() && !v->is_float()) return false;
  out = v->to_double();
  return true;
}

// Column of a variable over tuples at this combination's tuple, under the
// name the evaluator finds first.
bool tuple_column_of(const ColumnModel& columns, const CompiledNode& n, const SlotValues& s, int64_t& column) {
  const Value* v = s.raw[static_cast<size_t>(n.slot)];
  if (!v || !v->is_tuple()) return false;
  const auto& items = v->items();
  if (items.size() == 2 && items[0].is_map()) return false;
  std::string name;
  const int64_t* col = find_indexed_column(*columns.var_indices, n.name, *v, name);
  if (!col) return false;
  column = *col;
  return true;
}

}  // namespace

// As the evaluator: coefficients in the order its maps keep, the constant as a double.
bool CompiledTerms::run_form(const EvalParts& g, int i, SlotValues& s, TermList& out, double& constant) const {
  const CompiledNode& n = nodes_[static_cast<size_t>(i)];
  switch (n.kind) {
    case CompiledNode::Number: constant = n.value; return true;
    case CompiledNode::Slot:
      if (!s.is_number[static_cast<size_t>(n.slot)]) return false;
      constant = s.number[static_cast<size_t>(n.slot)];
      return true;
    case CompiledNode::Column:
      out.append(name_key(n.column), 1.0);
      constant = 0.0;
      return true;
    case CompiledNode::BlockColumn: {
      int64_t col;
      if (!block_column_of(g, n, s, col)) return false;
      out.append(name_key(col), 1.0);
      constant = 0.0;
      return true;
    }
    case CompiledNode::Param: return param_value_of(column_model(g), memo_tables(g), n, s, constant);
    case CompiledNode::Field: {
      const Value* v = s.raw[static_cast<size_t>(n.slot)];
      if (!v || !v->is_tuple()) return false;
      const auto& items = v->items();
      const size_t at = static_cast<size_t>(n.fixed[0]);
      if (at >= items.size() || !items[at].is_number()) return false;
      constant = items[at].to_double();
      return true;
    }
    case CompiledNode::TupleColumn: {
      int64_t col;
      if (!tuple_column_of(g, n, s, col)) return false;
      out.append(name_key(col), 1.0);
      constant = 0.0;
      return true;
    }
    case CompiledNode::Paren: return run_form(g, n.a, s, out, constant);
    case CompiledNode::Neg: {
      TermList& inner = scratch(static_cast<size_t>(n.a));
      double c = 0.0;
      if (!run_form(g, n.a, s, inner, c)) return false;
      for (const auto& [key, coef] : inner.entries) out.append(key, -coef);
      constant = -c;
      return true;
    }
    case CompiledNode::Add:
    case CompiledNode::Sub: {
      const bool subtract = n.kind == CompiledNode::Sub;
      double x = 0.0, y = 0.0;
      if (!run_form(g, n.a, s, out, x)) return false;
      TermList& r = scratch(static_cast<size_t>(n.b));
      if (!run_form(g, n.b, s, r, y)) return false;
      for (const auto& [key, coef] : r.entries) out.add(key, subtract ? -coef : coef, false);
      constant = subtract ? x - y : x + y;
      return true;
    }
    case CompiledNode::Mul: {
      TermList& l = scratch(static_cast<size_t>(n.a));
      TermList& r = scratch(static_cast<size_t>(n.b));
      double a = 0.0, b = 0.0;
      if (!run_form(g, n.a, s, l, a) || !run_form(g, n.b, s, r, b)) return false;
      const bool lc = !l.entries.empty(), rc = !r.entries.empty();
      if (lc && rc) return false;  // a product of variables: the evaluator's message
      if (lc || rc) {
        const TermList& var = lc ? l : r;
        const double k = lc ? b : a;
        for (const auto& [key, coef] : var.entries) out.append(key, coef * k);
        constant = lc ? a * k : k * b;
        return true;
      }
      constant = a * b;
      return true;
    }
    case CompiledNode::Div: {
      TermList& l = scratch(static_cast<size_t>(n.a));
      TermList& r = scratch(static_cast<size_t>(n.b));
      double a = 0.0, b = 0.0;
      if (!run_form(g, n.a, s, l, a) || !run_form(g, n.b, s, r, b)) return false;
      // By a variable, or by zero: the evaluator's message.
      if (!r.entries.empty() || std::fabs(b) < 1e-12) return false;
      const double inv = 1.0 / b;
      for (const auto& [key, coef] : l.entries) out.append(key, coef * inv);
      constant = a * inv;
      return true;
    }
    default: return false;
  }
}

// The evaluator's form of node `i` merged into a side by name, with its constant.
bool CompiledTerms::merge_form(const EvalParts& g, int i, SlotValues& s, double sign, TermList& out,
                               double& constant) const {
  TermList& f = scratch(static_cast<size_t>(i));
  double c = 0.0;
  if (!run_form(g, i, s, f, c)) return false;
  for (const auto& [key, coef] : f.entries) out.add(key, sign * coef, true);
  constant += sign * c;
  return true;
}

// A filter's truth at this combination, as the evaluator decides it (both
// operands of && and || evaluated); false when the combination must take
// the tree walk.
bool CompiledTerms::truth_of(const EvalParts& g, int i, SlotValues& s, bool& out) const {
  const CompiledNode& n = nodes_[static_cast<size_t>(i)];
  switch (n.kind) {
    case CompiledNode::Cmp: {
      TermList& l = scratch(static_cast<size_t>(n.a));
      TermList& r = scratch(static_cast<size_t>(n.b));
      double x = 0.0, y = 0.0;
      if (!run_form(g, n.a, s, l, x) || !run_form(g, n.b, s, r, y)) return false;
      if (!l.entries.empty() || !r.entries.empty()) return false;
      // From 2^53 on the evaluator compares the integers themselves.
      constexpr double kExact = 9007199254740992.0;
      if (std::fabs(x) >= kExact || std::fabs(y) >= kExact) return false;
      switch (n.op) {
        case '=': out = x == y; break;
        case '!': out = x != y; break;
        case '<': out = x < y; break;
        case 'l': out = x <= y; break;
        case '>': out = x > y; break;
        case 'g': out = x >= y; break;
        default: return false;
      }
      return true;
    }
    case CompiledNode::And:
    case CompiledNode::Or: {
      bool a = false, b = false;
      if (!truth_of(g, n.a, s, a) || !truth_of(g, n.b, s, b)) return false;
      out = n.kind == CompiledNode::And ? a && b : a || b;
      return true;
    }
    case CompiledNode::Not: {
      bool a = false;
      if (!truth_of(g, n.a, s, a)) return false;
      out = !a;
      return true;
    }
    default: return false;
  }
}

// Whether the conjuncts of a sum's filter that `level` completes hold (every

// As the side reader: every part read into a fresh side, then merged into
// the caller's with its sign.
bool CompiledTerms::run_side(const EvalParts& g, int i, SlotValues& s, double sign, TermList& out,
                             double& constant) const {
  const CompiledNode& n = nodes_[static_cast<size_t>(i)];
  switch (n.kind) {
    case CompiledNode::Number: constant += sign * n.value; return true;
    case CompiledNode::Slot:
      if (!s.is_number[static_cast<size_t>(n.slot)]) return false;
      constant += sign * s.number[static_cast<size_t>(n.slot)];
      return true;
    case CompiledNode::Column: out.add(name_key(n.column), sign * 1.0, true); return true;
    case CompiledNode::BlockColumn: {
      int64_t col;
      if (!block_column_of(g, n, s, col)) return false;
      out.add(name_key(col), sign * 1.0, true);
      return true;
    }
    case CompiledNode::TupleColumn: {
      int64_t col;
      if (!tuple_column_of(g, n, s, col)) return false;
      out.add(name_key(col), sign * 1.0, true);
      constant += sign * 0.0;
      return true;
    }
    case CompiledNode::Param: {
      double v = 0.0;
      if (!param_value_of(column_model(g), memo_tables(g), n, s, v)) return false;
      constant += sign * v;
      return true;
    }
    case CompiledNode::Add:
    case CompiledNode::Sub: {
      TermList& l = scratch(static_cast<size_t>(n.a));
      TermList& r = scratch(static_cast<size_t>(n.b));
      double lc = 0.0, rc = 0.0;
      if (!run_side(g, n.a, s, 1.0, l, lc) || !run_side(g, n.b, s, 1.0, r, rc)) return false;
      for (const auto& [key, coef] : l.entries) out.add(key, sign * coef, true);
      const double factor = n.kind == CompiledNode::Add ? 1.0 : -1.0;
      const double f = sign * factor;
      for (const auto& [key, coef] : r.entries) out.add(key, f * coef, true);
      constant += sign * (lc + factor * rc);
      return true;
    }
    case CompiledNode::Paren: {
      TermList& inner = scratch(static_cast<size_t>(n.a));
      double c = 0.0;
      if (!run_side(g, n.a, s, 1.0, inner, c)) return false;
      for (const auto& [key, coef] : inner.entries) out.add(key, sign * coef, true);
      constant += sign * c;
      return true;
    }
    case CompiledNode::Form: return merge_form(g, n.a, s, sign, out, constant);
    case CompiledNode::Sum: return run_sum(g, n, 0, s, sign, out, constant);
    case CompiledNode::SumAdd:
    case CompiledNode::SumSub: {
      // A sum beside another operand: each sum read into a side of its own
      // and merged by name; the other operand, the evaluator's, counts
      // under column numbers.
      const double f = n.kind == CompiledNode::SumAdd ? 1.0 : -1.0;
      const CompiledNode& left = nodes_[static_cast<size_t>(n.a)];
      const CompiledNode& right = nodes_[static_cast<size_t>(n.b)];
      const bool left_sum = left.kind == CompiledNode::Sum, right_sum = right.kind == CompiledNode::Sum;
      TermList& l = scratch(static_cast<size_t>(n.a));
      TermList& r = scratch(static_cast<size_t>(n.b));
      double lc = 0.0, rc = 0.0;
      auto merge = [&](const TermList& t, double factor) {
        for (const auto& [key, coef] : t.entries) out.add(key, sign * factor * coef, true);
      };
      auto by_number = [&](const TermList& t, double factor) {
        for (const auto& [key, coef] : t.entries) out.add(number_key(key_column(key)), sign * factor * coef, true);
      };
      if (left_sum && right_sum) {
        if (!run_sum(g, left, 0, s, 1.0, l, lc) || !run_sum(g, right, 0, s, 1.0, r, rc)) return false;
        merge(l, 1.0);
        constant += sign * 1.0 * lc;
        merge(r, f);
        constant += sign * f * rc;
      } else if (left_sum) {
        if (!run_sum(g, left, 0, s, 1.0, l, lc) || !run_form(g, n.b, s, r, rc)) return false;
        merge(l, 1.0);
        constant += sign * 1.0 * lc;
        by_number(r, f);
        constant += sign * f * rc;
      } else {
        if (!run_sum(g, right, 0, s, 1.0, r, rc) || !run_form(g, n.a, s, l, lc)) return false;
        by_number(l, 1.0);
        constant += sign * 1.0 * lc;
        merge(r, f);
        constant += sign * f * rc;
      }
      return true;
    }
    default: return false;
  }
}

void CompiledTerms::start(SlotValues& slots, TermList& terms, double& constant) const {
  sum_terms_ = 0;
  sum_visits_ = 0;
  slots.make_room(slots_);
  terms.clear();
  constant = 0.0;
}

bool CompiledTerms::form(const EvalParts& g, SlotValues& slots, TermList& terms, double& constant) const {
  start(slots, terms, constant);
  return run_form(g, root_, slots, terms, constant);
}

bool CompiledTerms::holds(const EvalParts& g, SlotValues& slots, bool& keep) const {
  sum_terms_ = 0;
  sum_visits_ = 0;
  slots.make_room(slots_);
  return truth_of(g, root_, slots, keep);
}

bool CompiledTerms::side(const EvalParts& g, SlotValues& slots, TermList& terms, double& constant) const {
  start(slots, terms, constant);
  return run_side(g, root_, slots, 1.0, terms, constant);
}

}  // namespace tarvo::scipy
