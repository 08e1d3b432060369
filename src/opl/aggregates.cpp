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
#include "opl/errors.hpp"

namespace tarvo::opl {
namespace {

// An enclosing loop (forall or sum) or data condition (if).
struct Level {
  std::vector<Iter> iters;
  ExprP filter;
};

std::string quoted(const std::string& s) { return "'" + s + "'"; }

class Lowering {
 public:
  Lowering(Model& m, const DataFile& data) : m_(m) {
    std::unordered_map<std::string_view, const Decl*> first_decl;  // by name, for the data's entries
    for (const Decl& d : m.decls) {
      first_decl.emplace(d.name, &d);
      if (d.syntax == Decl::Param && d.dims.empty() && d.init == Init::Value) {
        const DVal& v = d.value;
        data_signs_[d.name] =
            v.kind == DVal::Pending && v.aux_pending() ? literal_sign(v.aux_pending()) : value_sign(v);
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

  void run() {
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
      if (use == uses_.end()) continue;  // used nowhere: left to the checks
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

 private:
  [[noreturn]] static void fault(const std::string& msg, int line) { throw SemanticFault(msg, line, Source::Model); }

  bool mentions(const ExprP& e) const {
    if (!e) return false;
    if (stack_nearly_used_up()) fault(kTooDeepForStack, e->line);
    if ((e->kind == EK::Name || e->kind == EK::Indexed) && decisions_.count(e->text)) return true;
    for (const ExprP& k : e->kids)
      if (mentions(k)) return true;
    return false;
  }

  // The sign of a constant factor written as a number, else 0 (unknown).
  static int literal_sign(const ExprP& e) {
    if (e->kind == EK::Paren) return literal_sign(e->kids[0]);
    if (e->kind == EK::UMinus) return -literal_sign(e->kids[0]);
    if (e->kind != EK::Number) return 0;
    double v = e->num_kind == DVal::Float ? e->num.f : e->num_kind == DVal::Int ? double(e->num.i) : 0.0;
    if (e->num_kind == DVal::Big) v = e->number().s().size() && e->number().s()[0] == '-' ? -1.0 : 1.0;
    return v > 0 ? 1 : v < 0 ? -1 : 0;
  }

  // An indexed decision expression whose every dimension names its index
  // over a set, a range or a..b: its auxiliary variables can be indexed alike.
  static bool named_dims(const Decl& d) {
    return std::all_of(d.dims.begin(), d.dims.end(), [](const Dim& dim) {
      return !dim.iterator.empty() && (dim.kind == DK::Named || dim.kind == DK::RangeIndex);
    });
  }

  static int value_sign(const DVal& v) {
    if (v.kind == DVal::Big) return v.s().size() && v.s()[0] == '-' ? -1 : 1;
    if (!v.is_number()) return 0;
    double x = v.to_double();
    return x > 0 ? 1 : x < 0 ? -1 : 0;
  }

  static bool names_word(const std::string& code, const std::string& name) {
    auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    for (size_t at = code.find(name); at != std::string::npos; at = code.find(name, at + 1))
      if ((at == 0 || !word(code[at - 1])) && (at + name.size() == code.size() || !word(code[at + name.size()])))
        return true;
    return false;
  }

  // The sign of a constant factor: a number written in the model, or a
  // scalar parameter whose value the model or the data gives as one (read
  // as that number); else 0 (unknown).
  int factor_sign(const ExprP& e) const {
    if (e->kind == EK::Paren) return factor_sign(e->kids[0]);
    if (e->kind == EK::UMinus) return -factor_sign(e->kids[0]);
    if (e->kind == EK::Name && !bound_by_a_loop(e->text)) {
      auto it = data_signs_.find(e->text);
      if (it != data_signs_.end()) return it->second;
    }
    return literal_sign(e);
  }

  bool bound_by_a_loop(const std::string& name) const {
    for (const Level& l : levels_)
      for (const Iter& it : l.iters)
        if (it.name == name || std::find(it.pattern.begin(), it.pattern.end(), name) != it.pattern.end()) return true;
    return false;
  }

  void cons(Cons& c) {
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
  void relation(ExprP& e) {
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
  bool bare_abs(const ExprP& e) const {
    if (e->kind == EK::Paren) return bare_abs(e->kids[0]);
    return e->kind == EK::Call && e->text == "abs" && e->kids.size() == 1 && mentions(e->kids[0]);
  }

  // sum(iters : filter) body, at the place of `at`; iterators and filter copied.
  static ExprP sum_over(const std::vector<Iter>& iters, const ExprP& filter, ExprP body, const ExprP& at) {
    auto sum = make_expr();
    sum->kind = EK::Sum;
    sum->line = at->line;
    sum->pos = at->pos;
    for (const Iter& it : iters) sum->iters_mut().push_back(clone_iter(it));
    sum->filter_slot() = clone(filter);
    sum->height = body->height + 1;
    sum->kids = {std::move(body)};
    return sum;
  }

  static ExprP binary(EK kind, const char* op, ExprP l, ExprP r) {
    auto b = make_expr();
    b->kind = kind;
    b->text = op;
    b->line = l->line;
    b->pos = l->pos;
    b->height = std::max<int>(l->height, r->height) + 1;
    b->kids = {std::move(l), std::move(r)};
    return b;
  }

  // `r <= abs(e)` (kid `large` is the abs): `e >= r || -(e) >= r`, which
  // the back ends switch with a boolean and big-M rows from the bounds.
  void abs_at_least(ExprP& e, int large) {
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
  void expr(ExprP& e, int s) {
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
  bool lowers(const ExprP& e) const {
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
  void weighted(ExprP& e, int inner, int s) {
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
  bool weighted_abs(ExprP& side, const ExprP& factor, int s) {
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
  void sign_check(const ExprP& factor, int f, int s, const ExprP& at) {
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

  void refuse(const std::string& what, const ExprP& e, int s, bool convex_small) {
    std::string where = s != 0
                            ? std::string(convex_small ? "kept large (maximized, or on the large side of a comparison)"
                                                       : "kept small (minimized, or on the small side of a comparison)")
                            : "in a place whose sense is not known (an equality, a comparison used as a value, "
                              "a logical expression or a function)";
    std::string ok = convex_small
                         ? "kept small: in a minimized objective with a positive coefficient, or on the small "
                           "side of a comparison (the left of '<=', the right of '>=')" +
                               std::string(what == "'abs(...)'" ? ", or alone on one side of a comparison" : "")
                         : "kept large: in a maximized objective with a positive coefficient, or on the large "
                           "side of a comparison (the right of '<=', the left of '>=')";
    fault(what + " of decision variables is solved only where it is " + ok + "; here it is " + where +
              ", which is not convex. State it with a variable and rows of your own (with a boolean and big-M rows "
              "from finite bounds where it must be exact).",
          e->line);
  }

  // A fresh auxiliary variable over the enclosing loops' indices, and the
  // expression that reads it here.
  ExprP auxiliary(const std::string& what, const std::string& stem, const ExprP& at) {
    std::string name = stem;
    for (int k = 2; names_.count(name); ++k) name = stem + std::to_string(k);
    names_.insert(name);
    Decl d;
    d.syntax = Decl::Dvar;
    d.elem_type = "float";
    d.name = name;
    d.line = at->line;
    d.pos = at->pos;
    auto ref = make_expr();
    ref->kind = EK::Name;
    ref->text = name;
    ref->line = at->line;
    ref->pos = at->pos;
    for (const Level& l : levels_) {
      for (const Iter& it : l.iters) {
        if (it.name.empty() || !(it.range.kind == RK::Named || it.range.kind == RK::Specifier) ||
            mentions_iterator(it.range.start) || mentions_iterator(it.range.end))
          fault(what + " of decision variables inside a loop over " +
                    (it.name.empty() ? std::string("a tuple pattern")
                                     : quoted(it.name) + " in a set that depends on other indices") +
                    " is not solved: loop over a named set or a range 'a..b' of constants.",
                at->line);
        Dim dim;
        dim.line = it.line;
        dim.pos = it.pos;
        dim.iterator = it.name;  // (its bounds may read the index)
        if (it.range.kind == RK::Named) {
          dim.kind = DK::Named;
          dim.name = it.range.name;
        } else {
          dim.kind = DK::RangeIndex;
          dim.start = clone(it.range.start);
          dim.end = clone(it.range.end);
        }
        d.dims.push_back(std::move(dim));
        auto k = make_expr();
        k->kind = EK::Name;
        k->text = it.name;
        k->line = at->line;
        k->pos = at->pos;
        ref->kids.push_back(k);
      }
    }
    if (!ref->kids.empty()) ref->kind = EK::Indexed;
    aux_.push_back(std::move(d));
    return ref;
  }

  bool mentions_iterator(const ExprP& e) const {
    if (!e) return false;
    if (e->kind == EK::Name)
      for (const Level& l : levels_)
        for (const Iter& it : l.iters)
          if (it.name == e->text) return true;
    for (const ExprP& k : e->kids)
      if (mentions_iterator(k)) return true;
    return false;
  }

  // `ref op term` inside the enclosing loops and conditions (and `inner`
  // further loops of an aggregate).
  void add_row(const ExprP& ref, const char* op, ExprP term, const Level* inner) {
    auto rel = make_expr();
    rel->kind = EK::Binop;
    rel->text = op;
    rel->line = term->line;
    rel->pos = term->pos;
    rel->height = term->height + 1;
    rel->kids = {clone(ref), std::move(term)};
    add_cons(rel, inner);
  }

  // The constraint `rel` inside the enclosing loops and conditions.
  void add_cons(const ExprP& rel, const Level* inner) {
    Cons c;
    c.line = rel->line;
    c.pos = rel->pos;
    c.expr = rel;
    std::vector<const Level*> all;
    for (const Level& l : levels_) all.push_back(&l);
    if (inner) all.push_back(inner);
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
      Cons w;
      w.line = c.line;
      w.pos = c.pos;
      if ((*it)->iters.empty()) {
        w.kind = Cons::If;
        w.expr = clone((*it)->filter);
      } else {
        w.kind = Cons::Forall;
        for (const Iter& i : (*it)->iters) w.iters_mut().push_back(clone_iter(i));
        w.filter_mut() = clone((*it)->filter);
      }
      w.body_mut().push_back(std::move(c));
      c = std::move(w);
    }
    added_.push_back(std::move(c));
  }

  static Iter clone_iter(const Iter& i) {
    Iter c = i;
    c.range.start = clone(i.range.start);
    c.range.end = clone(i.range.end);
    for (ExprP& x : c.range.indices) x = clone(x);
    for (ExprP& x : c.pattern_exprs) x = clone(x);
    return c;
  }

  static ExprP negated(const ExprP& e) {
    auto p = make_expr();
    p->kind = EK::Paren;
    p->line = e->line;
    p->pos = e->pos;
    p->height = e->height + 1;
    p->kids = {clone(e)};
    auto n = make_expr();
    n->kind = EK::UMinus;
    n->line = e->line;
    n->pos = e->pos;
    n->height = p->height + 1;
    n->kids = {p};
    return n;
  }

  // abs(e) kept small is the least t above e and -e. Elsewhere t equals
  // one of them: `t <= e || t <= -e`, switched by a boolean with big-M
  // rows, for which t is declared within 0..M, M a bound of |e| from the
  // declared bounds of its variables.
  void lower_abs(ExprP& e, int s) {
    if (s <= 0 && convex_only_) refuse("'abs(...)'", e, s, true);
    expr(e->kids[0], 0);
    ExprP bound = s > 0 ? nullptr : numeric_bound(e->kids[0], "'abs(...)'", e);
    ExprP ref = auxiliary("'abs(...)'", "absval", e);
    add_row(ref, ">=", clone(e->kids[0]), nullptr);
    add_row(ref, ">=", negated(e->kids[0]), nullptr);
    if (bound) {
      aux_.back().lower = number(0, e);
      aux_.back().upper = bound;
      add_cons(binary(EK::Or, "||", binary(EK::Binop, "<=", clone(ref), clone(e->kids[0])),
                      binary(EK::Binop, "<=", clone(ref), negated(e->kids[0]))),
               nullptr);
    }
    e = ref;
  }

  // abs(e) and a + b, folded to a number where the model writes them as numbers
  // (every back end reads a number as a bound; not every one folds a call).
  // The value of an expression of numbers written in the model, if it is one.
  static std::optional<double> constant(const ExprP& e) {
    if (auto v = literal(e)) return v;
    if (e->kind == EK::Paren) return constant(e->kids[0]);
    if (e->kind == EK::UMinus) {
      auto v = constant(e->kids[0]);
      return v ? std::optional<double>(-*v) : std::nullopt;
    }
    if (e->kind != EK::Binop || e->kids.size() != 2) return std::nullopt;
    auto a = constant(e->kids[0]), b = constant(e->kids[1]);
    if (!a || !b) return std::nullopt;
    if (e->text == "+") return *a + *b;
    if (e->text == "-") return *a - *b;
    if (e->text == "*") return *a * *b;
    if (e->text == "/" && *b != 0) return *a / *b;
    return std::nullopt;
  }

  // At least |e|: the number, or (e*e + 1) / 2 for data (arithmetic on
  // data stays a bound both back ends read, where a call becomes a table).
  static ExprP abs_of(const ExprP& e) {
    if (auto v = constant(e)) return number(std::fabs(*v), e);
    ExprP square = binary(EK::Binop, "*", paren(clone(e)), paren(clone(e)));
    return paren(binary(EK::Binop, "/", paren(binary(EK::Binop, "+", square, number(1, e))), number(2, e)));
  }
  static ExprP plus(ExprP a, ExprP b) {
    auto x = constant(a), y = constant(b);
    if (x && y) return number(*x + *y, a);
    return binary(EK::Binop, "+", std::move(a), std::move(b));
  }
  static ExprP times(const char* op, ExprP a, ExprP b) {
    auto x = constant(a), y = constant(b);
    if (x && y && (op[0] == '*' || *y != 0)) return number(op[0] == '*' ? *x * *y : *x / *y, a);
    return binary(EK::Binop, op, std::move(a), std::move(b));
  }

  static ExprP call(const char* name, std::vector<ExprP> kids, const ExprP& at) {
    auto c = make_expr();
    c->kind = EK::Call;
    c->text = name;
    c->line = at->line;
    c->pos = at->pos;
    for (const ExprP& k : kids) c->height = std::max<int>(c->height, k->height + 1);
    c->kids = std::move(kids);
    return c;
  }

  // The bound of |e| for an exact encoding, as a number: bounds that come
  // from the data are not read alike by every back end when the big-M is
  // taken, so the variables under it must be declared with numbers.
  ExprP numeric_bound(const ExprP& e, const std::string& what, const ExprP& at) {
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

  // A data expression at least |e| wherever e can be, from the declared
  // bounds of its decision variables (for the big-M of an exact encoding);
  // refused naming a variable declared without finite bounds.
  ExprP magnitude(const ExprP& e, const std::string& what, const ExprP& at) {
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
      case EK::Sum: return sum_over(e->iters(), e->filter(), magnitude(e->kids[0], what, at), e);
      case EK::Name:
      case EK::Indexed: {
        auto b = bounds_.find(e->text);
        if (b == bounds_.end()) break;  // a decision expression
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

  // A copy of `e` with the names in `at` replaced by their expressions.
  static ExprP substituted(const ExprP& e, const std::unordered_map<std::string, ExprP>& at) {
    if (!e) return e;
    if (e->kind == EK::Name) {
      auto it = at.find(e->text);
      if (it != at.end()) return paren(clone(it->second));
    }
    ExprP c = clone(e);
    if (at.empty()) return c;
    for (ExprP& k : c->kids) k = substituted(k, at);
    return c;
  }

  static ExprP number(double v, const ExprP& at) {
    auto n = make_expr();
    n->kind = EK::Number;
    n->line = at->line;
    n->pos = at->pos;
    n->height = 1;
    if (std::fabs(v) < 9e15 && v == std::floor(v)) {
      n->num_kind = DVal::Int;
      n->num.i = static_cast<int64_t>(v);
    } else {
      n->num_kind = DVal::Float;
      n->num.f = v;
    }
    return n;
  }

  static ExprP paren(ExprP e) {
    auto p = make_expr();
    p->kind = EK::Paren;
    p->line = e->line;
    p->pos = e->pos;
    p->height = e->height + 1;
    p->kids = {std::move(e)};
    return p;
  }

  // The value of a number written in the model (through parentheses and
  // signs), if it is one.
  static std::optional<double> literal(const ExprP& e) {
    if (e->kind == EK::Paren) return literal(e->kids[0]);
    if (e->kind == EK::UMinus) {
      auto v = literal(e->kids[0]);
      return v ? std::optional<double>(-*v) : std::nullopt;
    }
    if (e->kind != EK::Number) return std::nullopt;
    if (e->num_kind == DVal::Float) return e->num.f;
    if (e->num_kind == DVal::Int) return double(e->num.i);
    return std::nullopt;
  }

  // piecewise{s1->b1; ...; sn}(x0, y0) x. With slopes that never fall it
  // is convex, the largest of its pieces: kept small, the least t above
  // every piece. With slopes that never rise it is concave, the smallest
  // of its pieces: kept large, the greatest t below every piece. Slopes
  // from the data take the shape the sense needs, and the data are checked
  // for it when the model is compiled. Piece k, through the breakpoints
  // before it, is g_k(x) = s_k (x - b_{k-1}) + G_{k-1}, with G_1 = 0,
  // G_k = G_{k-1} + s_k (b_k - b_{k-1}) and g_1(x) = s_1 (x - b_1); the
  // function is g(x) - g(x0) + y0.
  void lower_piecewise(ExprP& e, int s) {
    const std::string what = "'piecewise'";
    const size_t n = (e->kids.size() - 2) / 2;  // slopes
    auto slope = [&](size_t k) { return e->kids[3 + 2 * k]; };
    auto breakpoint = [&](size_t k) { return e->kids[4 + 2 * k]; };
    expr(e->kids[0], 0);
    const ExprP x = e->kids[0];
    if (!mentions(x))
      fault("A piecewise function of data is not solved: compute its values in the data file.", e->line);
    // The breakpoints must increase (a repeated one would be a step).
    for (size_t k = 0; k + 2 < n; ++k) {
      auto a = literal(breakpoint(k)), b = literal(breakpoint(k + 1));
      if (a && b && !(*a < *b))
        fault("The breakpoints of the piecewise function at line " + std::to_string(e->line) +
                  " must increase, but breakpoint " + std::to_string(k + 2) + " is not above breakpoint " +
                  std::to_string(k + 1) + " (steps, a breakpoint repeated, are not supported).",
              e->line);
    }
    auto affine = [&](const ExprP& slope, const ExprP& arg, const ExprP& from) {
      return binary(EK::Binop, "*", paren(clone(slope)), paren(binary(EK::Binop, "-", clone(arg), clone(from))));
    };
    if (n == 1) {
      // One slope: a line.
      e = paren(binary(EK::Binop, "+", affine(slope(0), x, e->kids[1]), paren(clone(e->kids[2]))));
      return;
    }
    bool rising = true, falling = true, known = true;
    for (size_t k = 0; k + 1 < n; ++k) {
      auto a = literal(slope(k)), b = literal(slope(k + 1));
      if (!a || !b) {
        known = false;
        continue;
      }
      rising = rising && *a <= *b;
      falling = falling && *a >= *b;
    }
    bool convex = s > 0;
    if (!convex_only_ && (s == 0 || (known && !(convex ? rising : falling)))) return exact_piecewise(e);
    if (s == 0 || (known && !(convex ? rising : falling))) {
      std::string shape = known ? (rising    ? "convex (its slopes never fall)"
                                   : falling ? "concave (its slopes never rise)"
                                             : "neither convex nor concave")
                                : "of a shape the data decide";
      std::string where = s > 0 ? "kept small" : s < 0 ? "kept large" : "in a place whose sense is not known";
      fault("The piecewise function at line " + std::to_string(e->line) + " is " + shape + " and " + where +
                ", which is not convex: a piecewise function is solved only where its slopes never fall and the "
                "model keeps it small (a minimized objective, the left of '<='), or its slopes never rise and the "
                "model keeps it large. State it with variables and rows of your own (with booleans and big-M "
                "rows from finite bounds where it must be exact).",
            e->line);
    }
    if (!known)
      for (size_t k = 0; k + 1 < n; ++k) {
        ExprP step = binary(EK::Binop, "-", clone(slope(k + 1)), clone(slope(k)));
        Assert a = data_check(step, convex ? ">=" : "<=", e);
        a.refusal = "The slopes of the piecewise function at line " + std::to_string(e->line) + " must never " +
                    (convex ? "fall, so that the model keeps it small (a convex sense)"
                            : "rise, so that the model keeps it large (a convex sense)") +
                    ", but slope " + std::to_string(k + 2) + " minus slope " + std::to_string(k + 1) + " is ";
        a.advice =
            "State it with variables and rows of your own (with booleans and big-M rows from finite bounds "
            "where it must be exact).";
        checks_.push_back(std::move(a));
      }
    for (size_t k = 0; k + 2 < n; ++k)
      if (!(literal(breakpoint(k)) && literal(breakpoint(k + 1)))) {
        Assert a = data_check(binary(EK::Binop, "-", clone(breakpoint(k + 1)), clone(breakpoint(k))), ">", e);
        a.refusal = "The breakpoints of the piecewise function at line " + std::to_string(e->line) +
                    " must increase, but breakpoint " + std::to_string(k + 2) + " minus breakpoint " +
                    std::to_string(k + 1) + " is ";
        a.advice = "Steps, a breakpoint repeated, are not supported.";
        checks_.push_back(std::move(a));
      }
    // The pieces at `arg`, each with its constant.
    auto pieces = [&](const ExprP& arg) {
      std::vector<ExprP> out;
      out.push_back(affine(slope(0), arg, breakpoint(0)));
      ExprP before;  // G_{k-1}
      for (size_t k = 1; k < n; ++k) {
        ExprP g = affine(slope(k), arg, breakpoint(k - 1));
        if (before) g = binary(EK::Binop, "+", g, clone(before));
        out.push_back(g);
        if (k + 1 < n) {
          ExprP rise = affine(slope(k), breakpoint(k), breakpoint(k - 1));
          before = before ? binary(EK::Binop, "+", before, rise) : rise;
        }
      }
      return out;
    };
    // g(x0): the largest (convex) or smallest (concave) piece there.
    auto at_x0 = make_expr();
    at_x0->kind = convex ? EK::MaxL : EK::MinL;
    at_x0->text = convex ? "maxl" : "minl";
    at_x0->line = e->line;
    at_x0->pos = e->pos;
    for (ExprP& g : pieces(e->kids[1])) {
      at_x0->height = std::max<int>(at_x0->height, g->height + 1);
      at_x0->kids.push_back(std::move(g));
    }
    ExprP shift = paren(binary(EK::Binop, "-", clone(e->kids[2]), at_x0));
    ExprP ref = auxiliary(what, "pwl", e);
    for (ExprP& g : pieces(x)) add_row(ref, convex ? ">=" : "<=", binary(EK::Binop, "+", g, clone(shift)), nullptr);
    e = ref;
  }

  // A piecewise function in a sense its shape does not make convex: t is
  // the piece whose segment holds x, one of
  //   x <= b1 && t == g1(x),  b1 <= x <= b2 && t == g2(x),  ...,  x >= b(n-1) && t == gn(x)
  // (each shifted through the anchor), switched by booleans with big-M rows
  // from the bounds of x and of t, which is declared within the sum of the
  // pieces' bounds.
  void exact_piecewise(ExprP& e) {
    const size_t n = (e->kids.size() - 2) / 2;
    auto slope = [&](size_t k) { return e->kids[3 + 2 * k]; };
    auto breakpoint = [&](size_t k) { return e->kids[4 + 2 * k]; };
    const ExprP x = e->kids[0];
    auto affine = [&](const ExprP& sl, const ExprP& arg, const ExprP& from) {
      return binary(EK::Binop, "*", paren(clone(sl)), paren(binary(EK::Binop, "-", clone(arg), clone(from))));
    };
    auto piece = [&](size_t k, const ExprP& arg) {
      if (k == 0) return affine(slope(0), arg, breakpoint(0));
      ExprP g = affine(slope(k), arg, breakpoint(k - 1));
      for (size_t j = 1; j < k; ++j) g = binary(EK::Binop, "+", g, affine(slope(j), breakpoint(j), breakpoint(j - 1)));
      return g;
    };
    // g(x0): the piece whose segment holds x0.
    ExprP at_x0 = piece(n - 1, e->kids[1]);
    for (size_t k = n - 1; k-- > 0;) {
      auto c = make_expr();
      c->kind = EK::Cond;
      c->line = e->line;
      c->pos = e->pos;
      c->kids = {binary(EK::Binop, "<=", clone(e->kids[1]), clone(breakpoint(k))), piece(k, e->kids[1]), at_x0};
      c->height = std::max<int>(c->kids[1]->height, at_x0->height) + 1;
      at_x0 = c;
    }
    ExprP shift = paren(binary(EK::Binop, "-", clone(e->kids[2]), paren(at_x0)));
    // Written as numbers, the shift is one (every back end reads it in a bound).
    bool numbers = literal(e->kids[1]) && literal(e->kids[2]);
    for (size_t k = 2; k < e->kids.size(); ++k) numbers = numbers && literal(e->kids[k]);
    if (numbers) {
      double x0 = *literal(e->kids[1]), g = 0, rise = 0;
      size_t k = 0;
      while (k + 1 < n && x0 > *literal(breakpoint(k))) ++k;
      for (size_t j = 1; j < k; ++j)
        rise += *literal(slope(j)) * (*literal(breakpoint(j)) - *literal(breakpoint(j - 1)));
      g = *literal(slope(k)) * (x0 - *literal(breakpoint(k == 0 ? 0 : k - 1))) + rise;
      shift = number(*literal(e->kids[2]) - g, e);
    }
    ExprP bound;
    std::vector<ExprP> values;
    for (size_t k = 0; k < n; ++k) {
      values.push_back(binary(EK::Binop, "+", piece(k, x), clone(shift)));
      ExprP m = magnitude(values.back(), "'piecewise'", e);
      bound = bound ? plus(bound, m) : m;
    }
    if (!constant(bound)) numeric_bound(bound, "'piecewise'", e);
    ExprP ref = auxiliary("'piecewise'", "pwl", e);
    auto lo = constant(bound);
    if (lo) {
      aux_.back().lower = number(-*lo, e);
    } else {
      auto neg = make_expr();
      neg->kind = EK::UMinus;
      neg->line = e->line;
      neg->pos = e->pos;
      neg->kids = {paren(clone(bound))};
      neg->height = neg->kids[0]->height + 1;
      aux_.back().lower = neg;
    }
    aux_.back().upper = bound;
    ExprP any;
    for (size_t k = 0; k < n; ++k) {
      ExprP on = binary(EK::Binop, "==", clone(ref), values[k]);
      if (k + 1 < n) on = binary(EK::And, "&&", binary(EK::Binop, "<=", clone(x), clone(breakpoint(k))), on);
      if (k > 0) on = binary(EK::And, "&&", binary(EK::Binop, ">=", clone(x), clone(breakpoint(k - 1))), on);
      any = any ? binary(EK::Or, "||", any, on) : on;
    }
    add_cons(any, nullptr);
    e = ref;
  }

  // A check on the data, when the model is compiled, that `value op 0`
  // wherever `at` stands (the enclosing loops and conditions).
  Assert data_check(const ExprP& value, const char* op, const ExprP& at) {
    Assert a;
    a.line = at->line;
    ExprP filter;
    for (const Level& l : levels_) {
      for (const Iter& it : l.iters) a.iters.push_back(clone_iter(it));
      if (!l.filter) continue;
      filter = filter ? binary(EK::And, "&&", filter, clone(l.filter)) : clone(l.filter);
    }
    a.filter = filter;
    a.cond = binary(EK::Binop, op, clone(value), number(0, at));
    a.shown = clone(value);
    return a;
  }

  // max(...) kept small is the least t above every term; min(...) kept
  // large the greatest t below every term. The terms keep the sense.
  void lower_min_max(ExprP& e, int s) {
    bool is_max = e->kind == EK::MaxL || e->kind == EK::MaxAgg;
    std::string what = is_max ? "'max(...)'" : "'min(...)'";
    if (e->kind == EK::MinL || e->kind == EK::MaxL) what = is_max ? "'maxl(...)'" : "'minl(...)'";
    bool listed = e->kind == EK::MinL || e->kind == EK::MaxL;
    if (s == 0 && listed && !convex_only_) return exact_min_max(e, is_max, what);
    if (s == 0 && !convex_only_) return exact_min_max_over(e, is_max, what);
    if (s != (is_max ? 1 : -1)) refuse(what, e, s, is_max);
    ExprP ref = auxiliary(what, is_max ? "maxval" : "minval", e);
    const char* op = is_max ? ">=" : "<=";
    if (e->kind == EK::MinAgg || e->kind == EK::MaxAgg) {
      Level inner{e->iters(), e->filter()};
      levels_.push_back(inner);
      expr(e->kids[0], s);
      levels_.pop_back();
      add_row(ref, op, clone(e->kids[0]), &inner);
    } else {
      for (ExprP& k : e->kids) {
        expr(k, s);
        add_row(ref, op, clone(k), nullptr);
      }
    }
    e = ref;
  }

  // maxl(...) (minl) where no single sense holds: the auxiliary is above
  // (below) every term and at most (least) one of them, a disjunction
  // switched by booleans with big-M rows from the terms' declared bounds,
  // which bound the auxiliary too.
  void exact_min_max(ExprP& e, bool is_max, const std::string& what) {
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
  void exact_min_max_over(ExprP& e, bool is_max, const std::string& what) {
    Level inner{e->iters(), e->filter()};
    ExprP& body = e->kids[0];
    levels_.push_back(inner);
    expr(body, 0);
    double most = *constant(numeric_bound(body, what, e));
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

  Model& m_;
  std::unordered_set<std::string> names_, decisions_, strings_, scalar_dexprs_, indexed_dexprs_, lowering_dexprs_;
  std::vector<Assert> checks_;  // the signs of data weights, checked on the data
  bool convex_only_ = false;    // trying a sign for a data weight: no exact encodings
  // A decision variable's declared bounds, for the big-M of exact encodings.
  struct Bounds {
    std::string type;
    ExprP lower, upper;
    std::vector<std::string> iterators;  // "i" of "[i in I]", per dimension
  };
  std::unordered_map<std::string, Bounds> bounds_;
  std::unordered_map<std::string, int> uses_;  // the sense a scalar decision expression is used in
  std::unordered_map<std::string, int> data_signs_;  // scalar parameters whose values are known numbers
  std::vector<Level> levels_;
  std::vector<Cons> added_;
  std::vector<Decl> aux_;
};

}  // namespace

void lower_aggregates(Model& m, const DataFile& data) { Lowering(m, data).run(); }

}  // namespace tarvo::opl
