// abs(e) kept small is the least t with t >= e and t >= -e; max(...) kept
// small is the least t above every term, min(...) kept large the greatest t
// below every term; a piecewise function is the largest of its pieces where
// it is convex, the smallest where concave. "Kept small" is the sense of the
// place it stands in: a minimized objective (a maximized one, negated), the
// left of '<=', the right of '>=', through '+', '-', sums and products with
// constant numbers. A product with data whose sign the model does not show
// (`w[i] * abs(x[i])`) takes the sign that makes the sense convex, and a
// check on the data, run when the model is compiled, refuses any weight of
// the other sign.
// Elsewhere abs and piecewise functions are exact: the auxiliary equals one
// of its cases, a disjunction the back ends switch with booleans and big-M
// rows, and its own bounds come from the declared bounds of the variables
// under it; so are minl and maxl where no single sense holds. Other min and
// max there are refused by name.
// This file walks the model for the sense of each place and lowers abs,
// min and max there; the rest of the walk (aggregates_lowering.hpp) is in
// the aggregates_*.cpp files beside it.
#include "opl/aggregates.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <iterator>
#include <functional>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "common/stack_room.hpp"
#include "opl/aggregates_lowering.hpp"
#include "opl/errors.hpp"

namespace tarvo::opl::aggregate_lowering {

Lowering::Lowering(Model& m, const DataFile& data) : m_(m) {
  std::unordered_map<std::string_view, const Decl*> first_decl;  // by name, for the data's entries
  for (const Decl& d : m.decls) {
    first_decl.emplace(d.name, &d);
    if (d.syntax == Decl::Param && d.dims.empty() && d.init == Init::Value) {
      const DVal& v = d.value;
      data_signs_[d.name] = v.kind == DVal::Pending && v.aux_pending() ? literal_sign(v.aux_pending()) : value_sign(v);
    }
  }
  for (const DataEntry& e : data.assignments) {
    auto found = first_decl.find(e.name);
    if (found == first_decl.end()) continue;
    const Decl& d = *found->second;
    if (d.syntax == Decl::Param && d.dims.empty() && d.init != Init::Value) data_signs_[e.name] = value_sign(e.value);
  }
  // A value an execute block may change is not known here.
  for (const DataScript& sc : m.scripts)
    for (auto it = data_signs_.begin(); it != data_signs_.end();)
      it = names_word(sc.code, it->first) ? data_signs_.erase(it) : std::next(it);
  for (const Decl& d : m.decls) {
    names_.insert(d.name);
    if (d.syntax == Decl::Dvar || d.syntax == Decl::Dexpr) decisions_.insert(d.name);
    if (d.syntax == Decl::Param && d.elem_type == "string") strings_.insert(d.name);
    if (d.syntax == Decl::Dexpr && d.dims.empty()) scalar_dexprs_.insert(d.name);
    if (d.syntax == Decl::Dexpr && !d.dims.empty() && named_dims(d)) indexed_dexprs_.insert(d.name);
    if (d.syntax == Decl::Dexpr && (d.dims.empty() || named_dims(d)) && d.body && lowers(d.body))
      lowering_dexprs_.insert(d.name);
    if (d.syntax == Decl::Dvar) {
      Bounds b{d.elem_type, d.lower, d.upper, {}};
      for (const Dim& dim : d.dims) b.iterators.push_back(dim.iterator);
      if (!d.domain.empty()) {
        b.lower = b.upper = nullptr;
        for (const Decl& r : m.decls)
          if (r.syntax == Decl::Range && r.name == d.domain) {
            b.lower = r.start;
            b.upper = r.end;
          }
      }
      bounds_.emplace(d.name, std::move(b));
    }
  }
}

void Lowering::run() {
  if (decisions_.empty()) return;
  if (m_.has_objective) expr(m_.objective, m_.sense == "maximize" ? -1 : 1);
  for (Cons& c : m_.constraints) cons(c);
  for (Decl& d : aux_) m_.decls.push_back(std::move(d));
  aux_.clear();
  // A decision expression takes the sense of its uses (a later one reads
  // only earlier ones); its auxiliary variables come just before it, over
  // its indices where it has them.
  for (size_t k = m_.decls.size(); k-- > 0;) {
    Decl& d = m_.decls[k];
    if (d.syntax != Decl::Dexpr || !d.body || !(d.dims.empty() || named_dims(d))) continue;
    auto use = uses_.find(d.name);
    if (use == uses_.end()) {
      // Used nowhere, not even by a script: nothing reads its value, and
      // its functions of decision variables have no sense to be solved in.
      bool scripted = false;
      for (const DataScript& sc : m_.scripts) scripted = scripted || names_word(sc.code, d.name);
      if (!scripted && lowering_dexprs_.count(d.name)) m_.decls.erase(m_.decls.begin() + std::ptrdiff_t(k));
      continue;  // (else left to the checks)
    }
    Level indices;
    for (const Dim& dim : d.dims) indices.iters.push_back(dim_iterator(dim));
    if (!d.dims.empty()) levels_.push_back(std::move(indices));
    expr(d.body, use->second);
    if (!d.dims.empty()) levels_.pop_back();
    m_.decls.insert(m_.decls.begin() + std::ptrdiff_t(k), std::make_move_iterator(aux_.begin()),
                    std::make_move_iterator(aux_.end()));
    aux_.clear();
  }
  for (Cons& c : added_) m_.constraints.push_back(std::move(c));
  for (Assert& a : checks_) {
    a.decls_before = m_.decls.size();
    m_.asserts.push_back(std::move(a));
  }
}

bool Lowering::mentions(const ExprP& e) const {
  if (!e) return false;
  if (stack_nearly_used_up()) fault(kTooDeepForStack, e->line);
  if ((e->kind == EK::Name || e->kind == EK::Indexed) && decisions_.count(e->text)) return true;
  for (const ExprP& k : e->kids)
    if (mentions(k)) return true;
  return false;
}

// The sign of a constant factor written as a number, else 0 (unknown).
int Lowering::literal_sign(const ExprP& e) {
  if (e->kind == EK::Paren) return literal_sign(e->kids[0]);
  if (e->kind == EK::UMinus) return -literal_sign(e->kids[0]);
  if (e->kind != EK::Number) return 0;
  double v = e->num_kind == DVal::Float ? e->num.f : e->num_kind == DVal::Int ? double(e->num.i) : 0.0;
  if (e->num_kind == DVal::Big) v = e->number().s().size() && e->number().s()[0] == '-' ? -1.0 : 1.0;
  return v > 0 ? 1 : v < 0 ? -1 : 0;
}

// An indexed decision expression whose every dimension names its index
// over a set, a range or a..b: its auxiliary variables can be indexed alike.
bool Lowering::named_dims(const Decl& d) {
  return std::all_of(d.dims.begin(), d.dims.end(), [](const Dim& dim) {
    return !dim.iterator.empty() && (dim.kind == DK::Named || dim.kind == DK::RangeIndex);
  });
}

int Lowering::value_sign(const DVal& v) {
  if (v.kind == DVal::Big) return v.s().size() && v.s()[0] == '-' ? -1 : 1;
  if (!v.is_number()) return 0;
  double x = v.to_double();
  return x > 0 ? 1 : x < 0 ? -1 : 0;
}

bool Lowering::names_word(const std::string& code, const std::string& name) {
  auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  for (size_t at = code.find(name); at != std::string::npos; at = code.find(name, at + 1))
    if ((at == 0 || !word(code[at - 1])) && (at + name.size() == code.size() || !word(code[at + name.size()])))
      return true;
  return false;
}

// The sign of a constant factor: a number written in the model, or a
// scalar parameter whose value the model or the data gives as one (read
// as that number); else 0 (unknown).
int Lowering::factor_sign(const ExprP& e) const {
  if (e->kind == EK::Paren) return factor_sign(e->kids[0]);
  if (e->kind == EK::UMinus) return -factor_sign(e->kids[0]);
  if (e->kind == EK::Name && !bound_by_a_loop(e->text)) {
    auto it = data_signs_.find(e->text);
    if (it != data_signs_.end()) return it->second;
  }
  return literal_sign(e);
}

bool Lowering::bound_by_a_loop(const std::string& name) const {
  for (const Level& l : levels_)
    for (const Iter& it : l.iters)
      if (it.name == name || std::find(it.pattern.begin(), it.pattern.end(), name) != it.pattern.end()) return true;
  return false;
}

void Lowering::cons(Cons& c) {
  if (stack_nearly_used_up()) fault(kTooDeepForStack, c.line);
  switch (c.kind) {
    case Cons::Stmt: relation(c.expr); return;
    case Cons::Rows: return;  // no aggregate and no decision expression in them
    case Cons::Forall:
      levels_.push_back({std::as_const(c).iters(), c.filter()});
      for (Cons& k : c.body()) cons(k);
      levels_.pop_back();
      return;
    case Cons::If: {
      levels_.push_back({{}, c.expr});
      for (Cons& k : c.body()) cons(k);
      levels_.pop_back();
      auto no = make_expr();
      no->kind = EK::Not;
      no->line = c.expr->line;
      no->pos = c.expr->pos;
      no->kids = {c.expr};
      levels_.push_back({{}, no});
      for (Cons& k : c.else_body()) cons(k);
      levels_.pop_back();
      return;
    }
  }
}

// A constraint: '<=' keeps its left side small and its right side large;
// parts of '&&' and '||' keep their senses.
void Lowering::relation(ExprP& e) {
  if (!e) return;
  if (stack_nearly_used_up()) fault(kTooDeepForStack, e->line);
  if (e->kind == EK::Paren) return relation(e->kids[0]);
  if (e->kind == EK::And || e->kind == EK::Or) {
    relation(e->kids[0]);
    relation(e->kids[1]);
    return;
  }
  if (e->kind == EK::Binop && (e->text == "<=" || e->text == "<" || e->text == ">=" || e->text == ">")) {
    int s = e->text[0] == '<' ? 1 : -1;
    // abs alone on the large side: one of its two cases holds.
    int large = s > 0 ? 1 : 0;
    if (bare_abs(e->kids[large])) return abs_at_least(e, large);
    expr(e->kids[0], s);
    expr(e->kids[1], -s);
    return;
  }
  if (e->kind == EK::Binop && e->text == "==" && (bare_abs(e->kids[0]) || bare_abs(e->kids[1]))) {
    // abs(e) == r: abs(e) <= r and abs(e) >= r.
    int side = bare_abs(e->kids[0]) ? 0 : 1;
    ExprP at_most = binary(EK::Binop, "<=", clone(e->kids[side]), clone(e->kids[1 - side]));
    ExprP at_least = binary(EK::Binop, ">=", e->kids[side], e->kids[1 - side]);
    relation(at_most);
    relation(at_least);
    e = binary(EK::And, "&&", at_most, at_least);
    return;
  }
  if (e->kind == EK::Chain) {
    int s = e->text[0] == '<' ? 1 : -1;
    expr(e->kids[0], s);
    expr(e->kids[1], 0);
    expr(e->kids[2], -s);
    return;
  }
  if (e->kind == EK::Implies) {
    expr(e->kids[0], 0);
    relation(e->kids[1]);
    return;
  }
  expr(e, 0);
}

// abs(...) of decision variables, bare or in parentheses.
bool Lowering::bare_abs(const ExprP& e) const {
  if (e->kind == EK::Paren) return bare_abs(e->kids[0]);
  return e->kind == EK::Call && e->text == "abs" && e->kids.size() == 1 && mentions(e->kids[0]);
}

// `r <= abs(e)` (kid `large` is the abs): `e >= r || -(e) >= r`, which
// the back ends switch with a boolean and big-M rows from the bounds.
void Lowering::abs_at_least(ExprP& e, int large) {
  ExprP a = e->kids[large];
  while (a->kind == EK::Paren) a = a->kids[0];
  expr(e->kids[1 - large], 1);
  expr(a->kids[0], 0);
  const ExprP& inner = a->kids[0];
  const ExprP& r = e->kids[1 - large];
  const char* op = e->text.size() == 1 ? ">" : ">=";
  ExprP up = binary(EK::Binop, op, clone(inner), clone(r));
  ExprP down = binary(EK::Binop, op, negated(inner), clone(r));
  e = binary(EK::Or, "||", up, down);
}

// s: 1 where a smaller value is better for the model (or never worse),
// -1 where a larger one is, 0 where neither holds.
void Lowering::expr(ExprP& e, int s) {
  if (!e) return;
  if (stack_nearly_used_up()) fault(kTooDeepForStack, e->line);
  switch (e->kind) {
    case EK::Paren: expr(e->kids[0], s); return;
    case EK::UMinus: expr(e->kids[0], -s); return;
    case EK::Binop:
      if (e->text == "+") {
        expr(e->kids[0], s);
        expr(e->kids[1], s);
      } else if (e->text == "-") {
        expr(e->kids[0], s);
        expr(e->kids[1], -s);
      } else if (e->text == "*" || e->text == "/") {
        bool l = mentions(e->kids[0]), r = mentions(e->kids[1]);
        if (l && !r) {
          int f = factor_sign(e->kids[1]);
          if (f == 0 && s != 0) return weighted(e, 0, s);
          expr(e->kids[0], s * f);
        } else if (r && !l && e->text == "*") {
          int f = factor_sign(e->kids[0]);
          if (f == 0 && s != 0) return weighted(e, 1, s);
          expr(e->kids[1], s * f);
        } else {
          expr(e->kids[0], 0);
          expr(e->kids[1], 0);
        }
      } else {
        expr(e->kids[0], 0);
        expr(e->kids[1], 0);
      }
      return;
    case EK::Sum:
      levels_.push_back({e->iters(), e->filter()});
      expr(e->kids[0], s);
      levels_.pop_back();
      return;
    case EK::Call:
      if (e->text == "abs" && e->kids.size() == 1 && mentions(e->kids[0])) return lower_abs(e, s);
      if (e->text == "piecewise") return lower_piecewise(e, s);
      for (ExprP& k : e->kids) expr(k, 0);
      return;
    case EK::MinL:
    case EK::MaxL: {
      bool any = false, text = false;
      for (const ExprP& k : e->kids) {
        any |= mentions(k);
        text |= k->kind == EK::String || ((k->kind == EK::Name || k->kind == EK::Indexed) && strings_.count(k->text));
      }
      if (text) return;  // refused by the checks as a string used as a number
      if (any) return lower_min_max(e, s);
      for (ExprP& k : e->kids) expr(k, 0);
      return;
    }
    case EK::MinAgg:
    case EK::MaxAgg:
      if (mentions(e->kids[0])) return lower_min_max(e, s);
      return;
    case EK::Name:
      if (scalar_dexprs_.count(e->text)) {
        auto [it, fresh] = uses_.emplace(e->text, s);
        if (!fresh && it->second != s) it->second = 0;
      }
      return;
    case EK::Indexed:
      if (indexed_dexprs_.count(e->text)) {
        auto [it, fresh] = uses_.emplace(e->text, s);
        if (!fresh && it->second != s) it->second = 0;
      }
      return;
    case EK::Field:
    case EK::Number:
    case EK::Bool:
    case EK::String: return;
    default:
      for (ExprP& k : e->kids) expr(k, 0);
      return;
  }
}

// Whether an expression holds an aggregate of decision variables that
// lowering rewrites (directly or through a scalar decision expression).
bool Lowering::lowers(const ExprP& e) const {
  if (!e) return false;
  if (stack_nearly_used_up()) fault(kTooDeepForStack, e->line);
  switch (e->kind) {
    case EK::Call:
      if (e->text == "abs" && e->kids.size() == 1 && mentions(e->kids[0])) return true;
      if (e->text == "piecewise") return true;
      break;
    case EK::MinL:
    case EK::MaxL:
    case EK::MinAgg:
    case EK::MaxAgg:
      for (const ExprP& k : e->kids)
        if (mentions(k)) return true;
      break;
    case EK::Name:
    case EK::Indexed:
      if (lowering_dexprs_.count(e->text)) return true;
      break;
    default: break;
  }
  for (const ExprP& k : e->kids)
    if (lowers(k)) return true;
  return false;
}

// `data * inner` (or `inner * data`, `inner / data`; the inner side is
// kid `inner`) where the data's sign is not written: the inner side is
// taken in the sense a factor >= 0 gives, else in the one a factor <= 0
// gives, and a check on the data holds the factor to that sign.
void Lowering::weighted(ExprP& e, int inner, int s) {
  ExprP& side = e->kids[inner];
  const ExprP& factor = e->kids[1 - inner];
  if (!lowers(side)) return expr(side, 0);
  if (!convex_only_ && bare_abs(side) && weighted_abs(side, factor, s)) return;
  ExprP original = clone(side);
  size_t aux = aux_.size(), added = added_.size(), checks = checks_.size();
  auto names = names_;
  auto uses = uses_;
  auto undo = [&] {
    aux_.resize(aux);
    added_.resize(added);
    checks_.resize(checks);
    names_ = names;
    uses_ = uses;
    side = clone(original);
  };
  bool convex_only = convex_only_;
  convex_only_ = true;
  for (int f : {1, -1}) {
    try {
      expr(side, s * f);
      convex_only_ = convex_only;
      sign_check(factor, f, s, e);
      return;
    } catch (const SemanticFault&) {
      undo();
    }
  }
  // Neither sign makes it convex: exact encodings, whatever the sign.
  convex_only_ = convex_only;
  expr(side, 0);
}

// `w * abs(e)` over variables with bounds declared as numbers: the rows of
// abs kept small always, and the disjunction that makes it exact only
// where the weight's sign makes the sense not convex (an `if` on the data,
// so that a weight of the convex sign leaves the rows alone). False when
// a variable has no such bounds (nothing is changed then).
bool Lowering::weighted_abs(ExprP& side, const ExprP& factor, int s) {
  ExprP a = side;
  while (a->kind == EK::Paren) a = a->kids[0];
  ExprP bound;
  try {
    bound = numeric_bound(a->kids[0], "'abs(...)'", a);
  } catch (const SemanticFault&) {
    return false;
  }
  expr(a->kids[0], 0);
  ExprP ref = auxiliary("'abs(...)'", "absval", a);
  aux_.back().lower = number(0, a);
  aux_.back().upper = bound;
  add_row(ref, ">=", clone(a->kids[0]), nullptr);
  add_row(ref, ">=", negated(a->kids[0]), nullptr);
  // (kept small: exact where the weight is negative; kept large: where positive)
  ExprP not_convex = binary(EK::Binop, s > 0 ? "<" : ">", clone(factor), number(0, a));
  Level where{{}, not_convex};
  add_cons(binary(EK::Or, "||", binary(EK::Binop, "<=", clone(ref), clone(a->kids[0])),
                  binary(EK::Binop, "<=", clone(ref), negated(a->kids[0]))),
           &where);
  side = ref;
  return true;
}

// Checks on the data, when the model is compiled, that `factor` has the
// sign `f` (or is zero) wherever the product stands.
void Lowering::sign_check(const ExprP& factor, int f, int s, const ExprP& at) {
  Assert a = data_check(factor, f > 0 ? ">=" : "<=", at);
  std::string named = factor->kind == EK::Name      ? quoted(factor->text)
                      : factor->kind == EK::Indexed ? quoted(factor->text + "[...]")
                                                    : "its data factor";
  std::string kept = (f > 0) == (s > 0) ? "small" : "large";
  a.refusal = "The weight " + named + " of an abs, min or max of decision variables at line " +
              std::to_string(at->line) + " must be " + (f > 0 ? ">= 0" : "<= 0") + ", so that the model keeps " +
              "that part " + kept + " (a convex sense), but it is ";
  a.advice =
      "A weight of the other sign makes the sense not convex: state that part with a variable and rows of "
      "your own (with a boolean and big-M rows from finite bounds where it must be exact).";
  checks_.push_back(std::move(a));
}

void Lowering::refuse(const std::string& what, const ExprP& e, int s, bool convex_small) {
  std::string where = s != 0
                          ? std::string(convex_small ? "kept large (maximized, or on the large side of a comparison)"
                                                     : "kept small (minimized, or on the small side of a comparison)")
                          : "in a place whose sense is not known (an equality, a comparison used as a value, "
                            "a logical expression or a function)";
  std::string ok = convex_small ? "kept small: in a minimized objective with a positive coefficient, or on the small "
                                  "side of a comparison (the left of '<=', the right of '>=')" +
                                      std::string(what == "'abs(...)'" ? ", or alone on one side of a comparison" : "")
                                : "kept large: in a maximized objective with a positive coefficient, or on the large "
                                  "side of a comparison (the right of '<=', the left of '>=')";
  fault(what + " of decision variables is solved only where it is " + ok + "; here it is " + where +
            ", which is not convex. State it with a variable and rows of your own (with a boolean and big-M rows "
            "from finite bounds where it must be exact).",
        e->line);
}

// abs(e) kept small is the least t above e and -e. Elsewhere t equals
// one of them: `t <= e || t <= -e`, switched by a boolean with big-M
// rows, for which t is declared within 0..M, M a bound of |e| from the
// declared bounds of its variables.
void Lowering::lower_abs(ExprP& e, int s) {
  if (s <= 0 && convex_only_) refuse("'abs(...)'", e, s, true);
  expr(e->kids[0], 0);
  const bool exact = s <= 0;
  // Kept small, t is bounded too where the bounds of e are numbers: t
  // never needs to pass them, and a comparison switched over t (in an
  // implication, say) needs its bounds for a big-M.
  ExprP bound = exact ? numeric_bound(e->kids[0], "'abs(...)'", e) : bound_if_numeric(e->kids[0], e);
  ExprP ref = auxiliary("'abs(...)'", "absval", e);
  add_row(ref, ">=", clone(e->kids[0]), nullptr);
  add_row(ref, ">=", negated(e->kids[0]), nullptr);
  if (bound) {
    aux_.back().lower = number(0, e);
    aux_.back().upper = bound;
  }
  if (exact)
    add_cons(binary(EK::Or, "||", binary(EK::Binop, "<=", clone(ref), clone(e->kids[0])),
                    binary(EK::Binop, "<=", clone(ref), negated(e->kids[0]))),
             nullptr);
  e = ref;
}

// max(...) kept small is the least t above every term; min(...) kept
// large the greatest t below every term. The terms keep the sense.
void Lowering::lower_min_max(ExprP& e, int s) {
  bool is_max = e->kind == EK::MaxL || e->kind == EK::MaxAgg;
  std::string what = is_max ? "'max(...)'" : "'min(...)'";
  if (e->kind == EK::MinL || e->kind == EK::MaxL) what = is_max ? "'maxl(...)'" : "'minl(...)'";
  bool listed = e->kind == EK::MinL || e->kind == EK::MaxL;
  if (s == 0 && listed && !convex_only_) return exact_min_max(e, is_max, what);
  if (s == 0 && !convex_only_) return exact_min_max_over(e, is_max, what);
  if (s != (is_max ? 1 : -1)) refuse(what, e, s, is_max);
  ExprP ref = auxiliary(what, is_max ? "maxval" : "minval", e);
  const size_t aux_at = aux_.size() - 1;
  const char* op = is_max ? ">=" : "<=";
  // The auxiliary within the largest magnitude of the terms, where their
  // bounds are numbers: the value it stands for lies there (see lower_abs).
  std::optional<double> most = 0.0;
  auto widen = [&](const ExprP& term) {
    ExprP b = most ? bound_if_numeric(term, e) : nullptr;
    most = b ? std::optional<double>(std::max(*most, *constant(b))) : std::nullopt;
  };
  if (e->kind == EK::MinAgg || e->kind == EK::MaxAgg) {
    Level inner{e->iters(), e->filter()};
    levels_.push_back(inner);
    expr(e->kids[0], s);
    levels_.pop_back();
    std::optional<double> over = loop_bound(e->kids[0], inner.iters, e);
    most = over ? std::optional<double>(std::max(*most, *over)) : std::nullopt;
    add_row(ref, op, clone(e->kids[0]), &inner);
  } else {
    for (ExprP& k : e->kids) {
      expr(k, s);
      widen(k);
      add_row(ref, op, clone(k), nullptr);
    }
  }
  if (most) {
    aux_[aux_at].lower = number(-*most, e);
    aux_[aux_at].upper = number(*most, e);
  }
  e = ref;
}

}  // namespace tarvo::opl::aggregate_lowering

namespace tarvo::opl {

void lower_aggregates(Model& m, const DataFile& data) { aggregate_lowering::Lowering(m, data).run(); }

}  // namespace tarvo::opl
