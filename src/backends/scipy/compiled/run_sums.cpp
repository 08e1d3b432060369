// Running the sums of a compiled side: the loops of a sum over ranges, its
// filter tested per combination or as soon as a level has its value (an
// equality picking the one value), and the elements a sum over a set of
// tuples takes from the set's index under a field.
#include <cmath>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include "backends/scipy/column_names.hpp"
#include "backends/scipy/compiled/program.hpp"
#include "backends/scipy/compiled/terms.hpp"
#include "backends/scipy/error_kinds.hpp"
#include "backends/scipy/constraints/linear_sums.hpp"
#include "backends/scipy/linear_form.hpp"
#include "backends/scipy/linear_side.hpp"
#include "backends/scipy/operand_evaluation.hpp"
#include "backends/scipy/state/columns.hpp"
#include "backends/scipy/column_index.hpp"
#include "model/build_place.hpp"
#include "common/interrupts.hpp"
#include "common/pyrepr.hpp"
#include "backends/scipy/eval_parts.hpp"

namespace tarvo::scipy {

namespace {

// Sums longer than this (per row) are left to the tree walk, which weighs
// them against the memory left.
constexpr size_t kMaxSumTerms = size_t{1} << 22;
// Combinations a filter may look at per row before the tree walk takes it.
constexpr size_t kMaxSumVisits = size_t{1} << 26;

}  // namespace

// conjunct when `level` is the innermost and the filter is not settled).
bool CompiledTerms::filter_holds_at(const EvalParts& g, const CompiledNode& n, int level, SlotValues& s,
                                    bool& keep) const {
  keep = true;
  const bool all = !n.settled;
  for (size_t c = 0; c < n.conjuncts.size(); ++c) {
    if (!all && n.conjunct_level[c] != level) continue;
    bool holds = false;
    if (!truth_of(g, n.conjuncts[c], s, holds)) return false;
    keep = keep && holds;
    // A settled filter reads only numbers: nothing later can fail.
    if (!keep && !all) return true;
  }
  return true;
}

// The one value of a sum level an equality of its filter leaves, if any
// (`found` false: none); false when the equality cannot be solved exactly
// here, and every value is tested.
bool CompiledTerms::pick(const EvalParts& g, const CompiledNode& n, size_t level, int64_t lo, int64_t hi, SlotValues& s,
                         bool& found, int64_t& value) const {
  const CompiledNode::Pick& p = n.picks[level];
  const CompiledNode& eq = nodes_[static_cast<size_t>(n.conjuncts[static_cast<size_t>(p.conjunct)])];
  if (!(std::fabs(static_cast<double>(lo)) < kPickExact) || !(std::fabs(static_cast<double>(hi)) < kPickExact))
    return false;
  s.set_int(static_cast<size_t>(n.iters[level].slot), lo);
  for (int k : n.pick_slots[level]) {
    const double v = s.number[static_cast<size_t>(k)];
    if (!s.is_number[static_cast<size_t>(k)] || !(std::fabs(v) < kPickExact) || v != std::floor(v)) return false;
  }
  TermList& l = scratch(static_cast<size_t>(eq.a));
  TermList& r = scratch(static_cast<size_t>(eq.b));
  double x = 0.0, y = 0.0;
  if (!run_form(g, eq.a, s, l, x) || !run_form(g, eq.b, s, r, y)) return false;
  // Integers all through: left - right is exact, and grows by `coef` per step.
  const int64_t d = static_cast<int64_t>(x) - static_cast<int64_t>(y);
  found = d % p.coef == 0;
  if (!found) return true;
  value = lo - d / p.coef;
  found = value >= lo && value <= hi;
  return true;
}

// The elements a combination keeps, from the set's index, and their terms
// added by name as the sum reader adds them.
bool CompiledTerms::run_tuple_sum(const EvalParts& g, TupleSum& t, SlotValues& s, double sign, TermList& out,
                                  double& constant) const {
  // The key the equality compares: a loop value as it is, any other side
  // as the number the evaluator gives.
  const CompiledNode& other = nodes_[static_cast<size_t>(t.other)];
  int64_t key = 0;
  double d = 0.0;
  bool integer = false;
  if (other.kind == CompiledNode::Slot) {
    const size_t k = static_cast<size_t>(other.slot);
    if (!s.is_number[k]) return false;
    integer = s.is_int[k];
    key = s.integer[k];
    d = s.number[k];
  } else {
    TermList& none = scratch(static_cast<size_t>(t.other));
    if (!run_form(g, t.other, s, none, d) || !none.entries.empty()) return false;
  }
  if (!integer) {
    if (std::isfinite(d) && !(std::fabs(d) < kPickExact)) return false;
    // Not an integer (nor a number at all): equal to no field value.
    if (!std::isfinite(d) || d != std::floor(d)) return true;
    key = static_cast<int64_t>(d);
  }
  auto hit = t.index->by_int.find(key);
  if (hit == t.index->by_int.end()) return true;
  for (size_t p : hit->second) {
    if (++sum_terms_ > kMaxSumTerms) return false;
    if ((sum_terms_ & 4095) == 0) poll_signals();
    TupleSum::Elements& e = *t.read;
    if (e.state[p] == TupleSum::Unread && !read_element(g, t, p)) e.state[p] = TupleSum::Declined;
    if (e.state[p] == TupleSum::Declined) return false;
    for (const auto& [k, coef] : e.terms[p]) out.add(k, sign * coef, true);
    constant += sign * e.constants[p];
  }
  return true;
}

// The body's terms at element `p`, read by the evaluator once; false when
// they are not plain numbered columns (the tree walk reads them per combination).
bool CompiledTerms::read_element(const EvalParts& g, TupleSum& t, size_t p) const {
  // The column under the name the evaluator finds first, when it is one.
  const Value& element = (*t.domain)[p];
  if (element.is_tuple() && !(element.items().size() == 2 && element.items()[0].is_map())) {
    std::string name;
    if (const int64_t* col = find_indexed_column(*column_model(g).var_indices, t.body_name, element, name)) {
      t.read->terms[p].emplace_back(name_key(*col), 1.0);
      t.read->constants[p] = 0.0;
      t.read->state[p] = TupleSum::Read;
      return true;
    }
  }
  try {
    t.env.map().set(t.var, element);
    LinearForm f = eval_operand(g, t.body, t.env);
    if (!f.constant.is_number()) return false;
    bool ok = true;
    auto& terms = t.read->terms[p];
    for_each_coef(f, [&](const std::string& name, double coef) {
      std::optional<int64_t> col;
      if (const int64_t* c = column_model(g).var_indices->find(name)) col = *c;
      else col = tuple_indexed_column(g, name);
      if (!col || *col < 0 || static_cast<size_t>(*col) >= column_model(g).var_names.size()) ok = false;
      else terms.emplace_back(name_key(*col), coef);
    });
    if (!ok) return false;
    t.read->constants[p] = f.constant.to_double();
    t.read->state[p] = TupleSum::Read;
    return true;
  } catch (...) {
    if (!is_ordinary_error(std::current_exception())) throw;
    clear_fault_place();
    return false;
  }
}

// One level of a sum's loops; the body at the innermost, its terms added by
// name and its constant, as the sum reader does. A filter is tested as the
// reader tests it, per combination, or (settled) as soon as its level has a
// value.
bool CompiledTerms::run_sum(const EvalParts& g, const CompiledNode& n, size_t level, SlotValues& s, double sign,
                            TermList& out, double& constant) const {
  if (n.tuples) return run_tuple_sum(g, *n.tuples, s, sign, out, constant);
  const bool filtered = !n.conjuncts.empty();
  if (level == 0 && filtered && n.settled) {
    // The enclosing loop's values the filter reads must be numbers, or the
    // reader would fail where this skips.
    for (int k : n.outer_slots)
      if (!s.is_number[static_cast<size_t>(k)]) return false;
    // So must the ends of the ranges they give, which the reader works out
    // for every combination it looks at.
    const int first = n.iters[0].slot;
    for (const CompiledNode::SumIter& it : n.iters)
      for (int k : {it.lo_slot, it.hi_slot})
        if (k >= 0 && k < first && !s.is_int[static_cast<size_t>(k)]) return false;
    bool keep = true;
    if (!filter_holds_at(g, n, -1, s, keep)) return false;
    if (!keep) return true;
  }
  if (level == n.iters.size()) {
    if (filtered && !n.settled) {
      bool keep = true;
      if (!filter_holds_at(g, n, static_cast<int>(level), s, keep)) return false;
      if (!keep) return true;
    }
    if (++sum_terms_ > kMaxSumTerms) return false;
    if ((sum_terms_ & 4095) == 0) poll_signals();
    return merge_form(g, n.a, s, sign, out, constant);
  }
  const CompiledNode::SumIter& it = n.iters[level];
  if (it.elements) {
    // Over a named set (never filtered): its elements in the walk's order.
    for (const Value& v : *it.elements) {
      if ((++sum_visits_ & 4095) == 0) {
        if (sum_visits_ > kMaxSumVisits) return false;
        poll_signals();
      }
      s.set_value(static_cast<size_t>(it.slot), v);
      if (!run_sum(g, n, level + 1, s, sign, out, constant)) return false;
    }
    return true;
  }
  auto end = [&s](int slot, int64_t fixed, int64_t& v) {
    if (slot < 0) {
      v = fixed;
      return true;
    }
    if (!s.is_int[static_cast<size_t>(slot)]) return false;
    v = s.integer[static_cast<size_t>(slot)];
    return true;
  };
  int64_t lo, hi;
  if (!end(it.lo_slot, it.lo, lo) || !end(it.hi_slot, it.hi, hi)) return false;
  if (hi >= lo && static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo) >= kMaxSumTerms) return false;
  if (hi < lo) return true;
  const bool test = filtered && n.settled;
  auto visit = [&](int64_t v) {
    if ((++sum_visits_ & 4095) == 0) {
      if (sum_visits_ > kMaxSumVisits) return false;
      poll_signals();
    }
    s.set_int(static_cast<size_t>(it.slot), v);
    if (test) {
      bool keep = true;
      if (!filter_holds_at(g, n, static_cast<int>(level), s, keep)) return false;
      if (!keep) return true;
    }
    return run_sum(g, n, level + 1, s, sign, out, constant);
  };
  if (test && n.picks[level].conjunct >= 0) {
    bool found = false;
    int64_t v = 0;
    if (pick(g, n, level, lo, hi, s, found, v)) return !found || visit(v);
  }
  for (int64_t v = lo; v <= hi; ++v)
    if (!visit(v)) return false;
  return true;
}

}  // namespace tarvo::scipy
