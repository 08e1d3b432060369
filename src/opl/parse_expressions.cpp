// Expressions by precedence, from implication down to primaries: calls of
// the built-in functions (builtin_functions.hpp), piecewise functions,
// aggregates, set expressions and comprehensions.
#include <cmath>
#include <limits>

#include "opl/model_parser.hpp"

namespace tarvo::opl {

namespace {

bool comparison(const Token& t) {
  return t.is("==") || t.is("!=") || t.is("<=") || t.is(">=") || t.is("<") || t.is(">");
}

int direction(std::string_view op) {
  if (op == "<=" || op == "<") return -1;
  if (op == ">=" || op == ">") return 1;
  return 0;
}

}  // namespace

ExprP ModelParser::expression() {
  ExprP l = conditional();
  if (peek().is("=>")) {
    Nest nest(*this, advance());
    ExprP r = expression();
    return binary(EK::Implies, "=>", l, r);
  }
  return l;
}

ExprP ModelParser::conditional() {
  ExprP c = disjunction();
  if (!peek().is("?")) return c;
  Nest nest(*this, peek());
  advance();
  ExprP t = expression();
  expect(":");
  ExprP e = conditional();
  ExprP n = node_at(EK::Cond, c);
  n->kids = {c, t, e};
  return done(n);
}

ExprP ModelParser::disjunction() {
  ExprP l = conjunction();
  while (peek().is("||")) {
    advance();
    l = binary(EK::Or, "||", l, conjunction());
  }
  return l;
}

ExprP ModelParser::conjunction() {
  ExprP l = relation();
  while (peek().is("&&")) {
    advance();
    l = binary(EK::And, "&&", l, relation());
  }
  return l;
}

ExprP ModelParser::relation() {
  ExprP l = additive();
  // e in S, e not in S: membership in a set of data
  bool negated = peek().is_word("not") && peek(1).is_word("in");
  if (negated || peek().is_word("in")) {
    const Token& at = peek();
    if (negated) advance();
    advance();
    ExprP set = additive();
    if (accept("..")) {
      ExprP r = node_at(EK::RangeExpr, set);
      r->kids = {set, additive()};
      set = done(r);
    }
    ExprP in = binary(EK::Binop, "in", l, set);
    if (!negated) return in;
    ExprP n = node(EK::Not, at);
    n->kids = {in};
    return done(n);
  }
  if (!comparison(peek())) return l;
  const Token& op1 = advance();
  ExprP r = additive();
  if (!comparison(peek())) return binary(EK::Binop, std::string(op1.text), l, r);
  const Token& op2 = advance();
  int d1 = direction(op1.text), d2 = direction(op2.text);
  if (d1 == 0 || d1 != d2)
    fail_at(op2, "expected a single comparison, found a second " + describe(op2) +
                     " (only 'lo <= e <= hi' and 'hi >= e >= lo' may be chained)");
  ExprP hi = additive();
  if (comparison(peek())) fail_at(peek(), "expected at most two comparisons in a row, found " + describe(peek()));
  ExprP c = node_at(EK::Chain, l);
  c->text = intern(op1.text);
  c->set_text2(op2.text);
  c->kids = {l, r, hi};
  done(c);
  c->height = c->height + 1;  // as tall as the conjunction it may become (split_chain)
  chains_.push_back(c);
  return c;
}

// A chain that is not a whole constraint (a filter, a condition, a
// logical operand) is the conjunction of its two comparisons:
// 'a < e < b' is 'a < e && e < b'. The middle is a copy (expressions
// have no effects, so reading it twice gives the same value).
void ModelParser::split_chain(Expr& c) {
  ExprP first = binary(EK::Binop, std::string(c.text), c.kids[0], c.kids[1]);
  ExprP second = binary(EK::Binop, c.text2(), clone(c.kids[1]), c.kids[2]);
  c.kind = EK::And;
  c.text = intern("&&");
  c.kids = {std::move(first), std::move(second)};
}

// Set operators are words between two operands, so they need not be reserved.
bool ModelParser::set_operator_ahead() const {
  const Token& t = peek();
  return t.is_word("union") || t.is_word("inter") || t.is_word("diff") || t.is_word("symdiff");
}

ExprP ModelParser::additive() {
  ExprP l = multiplicative();
  int terms = 1;
  while (peek().is("+") || peek().is("-") || set_operator_ahead()) {
    const Token& op = advance();
    if (++terms > kMaxTerms)
      fail_at(op, "expected at most " + std::to_string(kMaxTerms) +
                      " terms in an explicit sum, found more (write long sums with sum(...))");
    l = binary(EK::Binop, std::string(op.text), l, multiplicative());
  }
  return l;
}

ExprP ModelParser::multiplicative() {
  ExprP l = unary();
  while (peek().is("*") || peek().is("/") || peek().is("%") || peek().is_word("mod") || peek().is_word("div")) {
    std::string op(advance().text);
    l = binary(EK::Binop, op, l, unary());
  }
  return l;
}

ExprP ModelParser::unary() {
  const Token& t = peek();
  if (t.is("-") || t.is("+") || t.is("!")) {
    Nest nest(*this, t);
    advance();
    ExprP v = unary();
    if (t.is("+")) return v;
    if (t.is("!")) {
      ExprP n = node(EK::Not, t);
      n->kids = {v};
      return done(n);
    }
    // A minus before a number literal makes a negative literal.
    if (v->kind == EK::Number) {
      DVal x = v->number();
      negate(x);
      v->set_number(std::move(x));
      v->line = t.line;
      v->pos = off(t);
      return v;
    }
    ExprP n = node(EK::UMinus, t);
    n->kids = {v};
    return done(n);
  }
  return power();
}

// a ^ b binds tighter than a sign before it (-2^2 is -4) and groups to
// the right, as in arithmetic.
ExprP ModelParser::power() {
  ExprP l = postfix();
  if (!peek().is("^")) return l;
  advance();
  return binary(EK::Binop, "^", l, unary());
}

void ModelParser::negate(DVal& n) {
  if (n.kind == DVal::Float) {
    n.f = -n.f;
  } else if (n.kind == DVal::Int) {
    if (n.i == std::numeric_limits<int64_t>::min()) {
      n.kind = DVal::Big;
      n.s() = "9223372036854775808";
    } else {
      n.i = -n.i;
    }
  } else if (n.kind == DVal::Big) {
    if (n.s() == "9223372036854775808") {
      n.kind = DVal::Int;
      n.i = std::numeric_limits<int64_t>::min();
      n.s().clear();
    } else if (!n.s().empty() && n.s()[0] == '-') {
      n.s().erase(0, 1);
    } else {
      n.s().insert(0, "-");
    }
  }
}

ExprP ModelParser::postfix() {
  ExprP e = primary();
  while (true) {
    if (peek().is("[")) {
      // A field may hold an array: p.use[r] (the indices follow the base).
      if (e->kind != EK::Name && e->kind != EK::Indexed && e->kind != EK::Field)
        fail_at(peek(), "expected an operator, found '[' (only a name can be indexed)");
      Nest nest(*this, peek());
      advance();
      if (e->kind == EK::Name) {
        ExprP n = node_at(EK::Indexed, e);
        n->text = e->text;
        e = n;
      }
      do {
        e->kids.push_back(expression());
      } while (accept(","));
      expect("]");
      e = done(e);
    } else if (peek().is(".")) {
      advance();
      const Token& f = peek();
      if (f.kind != Tok::Ident) expected("a field name after '.'");
      advance();
      ExprP n = node_at(EK::Field, e);
      n->text = intern(f.text);
      n->kids = {e};
      e = done(n);
    } else {
      return e;
    }
  }
}

// Whether the tokens ahead read "i in" or "i, j, ... in" (an iterator list).
bool ModelParser::iterator_list_ahead() const {
  size_t k = peek().is_word("ordered") && peek(1).kind == Tok::Ident ? 1 : 0;
  while (true) {
    if (peek(k).kind != Tok::Ident) return false;
    if (peek(k + 1).is_word("in")) return true;
    if (!peek(k + 1).is(",")) return false;
    k += 2;
  }
}

ExprP ModelParser::primary() {
  const Token& t = peek();
  switch (t.kind) {
    case Tok::Int:
    case Tok::Float: {
      advance();
      ExprP n = node(EK::Number, t);
      n->set_number(number_value(t, false));
      return n;
    }
    case Tok::String: {
      advance();
      ExprP n = node(EK::String, t);
      n->text = intern(string_value(t));
      return n;
    }
    case Tok::Punct:
      if (t.is("(")) {
        Nest nest(*this, t);
        advance();
        ExprP inner = expression();
        expect(")");
        ExprP n = node(EK::Paren, t);
        n->kids = {inner};
        return done(n);
      }
      if (t.is("{")) return set_expression();
      if (t.is("<")) {
        Nest nest(*this, t);
        advance();
        ExprP n = node(EK::Tuple, t);
        do {
          n->kids.push_back(additive());
        } while (accept(","));
        expect(">");
        return done(n);
      }
      break;
    case Tok::Ident: {
      std::string_view w = t.text;
      if (w == "true" || w == "false") {
        advance();
        ExprP n = node(EK::Bool, t);
        n->b = w == "true";
        return n;
      }
      if (w == "infinity" || w == "maxint") {
        advance();
        ExprP n = node(EK::Number, t);
        if (w == "infinity") {
          n->num_kind = DVal::Float;
          n->num.f = HUGE_VAL;
        } else {
          n->num_kind = DVal::Int;
          n->num.i = 2147483647;
        }
        return n;
      }
      if (w == "piecewise" && peek(1).is("{")) return piecewise();
      // (a function taken over data only where '(' follows: otherwise a name)
      if (const BuiltinFunction* f = find_builtin(w); f && (f->syntax != CallSyntax::DataCall || peek(1).is("(")))
        return builtin_call(*f);
      if (auto f = pwl_functions_.find(std::string(w)); f != pwl_functions_.end()) {
        if (!peek(1).is("(") && !peek(1).is("["))
          fail_at(peek(1), "expected '(' and the argument of the piecewise linear function '" + std::string(w) +
                               "', found " + describe(peek(1)));
        return pwl_function_call(f->second);
      }
      if (reserved(w)) break;
      if (peek(1).is("(")) refuse_function(t);
      advance();
      ExprP n = node(EK::Name, t);
      n->text = intern(w);
      return n;
    }
    default: break;
  }
  expected("an expression");
}

// A call of a built-in function, as its table says it is written.
ExprP ModelParser::builtin_call(const BuiltinFunction& f) {
  const Token& t = peek();
  bool min = f.name == "min" || f.name == "minl";
  switch (f.syntax) {
    case CallSyntax::Iterated: return aggregate(EK::Sum);
    case CallSyntax::IteratedOrList:
      if (peek(1).is("(")) {
        pos_ += 2;
        bool agg = iterator_list_ahead();
        pos_ -= 2;
        if (agg) return aggregate(min ? EK::MinAgg : EK::MaxAgg);
      }
      return call(min ? EK::MinL : EK::MaxL);
    case CallSyntax::List: return call(min ? EK::MinL : EK::MaxL);
    case CallSyntax::Call: {
      ExprP n = call(EK::Call);
      size_t count = n->kids.size();
      if (count < f.min_args || count > f.max_args)
        fail_at(t, "expected " + (f.min_args == 1 ? std::string("one") : std::to_string(f.min_args)) + " argument" +
                       (f.min_args == 1 ? "" : "s") + " for " + std::string(f.name) + ", found " +
                       std::to_string(count));
      return n;
    }
    case CallSyntax::DataCall: break;
  }
  return call(EK::Call);
}

// {s1 -> b1; ...; sn}: the slopes and breakpoints of a piecewise function.
std::vector<ExprP> ModelParser::pieces() {
  std::vector<ExprP> parts;
  expect("{");
  while (true) {
    parts.push_back(additive());
    if (!accept("->")) break;
    parts.push_back(additive());
    expect(";");
  }
  accept(";");
  expect("}");
  return parts;
}

// piecewise{s1 -> b1; ...; sn}(x0, y0) x: the slopes s1..sn, the
// breakpoints between them, the point the function passes through (the
// origin when not given) and its argument. A Call "piecewise" with the
// kids x, x0, y0, s1, b1, ..., sn, which the aggregates' lowering turns
// into rows.
ExprP ModelParser::piecewise() {
  const Token& t = advance();
  Nest nest(*this, t);
  ExprP n = node(EK::Call, t);
  n->text = "piecewise";
  std::vector<ExprP> parts = pieces();
  ExprP x0, y0, arg;
  if (peek().is("(")) {
    const Token& open = advance();
    ExprP first = expression();
    if (accept(",")) {
      x0 = first;
      y0 = expression();
      expect(")");
    } else {
      expect(")");
      arg = node(EK::Paren, open);
      arg->kids = {first};
      arg = done(arg);
    }
  }
  if (!arg) arg = postfix();
  n->kids = {arg, x0 ? x0 : zero(t), y0 ? y0 : zero(t)};
  for (ExprP& p : parts) n->kids.push_back(std::move(p));
  return done(n);
}

ExprP ModelParser::pwl_function_call(const PwlFunction& f) {
  const Token& t = advance();
  Nest nest(*this, t);
  std::vector<ExprP> at;
  while (accept("[")) {
    do at.push_back(expression());
    while (accept(","));
    expect("]");
  }
  if (at.size() != f.indices.size())
    fail_at(t, "expected " + std::to_string(f.indices.size()) + " ind" + (f.indices.size() == 1 ? "ex" : "ices") +
                   " for the piecewise linear function '" + std::string(t.text) + "', found " +
                   std::to_string(at.size()));
  const Token& open = peek();
  expect("(");
  ExprP arg = node(EK::Paren, open);
  arg->kids = {expression()};
  expect(")");
  ExprP n = node(EK::Call, t);
  n->text = f.pieces->text;
  n->kids = {done(arg)};
  for (size_t k = 1; k < f.pieces->kids.size(); ++k) n->kids.push_back(with_indices(f.pieces->kids[k], f, at, t));
  return done(n);
}

// A copy of a piece with the function's index names read as the call's indices.
ExprP ModelParser::with_indices(const ExprP& e, const PwlFunction& f, const std::vector<ExprP>& at, const Token& t) {
  if (e->kind == EK::Name)
    for (size_t k = 0; k < f.indices.size(); ++k)
      if (e->text == f.indices[k]) {
        ExprP p = node(EK::Paren, t);
        p->kids = {clone(at[k])};
        return done(p);
      }
  ExprP c = make_expr(*e);
  c->line = t.line;
  c->pos = off(t);
  for (ExprP& k : c->kids) k = with_indices(k, f, at, t);
  return c;
}

ExprP ModelParser::zero(const Token& t) {
  ExprP z = node(EK::Number, t);
  z->num_kind = DVal::Int;
  z->num.i = 0;
  return z;
}

ExprP ModelParser::aggregate(EK kind) {
  const Token& t = advance();
  Nest nest(*this, t);
  ExprP n = node(kind, t);
  expect("(");
  iterators(n->iters_mut(), n->filter_slot());
  expect(")");
  n->kids = {multiplicative()};
  return done(n);
}

ExprP ModelParser::call(EK kind) {
  const Token& t = advance();
  Nest nest(*this, t);
  ExprP n = node(kind, t);
  n->text = intern(t.text);
  expect("(");
  do {
    ExprP a = expression();
    if (peek().is("..")) {
      // asSet(1..n): a range as a value.
      ExprP r = node_at(EK::RangeExpr, a);
      advance();
      r->kids = {a, additive()};
      a = done(r);
    }
    n->kids.push_back(a);
  } while (accept(","));
  expect(")");
  return done(n);
}

// Whether a '|' stands at the top level of the bracket that starts here.
bool ModelParser::comprehension_ahead() const {
  int depth = 0;
  for (size_t k = 0;; ++k) {
    const Token& t = peek(k);
    if (t.kind == Tok::End) return false;
    if (t.is("{") || t.is("[") || t.is("(") || t.is("#[") || t.is("#<")) ++depth;
    else if (t.is("}") || t.is("]") || t.is(")") || t.is("]#") || t.is(">#")) {
      if (--depth == 0) return false;
    } else if (t.is("|") && depth == 1) {
      return true;
    } else if (t.is(";") && depth <= 1) {
      return false;
    }
  }
}

// Whether a set operator follows the bracket group that starts here
// ({1, 2} union S).
bool ModelParser::set_operator_after_group() const {
  int depth = 0;
  for (size_t k = 0;; ++k) {
    const Token& t = peek(k);
    if (t.kind == Tok::End) return false;
    if (t.is("{") || t.is("[") || t.is("(") || t.is("#[") || t.is("#<")) ++depth;
    else if ((t.is("}") || t.is("]") || t.is(")") || t.is("]#") || t.is(">#")) && --depth == 0) {
      const Token& n = peek(k + 1);
      return n.is_word("union") || n.is_word("inter") || n.is_word("diff") || n.is_word("symdiff");
    }
  }
}

// { a, b } or { e | i in S : cond }.
ExprP ModelParser::set_expression() {
  const Token& t = advance();
  Nest nest(*this, t);
  if (accept("}")) return done(node(EK::SetLit, t));
  ExprP first = expression();
  if (accept("|")) {
    ExprP n = node(EK::Comprehension, t);
    n->text = "set";
    n->kids = {first};
    iterators(n->iters_mut(), n->filter_slot());
    expect("}");
    return done(n);
  }
  ExprP n = node(EK::SetLit, t);
  n->kids.push_back(first);
  while (accept(",")) n->kids.push_back(expression());
  expect("}");
  return done(n);
}

// [ k : v | i in S ] or [ v | i in S ], the '[' ahead.
ExprP ModelParser::array_comprehension() {
  const Token& t = advance();
  Nest nest(*this, t);
  ExprP n = node(EK::Comprehension, t);
  ExprP first = expression();
  if (accept(":")) {
    n->text = "map";
    // [ t.d : [ t.c : t.v ] | t in S ]: an array by keys of arrays by keys.
    n->kids = {first, peek().is("[") ? inner_array() : expression()};
  } else {
    n->text = "list";
    n->kids = {first};
  }
  expect("|");
  iterators(n->iters_mut(), n->filter_slot());
  expect("]");
  return done(n);
}

// The value of an entry of an array by keys that is itself one: a
// comprehension, or one entry [ k : v ] (a comprehension over nothing).
ExprP ModelParser::inner_array() {
  if (comprehension_ahead()) return array_comprehension();
  const Token& t = advance();
  Nest nest(*this, t);
  ExprP n = node(EK::Comprehension, t);
  n->text = "map";
  ExprP key = expression();
  expect(":");
  n->kids = {key, peek().is("[") ? inner_array() : expression()};
  expect("]");
  return done(n);
}

}  // namespace tarvo::opl
