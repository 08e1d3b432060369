// Piecewise functions of decision variables: the largest (smallest) of
// their pieces where the sense keeps them convex, with checks on the data
// for the shape the sense needs, and the piece whose segment holds the
// argument elsewhere.
#include "opl/aggregates_lowering.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace tarvo::opl::aggregate_lowering {

// piecewise{s1->b1; ...; sn}(x0, y0) x. With slopes that never fall it
// is convex, the largest of its pieces: kept small, the least t above
// every piece. With slopes that never rise it is concave, the smallest
// of its pieces: kept large, the greatest t below every piece. Slopes
// from the data take the shape the sense needs, and the data are checked
// for it when the model is compiled. Piece k, through the breakpoints
// before it, is g_k(x) = s_k (x - b_{k-1}) + G_{k-1}, with G_1 = 0,
// G_k = G_{k-1} + s_k (b_k - b_{k-1}) and g_1(x) = s_1 (x - b_1); the
// function is g(x) - g(x0) + y0.
void Lowering::lower_piecewise(ExprP& e, int s) {
  const std::string what = "'piecewise'";
  const size_t n = (e->kids.size() - 2) / 2;  // slopes
  auto slope = [&](size_t k) { return e->kids[3 + 2 * k]; };
  auto breakpoint = [&](size_t k) { return e->kids[4 + 2 * k]; };
  expr(e->kids[0], 0);
  const ExprP x = e->kids[0];
  if (!mentions(x)) fault("A piecewise function of data is not solved: compute its values in the data file.", e->line);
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
  // (bounded where the numbers allow, as abs is: a comparison switched over
  // it needs its bounds)
  const std::optional<double> most = piecewise_bound(e);
  ExprP ref = auxiliary(what, "pwl", e);
  if (most) {
    aux_.back().lower = number(-*most, e);
    aux_.back().upper = number(*most, e);
  }
  for (ExprP& g : pieces(x)) add_row(ref, convex ? ">=" : "<=", binary(EK::Binop, "+", g, clone(shift)), nullptr);
  e = ref;
}

// A bound of |f(x)| for piecewise{...}(x0, y0) x whose slopes, breakpoints
// and anchor are numbers and whose argument's variables have numeric
// bounds: the sum of the pieces' bounds there (f is one of them); nullopt
// otherwise.
std::optional<double> Lowering::piecewise_bound(const ExprP& e) {
  const size_t n = (e->kids.size() - 2) / 2;
  for (size_t k = 1; k < e->kids.size(); ++k)
    if (!literal(e->kids[k])) return std::nullopt;
  auto value = [&](size_t k) { return *literal(e->kids[k]); };
  auto slope = [&](size_t k) { return value(3 + 2 * k); };
  auto breakpoint = [&](size_t k) { return value(4 + 2 * k); };
  // g at a number, as the pieces read it (see lower_piecewise)
  auto g = [&](double t) {
    if (t <= breakpoint(0) || n == 1) return slope(0) * (t - breakpoint(0));
    double rise = 0;
    for (size_t k = 1; k < n; ++k) {
      if (k + 1 == n || t <= breakpoint(k)) return rise + slope(k) * (t - breakpoint(k - 1));
      rise += slope(k) * (breakpoint(k) - breakpoint(k - 1));
    }
    return rise;
  };
  const double shift = value(2) - g(value(1));
  ExprP x = e->kids[0];
  ExprP bound = bound_if_numeric(x, e);
  std::optional<double> reach = bound ? constant(bound) : std::nullopt;
  if (!reach) return std::nullopt;
  // |g(t)| over |t| <= reach: its largest at an end or a breakpoint within
  double most = 0;
  std::vector<double> at = {-*reach, *reach};
  for (size_t k = 0; k + 1 < n; ++k)
    if (std::fabs(breakpoint(k)) <= *reach) at.push_back(breakpoint(k));
  for (double t : at) most = std::max(most, std::fabs(g(t) + shift));
  return std::isfinite(most) ? std::optional<double>(most) : std::nullopt;
}

// A piecewise function in a sense its shape does not make convex: t is
// the piece whose segment holds x, one of
//   x <= b1 && t == g1(x),  b1 <= x <= b2 && t == g2(x),  ...,  x >= b(n-1) && t == gn(x)
// (each shifted through the anchor), switched by booleans with big-M rows
// from the bounds of x and of t, which is declared within the sum of the
// pieces' bounds.
void Lowering::exact_piecewise(ExprP& e) {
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
    for (size_t j = 1; j < k; ++j) rise += *literal(slope(j)) * (*literal(breakpoint(j)) - *literal(breakpoint(j - 1)));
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

}  // namespace tarvo::opl::aggregate_lowering
