// The exact encodings of aggregates where no single sense holds (minl and
// maxl, min and max over iterators), and the big-M bounds every exact
// encoding takes from the declared bounds of the variables under it.
#include "opl/aggregates_lowering.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/stack_room.hpp"

namespace tarvo::opl::aggregate_lowering {

// The bound of |e| for an exact encoding, as a number: bounds that come
// from the data are not read alike by every back end when the big-M is
// taken, so the variables under it must be declared with numbers.
ExprP Lowering::numeric_bound(const ExprP& e, const std::string& what, const ExprP& at) {
  ExprP bound = magnitude(e, what, at);
  if (!constant(bound))
    fault(what + " of decision variables at line " + std::to_string(at->line) +
              " is solved here with a boolean "
              "and big-M rows, which need the bounds of the variables under it written as numbers in their "
              "declarations (e.g. 'dvar float x in -1000..1000;'), not read from the data" +
              (what == "'piecewise'" ? ", and its slopes, breakpoints and point written as numbers." : "."),
          at->line);
  return bound;
}

// numeric_bound where the bounds under e are numbers, else null (nothing
// refused: a convex encoding needs no bound).
ExprP Lowering::bound_if_numeric(const ExprP& e, const ExprP& at) {
  try {
    return numeric_bound(e, "'abs(...)'", at);
  } catch (const SemanticFault&) {
    return nullptr;
  }
}

// The largest bound of |body| over every binding of `iters`, each a range of
// whole numbers written as numbers (`max(i in 1..3) (z[i] + i)`), a few
// thousand bindings at most; nullopt where one cannot be read.
std::optional<double> Lowering::loop_bound(const ExprP& body, const std::vector<Iter>& iters, const ExprP& at) {
  std::vector<std::pair<int64_t, int64_t>> spans;
  double count = 1;
  for (const Iter& it : iters) {
    if (it.name.empty() || it.range.kind != RK::Specifier || !it.range.start || !it.range.end) return std::nullopt;
    std::optional<double> lo = constant(it.range.start), hi = constant(it.range.end);
    if (!lo || !hi || *lo != std::floor(*lo) || *hi != std::floor(*hi) || std::fabs(*lo) > 1e9 || std::fabs(*hi) > 1e9)
      return std::nullopt;
    if (*hi < *lo) return 0.0;  // (no binding: the loop is empty)
    count *= *hi - *lo + 1;
    spans.emplace_back(static_cast<int64_t>(*lo), static_cast<int64_t>(*hi));
  }
  if (count > 4096) return std::nullopt;
  std::vector<int64_t> at_value;
  for (const auto& s : spans) at_value.push_back(s.first);
  double most = 0;
  while (true) {
    std::unordered_map<std::string, ExprP> binding;
    for (size_t k = 0; k < iters.size(); ++k) binding[iters[k].name] = number(double(at_value[k]), at);
    ExprP b = bound_if_numeric(substituted(body, binding), at);
    std::optional<double> v = b ? constant(b) : std::nullopt;
    if (!v) return std::nullopt;
    most = std::max(most, *v);
    size_t k = 0;
    while (k < spans.size() && ++at_value[k] > spans[k].second) at_value[k] = spans[k].first, ++k;
    if (k == spans.size()) return most;
  }
}

// The whole numbers each iterator runs over, where its range is written as
// numbers (a..b, or a range declared as one), or, where `around` allows,
// all those it may run over as the loops around it move; none otherwise.
// The least (greatest, `upper`) value a range's end takes: the number it
// is written as, else, where `around` allows, the least (greatest) over the
// values of the loops around it that it reads, their ranges written as
// numbers (k of 1..k inside forall(k in 1..3) is at most 3); none
// otherwise.
std::optional<double> Lowering::range_end(const ExprP& e, bool upper, bool around) const {
  if (std::optional<double> v = constant(e)) return v;
  if (!around) return std::nullopt;
  std::function<bool(const ExprP&, const std::string&)> reads = [&](const ExprP& x, const std::string& name) {
    if (!x) return false;
    if (stack_nearly_used_up()) fault(kTooDeepForStack, x->line);
    if (x->kind == EK::Name && x->text == name) return true;
    for (const ExprP& k : x->kids)
      if (reads(k, name)) return true;
    return false;
  };
  std::vector<Iter> loops;
  std::unordered_set<std::string> names;
  for (const Level& l : levels_)
    for (const Iter& it : l.iters) {
      if (it.name.empty() || !reads(e, it.name)) continue;
      if (!names.insert(it.name).second) return std::nullopt;  // (a name bound twice)
      loops.push_back(it);
    }
  std::optional<std::vector<std::pair<int64_t, int64_t>>> spans =
      loops.empty() ? std::nullopt : whole_spans(loops, false);
  if (!spans) return std::nullopt;
  double count = 1;
  for (const auto& sp : *spans) count *= std::max<double>(0.0, double(sp.second) - double(sp.first) + 1);
  if (count == 0 || count > 4096) return std::nullopt;
  std::vector<int64_t> value;
  for (const auto& sp : *spans) value.push_back(sp.first);
  std::optional<double> out;
  while (true) {
    std::unordered_map<std::string, ExprP> binding;
    for (size_t k = 0; k < loops.size(); ++k) binding[loops[k].name] = number(double(value[k]), e);
    std::optional<double> v = constant(substituted(e, binding));
    if (!v || !std::isfinite(*v)) return std::nullopt;
    out = !out ? *v : upper ? std::max(*out, *v) : std::min(*out, *v);
    size_t k = 0;
    while (k < spans->size() && ++value[k] > (*spans)[k].second) value[k] = (*spans)[k].first, ++k;
    if (k == spans->size()) return out;
  }
}

std::optional<std::vector<std::pair<int64_t, int64_t>>> Lowering::whole_spans(const std::vector<Iter>& iters,
                                                                              bool around) const {
  std::vector<std::pair<int64_t, int64_t>> spans;
  for (const Iter& it : iters) {
    if (it.name.empty()) return std::nullopt;
    ExprP start = it.range.start, end = it.range.end;
    if (it.range.kind == RK::Named) {
      start = end = nullptr;
      for (const Decl& d : m_.decls)
        if (d.syntax == Decl::Range && d.name == it.range.name) start = d.start, end = d.end;
    } else if (it.range.kind != RK::Specifier) {
      return std::nullopt;
    }
    if (!start || !end) return std::nullopt;
    // (ends that move with the loops around: every value either takes)
    std::optional<double> lo = range_end(start, false, around), hi = range_end(end, true, around);
    if (!lo || !hi || *lo != std::floor(*lo) || *hi != std::floor(*hi) || std::fabs(*lo) > 1e9 || std::fabs(*hi) > 1e9)
      return std::nullopt;
    spans.emplace_back(static_cast<int64_t>(*lo), static_cast<int64_t>(*hi));
  }
  return spans;
}

// The sum (`add`) or the largest of the values `bound`, a data expression
// over the iterators, takes at each binding of them (0 where there is
// none); none where one of those values is not a number, or where a bound
// that reads the iterators would be read at more than 4096 bindings.
std::optional<double> Lowering::over_bindings(const ExprP& bound, const std::vector<Iter>& iters, bool add,
                                              const ExprP& at) {
  std::optional<std::vector<std::pair<int64_t, int64_t>>> spans = whole_spans(iters);
  if (!spans) return std::nullopt;
  double count = 1;
  for (const auto& s : *spans) count *= std::max<double>(0.0, double(s.second) - double(s.first) + 1);
  if (count == 0) return 0.0;  // (no binding: the loop is empty)
  if (std::optional<double> same = constant(bound)) {
    // (the same at every binding)
    const double out = add ? *same * count : *same;
    return std::isfinite(out) ? std::optional<double>(out) : std::nullopt;
  }
  if (count > 4096) return std::nullopt;
  std::vector<int64_t> value;
  for (const auto& s : *spans) value.push_back(s.first);
  double out = 0;
  while (true) {
    std::unordered_map<std::string, ExprP> binding;
    for (size_t k = 0; k < iters.size(); ++k) binding[iters[k].name] = number(double(value[k]), at);
    std::optional<double> v = constant(substituted(bound, binding));
    if (!v || !std::isfinite(*v)) return std::nullopt;
    out = add ? out + *v : std::max(out, *v);
    size_t k = 0;
    while (k < spans->size() && ++value[k] > (*spans)[k].second) value[k] = (*spans)[k].first, ++k;
    if (k == spans->size()) return std::isfinite(out) ? std::optional<double>(out) : std::nullopt;
  }
}

// A number at least |d| for a decision expression d (or a cell of one),
// whatever its indices: the bound of its body, the largest over its
// indices' values where it reads them; the usual refusal where none is a
// number.
ExprP Lowering::dexpr_magnitude(const ExprP& e, const std::string& what, const ExprP& at) {
  const Decl* found = nullptr;
  for (const Decl& d : m_.decls)
    if (d.syntax == Decl::Dexpr && d.name == e->text && d.body) found = &d;
  const bool indexed = e->kind == EK::Indexed;
  if (!found || indexed != !found->dims.empty() || (indexed && found->dims.size() != e->kids.size()) ||
      !bounding_dexprs_.insert(e->text).second)
    return nullptr;
  struct Done {
    std::unordered_set<std::string>& in;
    std::string name;
    ~Done() { in.erase(name); }
  } done{bounding_dexprs_, e->text};
  const ExprP body = magnitude(found->body, what, at);
  if (std::optional<double> v = constant(body)) return number(*v, at);
  std::vector<Iter> indices;
  for (const Dim& dim : found->dims) indices.push_back(dim_iterator(dim));
  std::optional<double> most = indexed ? over_bindings(body, indices, false, at) : std::nullopt;
  return most ? number(*most, at) : nullptr;
}

// A data expression at least |e| wherever e can be, from the declared
// bounds of its decision variables (for the big-M of an exact encoding);
// refused naming a variable declared without finite bounds.
ExprP Lowering::magnitude(const ExprP& e, const std::string& what, const ExprP& at) {
  if (stack_nearly_used_up()) fault(kTooDeepForStack, e->line);
  auto refuse_bound = [&](const std::string& why) -> ExprP {
    fault(what + " of decision variables at line " + std::to_string(at->line) +
              " is solved here with a boolean "
              "and big-M rows, which need finite bounds, but " +
              why,
          at->line);
  };
  if (!mentions(e)) return abs_of(e);
  switch (e->kind) {
    case EK::Paren:
    case EK::UMinus: return magnitude(e->kids[0], what, at);
    case EK::Binop: {
      if (e->text == "+" || e->text == "-")
        return plus(magnitude(e->kids[0], what, at), magnitude(e->kids[1], what, at));
      bool l = mentions(e->kids[0]), r = mentions(e->kids[1]);
      if (e->text == "*" && l != r)
        return times("*", abs_of(e->kids[l ? 1 : 0]), magnitude(e->kids[l ? 0 : 1], what, at));
      if (e->text == "/" && l && !r) return times("/", magnitude(e->kids[0], what, at), abs_of(e->kids[1]));
      break;
    }
    case EK::Sum: {
      // Over ranges written as numbers, the bound of every term the ranges
      // hold added up: a filter only leaves some out (and a filter over a
      // loop's index, sum(a in 1..3: a == k), is read for every k at once).
      ExprP term = magnitude(e->kids[0], what, at);
      if (std::optional<double> all = over_bindings(term, e->iters(), true, at)) return number(*all, at);
      return sum_over(e->iters(), e->filter(), std::move(term), e);
    }
    case EK::Name:
    case EK::Indexed: {
      auto b = bounds_.find(e->text);
      if (b == bounds_.end()) {
        if (ExprP d = dexpr_magnitude(e, what, at)) return d;
        break;
      }
      const Bounds& v = b->second;
      if (v.type == "boolean") return number(1, e);
      if (!v.lower || !v.upper)
        return refuse_bound(quoted(e->text) + " has no finite " +
                            (v.lower || v.type.back() == '+' ? "upper" : "lower") +
                            " bound in its declaration: declare one (e.g. 'dvar " +
                            (v.type.back() == '+' ? v.type.substr(0, v.type.size() - 1) : v.type) + " " + e->text +
                            " in -1000..1000;').");
      std::unordered_map<std::string, ExprP> at_index;
      if (e->kind == EK::Indexed)
        for (size_t k = 0; k < v.iterators.size() && k < e->kids.size(); ++k)
          if (!v.iterators[k].empty()) at_index[v.iterators[k]] = e->kids[k];
      // (|lo| + |hi|: at least the larger, in the forms every back end reads as a bound)
      return plus(abs_of(substituted(v.lower, at_index)), abs_of(substituted(v.upper, at_index)));
    }
    default: break;
  }
  return refuse_bound("no bound of '" + what.substr(1, what.size() - 2) +
                      "' follows from the declarations there: "
                      "write its argument as a sum of decision variables times data.");
}

// maxl(...) (minl) where no single sense holds: the auxiliary is above
// (below) every term and at most (least) one of them, a disjunction
// switched by booleans with big-M rows from the terms' declared bounds,
// which bound the auxiliary too.
void Lowering::exact_min_max(ExprP& e, bool is_max, const std::string& what) {
  double most = 0;
  for (ExprP& k : e->kids) {
    expr(k, 0);
    most = std::max(most, *constant(numeric_bound(k, what, e)));
  }
  ExprP ref = auxiliary(what, is_max ? "maxval" : "minval", e);
  aux_.back().lower = number(-most, e);
  aux_.back().upper = number(most, e);
  ExprP any;
  for (ExprP& k : e->kids) {
    add_row(ref, is_max ? ">=" : "<=", clone(k), nullptr);
    ExprP reached = binary(EK::Binop, is_max ? "<=" : ">=", clone(ref), clone(k));
    any = any ? binary(EK::Or, "||", any, reached) : reached;
  }
  add_cons(any, nullptr);
  e = ref;
}

// max(iterators) e (min) where no single sense holds: the auxiliary is
// above (below) every term, and a boolean picks one term for each binding
// of the iterators, at least one picked, whose term it is at most (least).
void Lowering::exact_min_max_over(ExprP& e, bool is_max, const std::string& what) {
  Level inner{e->iters(), e->filter()};
  ExprP& body = e->kids[0];
  levels_.push_back(inner);
  expr(body, 0);
  std::optional<double> over = loop_bound(body, inner.iters, e);
  double most = over ? *over : *constant(numeric_bound(body, what, e));
  ExprP pick = auxiliary(what, is_max ? "maxpick" : "minpick", e);
  aux_.back().elem_type = "boolean";
  levels_.pop_back();
  ExprP ref = auxiliary(what, is_max ? "maxval" : "minval", e);
  aux_.back().lower = number(-most, e);
  aux_.back().upper = number(most, e);
  add_row(ref, is_max ? ">=" : "<=", clone(body), &inner);
  add_cons(binary(EK::Implies, "=>", clone(pick), binary(EK::Binop, is_max ? "<=" : ">=", clone(ref), clone(body))),
           &inner);
  add_cons(binary(EK::Binop, ">=", sum_over(inner.iters, inner.filter, clone(pick), e), number(1, e)), nullptr);
  e = ref;
}

}  // namespace tarvo::opl::aggregate_lowering
