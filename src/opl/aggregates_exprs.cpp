// The expressions the lowering of aggregates builds: sums over copied
// iterators, binary nodes, negations, numbers, and bounds folded to a
// number where the model writes their parts as numbers.
#include "opl/aggregates_lowering.hpp"

#include <algorithm>
#include <cmath>

namespace tarvo::opl::aggregate_lowering {

// sum(iters : filter) body, at the place of `at`; iterators and filter copied.
ExprP Lowering::sum_over(const std::vector<Iter>& iters, const ExprP& filter, ExprP body, const ExprP& at) {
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

ExprP Lowering::binary(EK kind, const char* op, ExprP l, ExprP r) {
  auto b = make_expr();
  b->kind = kind;
  b->text = op;
  b->line = l->line;
  b->pos = l->pos;
  b->height = std::max<int>(l->height, r->height) + 1;
  b->kids = {std::move(l), std::move(r)};
  return b;
}

Iter Lowering::clone_iter(const Iter& i) {
  Iter c = i;
  c.range.start = clone(i.range.start);
  c.range.end = clone(i.range.end);
  for (ExprP& x : c.range.indices) x = clone(x);
  for (ExprP& x : c.pattern_exprs) x = clone(x);
  return c;
}

ExprP Lowering::negated(const ExprP& e) {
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

// abs(e) and a + b, folded to a number where the model writes them as numbers
// (every back end reads a number as a bound; not every one folds a call).
// The value of an expression of numbers written in the model, if it is one.
std::optional<double> Lowering::constant(const ExprP& e) {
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
ExprP Lowering::abs_of(const ExprP& e) {
  if (auto v = constant(e)) return number(std::fabs(*v), e);
  ExprP square = binary(EK::Binop, "*", paren(clone(e)), paren(clone(e)));
  return paren(binary(EK::Binop, "/", paren(binary(EK::Binop, "+", square, number(1, e))), number(2, e)));
}

ExprP Lowering::plus(ExprP a, ExprP b) {
  auto x = constant(a), y = constant(b);
  if (x && y) return number(*x + *y, a);
  return binary(EK::Binop, "+", std::move(a), std::move(b));
}

ExprP Lowering::times(const char* op, ExprP a, ExprP b) {
  auto x = constant(a), y = constant(b);
  if (x && y && (op[0] == '*' || *y != 0)) return number(op[0] == '*' ? *x * *y : *x / *y, a);
  return binary(EK::Binop, op, std::move(a), std::move(b));
}

ExprP Lowering::call(const char* name, std::vector<ExprP> kids, const ExprP& at) {
  auto c = make_expr();
  c->kind = EK::Call;
  c->text = name;
  c->line = at->line;
  c->pos = at->pos;
  for (const ExprP& k : kids) c->height = std::max<int>(c->height, k->height + 1);
  c->kids = std::move(kids);
  return c;
}

// A copy of `e` with the names in `at` replaced by their expressions.
ExprP Lowering::substituted(const ExprP& e, const std::unordered_map<std::string, ExprP>& at) {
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

ExprP Lowering::number(double v, const ExprP& at) {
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

ExprP Lowering::paren(ExprP e) {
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
std::optional<double> Lowering::literal(const ExprP& e) {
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

}  // namespace tarvo::opl::aggregate_lowering
