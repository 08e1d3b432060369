// Folding: data expressions computed when the model is compiled, written
// back as constants; asserts, and constraints that test only data, decided
// now.
#include "opl/semantics/folding.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/stack_room.hpp"
#include "opl/exact_integers.hpp"
#include "opl/semantics/data_checks.hpp"
#include "opl/semantics/expressions.hpp"
#include "opl/semantics/lowerings.hpp"
#include "opl/semantics/names.hpp"
#include "opl/semantics/reshape.hpp"

namespace tarvo::opl::sem {

// Whether an expression needs the compile-time evaluator: the forms that
// only data can take (sets, comprehensions, set functions, aggregates,
// logic) rather than the arithmetic the plain folding covers.
static bool compile_time_only(const ExprP& e) {
  if (!e) return false;
  switch (e->kind) {
    case EK::SetLit:
    case EK::Comprehension:
    case EK::RangeExpr:
    case EK::Sum:
    case EK::MinAgg:
    case EK::MaxAgg:
    case EK::And:
    case EK::Or:
    case EK::Not:
    case EK::Implies:
    case EK::Cond: return true;
    // sqrt alone is left to the plain folding, and then only if its argument is: sqrt(4) yields
    // false here, while sqrt over an aggregate yields true, as does a call of any other function.
    case EK::Call: return e->text != "sqrt" || compile_time_only(e->kids[0]);
    case EK::Binop:
      // The four plain operators break out to the operand loop below; a comparison, "in" or "^"
      // settles the answer at once.
      if (!(e->text == "+" || e->text == "-" || e->text == "*" || e->text == "/")) return true;
      break;
    default: break;
  }
  // One such operand sends the whole expression to the evaluator: in 2 * sum(...) the product
  // itself is plain, but its right side is not.
  for (const ExprP& k : e->kids)
    if (compile_time_only(k)) return true;
  return false;
}

static std::optional<DVal> fold_indexed(State& st, const ExprP& e);
static int compare_numbers(const DVal& a, const DVal& b);
static DVal arith(char op, const DVal& a, const DVal& b, int line);
static bool data_test(State& st, const ExprP& e);
static bool test_now(State& st, const Cons& c, const std::vector<std::pair<const Cons*, bool>>& outer);

// Runs the evaluator and turns its two exceptions into faults. A decision variable is reported at
// the caller's line, with the place of the read in the text; a name without a value is reported at
// its own line.
Typed evaluate_now(State& st, const ExprP& e, const std::string& what, int line) {
  Evaluator ev(st.names);
  try {
    return ev.eval(e);
  } catch (const ReadsDecision& r) {
    fault(what + " reads the decision variable " + q(r.name) + " (line " + std::to_string(r.line) +
              "); a value computed from decision variables is known only after the solve.",
          line);
  } catch (const NotKnownNow& n) {
    fault(what + " reads " + q(n.name) + ", which has no value when the model is compiled.", n.line);
  }
}

void check_assert(State& st, const Assert& a) {
  Evaluator ev(st.names);
  try {
    // The callback runs once for each binding that passes the filter. The iterators are still
    // bound in `ev` while the message is built, which is why their values can be read back through
    // the same evaluator.
    ev.for_each(a.iters, a.filter, [&]() {
      if (ev.truth(a.cond, "an assert")) return;
      std::string where;
      for (const Iter& it : a.iters) {
        if (!it.pattern.empty()) {
          for (const std::string& p : it.pattern) {
            if (p.empty()) continue;
            // A value is fetched by evaluating a name node made for the purpose, so a bound index
            // is read in the same way as in the condition.
            auto n = make_expr();
            n->kind = EK::Name;
            n->text = p;
            where += (where.empty() ? "" : ", ") + p + " = " + data_text(ev.eval(n).v);
          }
          continue;
        }
        auto n = make_expr();
        n->kind = EK::Name;
        n->text = it.name;
        where += (where.empty() ? "" : ", ") + it.name + " = " + data_text(ev.eval(n).v);
      }
      // An assert that carries its own refusal text reports that with the value of `shown`, which
      // is evaluated only on this path; the others get the general message.
      if (!a.refusal.empty())
        fault(a.refusal + data_text(ev.eval(a.shown).v) + (where.empty() ? "" : " for " + where) + ". " + a.advice,
              a.line);
      fault("The assert at line " + std::to_string(a.line) + " does not hold" + (where.empty() ? "" : " for " + where) +
                ".",
            a.line);
    });
  } catch (const ReadsDecision& r) {
    fault("An assert checks data, but this one reads the decision variable " + q(r.name) + ".", a.line);
  } catch (const NotKnownNow& n) {
    fault("The assert reads " + q(n.name) + ", which has no value when the model is compiled.", a.line);
  }
}

void fold_value(State& st, DVal& v, const Where& w) {
  switch (v.kind) {
    case DVal::Pending: {
      // Two ways to a constant: forms that need the evaluator go straight to it, and the rest are
      // checked and then folded. Both replace `v` as a whole, so its line must be saved first and
      // put back afterwards.
      if (compile_time_only(v.pending())) {
        int line = v.line ? v.line : w.line;
        Typed t = evaluate_now(st, v.pending(), w.what, line);
        v = std::move(t.v);
        v.line = line;
        break;
      }
      st.folding_value = true;
      // The check takes the expression by reference and may replace it, so the fold below asks for
      // v.pending() again instead of keeping an earlier copy.
      check_data_expr(st, v.pending(), "the value of a declaration");
      st.folding_value = false;
      std::optional<DVal> c = fold(st, v.pending());
      if (!c)
        fault(w.what +
                  " must be a constant: numbers, strings, true/false, parameters (also indexed, and fields "
                  "of tuples) combined with + - * /, minl, maxl and sqrt (found an expression that is not).",
              v.line ? v.line : w.line);
      int line = v.line;
      v = std::move(*c);
      v.line = line;
      break;
    }
    case DVal::List:
    case DVal::Set:
    case DVal::Tuple:
      for (DVal& x : v.items()) fold_value(st, x, w);
      break;
    case DVal::Map:
      // Keys are folded as well as values, since a later lookup compares each key with a constant
      // index.
      for (auto& [k, x] : v.entries()) {
        fold_value(st, k, w);
        fold_value(st, x, w);
      }
      break;
    default: break;
  }
}

// An empty result means "not a constant" and leaves the decision to the caller. A fault is kept
// for expressions that are constant but have no usable value, such as sqrt(-1), 1 / 0 or an
// integer with too many digits. One operand that does not fold makes the whole expression not
// fold.
std::optional<DVal> fold(State& st, const ExprP& e) {
  if (stack_nearly_used_up()) fault(kTooDeepForStack, e->line);
  DVal out;
  out.line = e->line;
  switch (e->kind) {
    case EK::Number: return e->number();
    case EK::Bool:
      out.kind = DVal::Bool;
      out.b = e->b;
      return out;
    case EK::String:
      out.kind = DVal::Str;
      out.s() = e->text;
      return out;
    case EK::Paren: return fold(st, e->kids[0]);
    case EK::Name: {
      // An index in scope hides a parameter of the same name and has no single value here, so this
      // test must come before the lookup.
      if (in_scope(st, e->text)) return std::nullopt;
      const Sym* s = find(st, e->text);
      if (!s || s->cat != Sym::Param || !s->decl->dims.empty() || !s->value) return std::nullopt;
      // Scalars and tuples can stand as constants; a parameter that holds a set or another
      // collection does not fold by its bare name.
      if (!s->value->is_scalar() && s->value->kind != DVal::Tuple) return std::nullopt;
      return *s->value;
    }
    case EK::Indexed: return fold_indexed(st, e);
    case EK::Field: {
      std::optional<DVal> base = fold(st, e->kids[0]);
      const Sym* type = find(st, e->kids[0]->sem_type());
      if (!base || base->kind != DVal::Tuple || !type || type->cat != Sym::TupleType) return std::nullopt;
      // Tuple values carry no field names, so the position comes from the declared order: with
      // fields a, b, the expression t.b finds k = 1 and returns items()[1].
      const std::vector<TupleField>& fields = type->decl->fields;
      for (size_t k = 0; k < fields.size() && k < base->items().size(); ++k)
        if (fields[k].name == e->text) return base->items()[k];
      return std::nullopt;
    }
    case EK::UMinus: {
      std::optional<DVal> v = fold(st, e->kids[0]);
      if (!v || !v->is_number()) return std::nullopt;
      // A float only flips its sign. Integers go through arith as 0 - v, so that -5 is computed as
      // 0 - 5 and a result that does not fit the machine integer stays exact.
      if (v->kind == DVal::Float) {
        v->f = -v->f;
        return v;
      }
      DVal zero;
      return arith('-', zero, *v, e->line);
    }
    case EK::Binop: {
      std::optional<DVal> l = fold(st, e->kids[0]);
      std::optional<DVal> r = fold(st, e->kids[1]);
      if (!l || !r || e->text.size() != 1 || e->text == "^") return std::nullopt;
      // Two strings are joined here, "a" + "b" giving "ab", before the number tests below turn
      // down a string paired with anything else.
      if (e->text == "+" && l->kind == DVal::Str && r->kind == DVal::Str) {
        out.kind = DVal::Str;
        out.s() = l->s() + r->s();
        return out;
      }
      // Booleans pass along with numbers, and arith treats them as integers.
      if (!l->is_number() && l->kind != DVal::Bool) return std::nullopt;
      if (!r->is_number() && r->kind != DVal::Bool) return std::nullopt;
      return arith(e->text[0], *l, *r, e->line);
    }
    case EK::MinL:
    case EK::MaxL: {
      std::optional<DVal> best;
      for (const ExprP& k : e->kids) {
        std::optional<DVal> v = fold(st, k);
        if (!v || !v->is_number()) return std::nullopt;
        // The first operand becomes `best` whatever it is; later ones replace it only when
        // strictly better. On a tie the earlier one stays, so minl(2, 2.0) keeps the integer 2.
        int c = best ? compare_numbers(*v, *best) : 0;
        if (!best || (e->kind == EK::MinL ? c < 0 : c > 0)) best = v;
      }
      return best;
    }
    case EK::Call: {
      if (e->text != "sqrt") return std::nullopt;
      std::optional<DVal> v = fold(st, e->kids[0]);
      if (!v || !v->is_number()) return std::nullopt;
      if (v->to_double() < 0)
        fault("A constant expression has no value: sqrt(" + data_text(*v) + ") is undefined.", e->line);
      // The root is a float even when it is whole: sqrt(9) gives 3.0, which fold_int still accepts
      // as a bound.
      out.kind = DVal::Float;
      out.f = std::sqrt(v->to_double());
      return out;
    }
    case EK::Tuple: {
      out.kind = DVal::Tuple;
      for (const ExprP& k : e->kids) {
        std::optional<DVal> v = fold(st, k);
        if (!v) return std::nullopt;
        out.items().push_back(std::move(*v));
      }
      return out;
    }
    default: return std::nullopt;
  }
}

// The entry of a parameter or tuple array at constant indices, when its
// data is known now. An index outside the array is a fault.
static std::optional<DVal> fold_indexed(State& st, const ExprP& e) {
  if (in_scope(st, e->text)) return std::nullopt;
  const Sym* s = find(st, e->text);
  if (!s || (s->cat != Sym::Param && s->cat != Sym::TupleArray) || !s->value) return std::nullopt;
  std::vector<DVal> indices;
  for (const ExprP& k : e->kids) {
    std::optional<DVal> v = fold(st, k);
    if (!v) return std::nullopt;
    indices.push_back(std::move(*v));
  }
  // What is known of each dimension; infos[level] belongs to indices[level], and `at` descends one
  // nesting level of the data for each index.
  std::vector<DimInfo> infos = dim_infos(st, s->decl->dims);
  const DVal* at = s->value;
  for (size_t level = 0; level < indices.size(); ++level) {
    const DVal& index = indices[level];
    // Ends in a fault either way. An index outside a known dimension is named as such; one that
    // belongs to it, or cannot be judged, is reported as having no value. The position is added
    // only when there are several indices.
    auto missing = [&]() {
      std::string position = indices.size() == 1 ? "" : " at the " + ordinal(level) + " index";
      if (infos[level].known && !infos[level].contains(index))
        fault("The index " + data_text(index) + position + " of " + q(e->text) + " is not in the " +
                  infos[level].label + ".",
              e->line);
      fault(q(e->text) + " has no value for the index " + data_text(index) + position + ".", e->line);
    };
    // A list holds its entries in the order of the dimension, so the index is first turned into a
    // position: in a dimension 3..7 the index 5 is at position 2. A list shorter than its
    // dimension ends in missing(), and without a known dimension nothing can be placed.
    if (at->kind == DVal::List) {
      if (!infos[level].known) return std::nullopt;
      std::optional<size_t> pos = infos[level].position(index);
      if (!pos || *pos >= at->items().size()) missing();
      at = &at->items()[*pos];
    } else if (at->kind == DVal::Map) {
      const DVal* hit = nullptr;
      // The loop does not stop at the first match, so among equal keys the last entry counts.
      for (const auto& [key, val] : at->entries())
        if (data_equal(key, index)) hit = &val;
      if (!hit && indices.size() - level > 1) {
        // A tuple key stands for all remaining indices at once.
        DVal whole;
        // Tried only after the single index has failed and when at least two indices are left.
        // With indices 1, 2, 3 at level 1 the key is <2, 3>; a match uses up all of them, hence
        // the direct return.
        whole.kind = DVal::Tuple;
        whole.items().assign(indices.begin() + static_cast<std::ptrdiff_t>(level), indices.end());
        for (const auto& [key, val] : at->entries())
          if (data_equal(key, whole)) return val;
      }
      if (!hit) missing();
      at = hit;
    } else {
      // Indices remain but the value has no further level to enter.
      return std::nullopt;
    }
  }
  // With fewer indices than levels this is still a list or map; callers that need a number test
  // the kind.
  return *at;
}

// -1, 0 or 1 as a < b, a == b or a > b; integers exactly.
static int compare_numbers(const DVal& a, const DVal& b) {
  // Going through double would make 9007199254740992 and 9007199254740993 equal, so integers take
  // the exact comparison unless the other side is a float.
  if (a.kind != DVal::Float && b.kind != DVal::Float) return compare_integers(a, b);
  double x = a.to_double(), y = b.to_double();
  return x < y ? -1 : x > y ? 1 : 0;
}

// Arithmetic on folded numbers: integers stay exact integers except for
// '/', which divides exactly (a float).
static DVal arith(char op, const DVal& a, const DVal& b, int line) {
  auto integral = [](const DVal& v) { return v.kind == DVal::Int || v.kind == DVal::Big || v.kind == DVal::Bool; };
  // '/' is kept out on purpose: 7 / 2 is 3.5 and 6 / 2 is the float 3.0, not an integer.
  if (op != '/' && integral(a) && integral(b)) {
    std::optional<DVal> r = exact_integer(op, a, b);
    if (!r)
      fault("An integer in a constant expression is too large (more than " + std::to_string(kMaxIntegerDigits) +
                " digits).",
            line);
    return *r;
  }
  double p = a.to_double(), r = b.to_double();
  DVal out;
  out.kind = DVal::Float;
  switch (op) {
    case '+': out.f = p + r; break;
    case '-': out.f = p - r; break;
    case '*': out.f = p * r; break;
    default:
      // Tested before dividing, so x / 0 stops here with its own message instead of becoming an
      // infinity.
      if (r == 0) fault("Division by zero in a constant expression.", line);
      out.f = p / r;
  }
  // Catches results such as infinity minus infinity. Because no NaN leaves this function,
  // compare_numbers does not meet one that was computed here.
  if (std::isnan(out.f))
    fault("A constant expression has no value: " + data_text(a) + " " + op + " " + data_text(b) + " is undefined.",
          line);
  return out;
}

std::optional<int64_t> fold_int(State& st, const ExprP& e) {
  std::optional<DVal> v = fold(st, e);
  if (!v) return std::nullopt;
  if (v->kind == DVal::Int) return v->i;
  // A whole float counts as an integer, so a bound of 6 / 2 gives 3 while 7 / 2 gives nothing. The
  // limit 9e18 lies below the largest int64_t, about 9.22e18, which keeps the cast defined. Big
  // integers and booleans give nothing.
  if (v->kind == DVal::Float && std::floor(v->f) == v->f && std::fabs(v->f) < 9e18) return static_cast<int64_t>(v->f);
  return std::nullopt;
}

// Replaces `e` in the caller's tree by its constant and returns the type that goes with it.
Ty fold_now(State& st, ExprP& e) {
  std::string what = e->kind == EK::Call ? q(e->text + "(...)") : q(e->text);
  Evaluator ev(st.names);
  Typed v;
  try {
    v = ev.eval(e);
  } catch (const ReadsDecision& r) {
    fault(what + " is computed when the model is compiled, so it cannot read the decision variable " + q(r.name) + ".",
          e->line);
  } catch (const NotKnownNow& n) {
    if (in_scope(st, n.name)) {
      // The expression depends on an index of an enclosing iterator, so it has no single value. If
      // a table can stand for it, the table takes its place and is checked like any other
      // expression, which also supplies the type; otherwise the fault below follows.
      if (ExprP table = table_of_values(st, e)) {
        e = table;
        return check_expr(st, e, nullptr);
      }
    }
    fault(what + " is computed when the model is compiled, so it cannot depend on " +
              (in_scope(st, n.name) ? "the index " + q(n.name) +
                                          "; compute it in a parameter array, e.g. "
                                          "'int a[i in I] = ...;', and index that"
                                    : q(n.name) + ", which has no value then") +
              ".",
          e->line);
  }
  if (v.set) fault("A set is not a value here; sets follow 'in', or stand in functions such as card(...).", e->line);
  // The old node is passed along for its line and position, which the constant inherits; it is
  // read before `e` is overwritten.
  e = constant_node(v.v, *e);
  Ty t;
  t.k = v.v.kind == DVal::Str     ? Ty::Str
        : v.v.kind == DVal::Bool  ? Ty::Bool
        : v.v.kind == DVal::Tuple ? Ty::Tuple
                                  : Ty::Num;
  if (t.k == Ty::Tuple) t.tuple = v.type;
  return t;
}

bool tuple_constant_root(const State& st, const ExprP& e) {
  // Steps from the outermost field down to the root, so t.a.b is judged by t. The root must be a
  // name that no index hides, declared as a tuple parameter without dimensions and with its value
  // present.
  const Expr* at = e.get();
  while (at->kind == EK::Field) at = at->kids[0].get();
  if (at->kind != EK::Name || in_scope(st, at->text)) return false;
  const Sym* s = find(st, at->text);
  return s && s->cat == Sym::Param && s->tuple_elem && s->decl->dims.empty() && s->value;
}

// Expects a string, a boolean, a number or a tuple of these; any other kind would end up in the
// number branch. Components of a tuple all take the position of `at`.
ExprP constant_node(const DVal& v, const Expr& at) {
  auto n = make_expr();
  n->line = at.line;
  n->pos = at.pos;
  switch (v.kind) {
    case DVal::Str:
      n->kind = EK::String;
      n->text = v.s();
      break;
    case DVal::Bool:
      n->kind = EK::Bool;
      n->b = v.b;
      n->set_sem_type("boolean");
      break;
    case DVal::Tuple:
      n->kind = EK::Tuple;
      for (const DVal& x : v.items()) n->kids.push_back(constant_node(x, at));
      // The height depends on the children, so it is set once they are all in place.
      set_height(*n);
      break;
    default: n->kind = EK::Number; n->set_number(v);
  }
  return n;
}

void fold_data_tests(State& st, std::vector<Cons>& list, std::vector<std::pair<const Cons*, bool>>& outer) {
  // `k` moves on only past a constraint that stays; after an erase the next one has slid into the
  // same place.
  for (size_t k = 0; k < list.size();) {
    Cons& c = list[k];
    if (c.kind == Cons::Rows) {
      ++k;  // each names a decision variable
      continue;
    }
    if (c.kind == Cons::Stmt) {
      // test_now returns true both for a test that holds and for one that fails and has been
      // recorded, so the constraint leaves in either case. Only an undecided test stays.
      if (data_test(st, c.expr) && test_now(st, c, outer)) {
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(k));
        continue;
      }
    } else if (c.kind == Cons::Forall || !mentions(c.expr, decision_names(st))) {
      // Reached by foralls and by ifs whose condition reads no decision variable. The entry points
      // into `list`, which stays unchanged while the inner bodies are walked, and is popped before
      // the erase below could move `c`. The flag is true for the body and false for the else part.
      outer.emplace_back(&c, true);
      fold_data_tests(st, c.body_mut(), outer);
      outer.back().second = false;
      fold_data_tests(st, c.else_body_mut(), outer);
      outer.pop_back();
      // A forall or if left with nothing inside would constrain nothing, so it goes too.
      if (c.body().empty() && c.else_body().empty()) {
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(k));
        continue;
      }
    }
    ++k;
  }
}

// A test (a comparison, membership, logic) that reads no decision variable.
static bool data_test(State& st, const ExprP& e) {
  const Expr* at = e.get();
  while (at->kind == EK::Paren) at = at->kids[0].get();
  // Other forms, such as a bare name, are not taken as tests here and stay for the usual checks.
  bool test = (at->kind == EK::Binop && (is_comparison_op(at->text) || at->text == "in")) || at->kind == EK::And ||
              at->kind == EK::Or || at->kind == EK::Not || at->kind == EK::Implies || at->kind == EK::Bool;
  return test && !mentions(e, decision_names(st));
}

// Whether the test could be decided now (else the usual checks take it).
static bool test_now(State& st, const Cons& c, const std::vector<std::pair<const Cons*, bool>>& outer) {
  Evaluator ev(st.names);
  std::string failed;
  bool fails = false;
  // Walks the enclosing constructs from the outside in: a forall runs the rest for each binding,
  // an if lets through only bindings that take the recorded branch. For a test in the else part of
  // "if (i > 1)" under i in 1..3, only i = 1 reaches it. With no binding at all the test counts as
  // holding.
  std::function<void(size_t)> walk = [&](size_t level) {
    if (fails) return;
    if (level == outer.size()) {
      if (ev.truth(c.expr, "a constraint")) return;
      // Remembers the first failure; the remaining bindings return at once. The names are
      // collected here because the iterators are bound only during the walk.
      fails = true;
      for (const auto& [o, branch] : outer)
        for (const Iter& it : o->kind == Cons::Forall ? o->iters() : std::vector<Iter>{}) {
          std::vector<std::string> names = it.pattern.empty() ? std::vector<std::string>{it.name} : it.pattern;
          for (const std::string& n : names) {
            auto ref = make_expr();
            ref->kind = EK::Name;
            ref->text = n;
            failed += (failed.empty() ? "" : ", ") + n + " = " + data_text(ev.eval(ref).v);
          }
        }
      return;
    }
    const auto& [o, branch] = outer[level];
    if (o->kind == Cons::Forall) ev.for_each(o->iters(), o->filter(), [&]() { walk(level + 1); });
    else if (ev.truth(o->expr, "if") == branch) walk(level + 1);
  };
  try {
    // Nothing is recorded until the walk has ended, so an exception leaves the state as it was and
    // the constraint where it was.
    walk(0);
  } catch (const NotKnownNow&) {
    return false;
  } catch (const ReadsDecision&) {
    return false;
  } catch (const SemanticFault&) {
    return false;
  }
  if (!fails) return true;
  st.model.notices.emplace_back(
      c.line, "The constraint at line " + std::to_string(c.line) + " tests only data and does not hold" +
                  (failed.empty() ? "" : " for " + failed) + ", so the model has no solution.");
  auto number = [&](int64_t v) {
    auto n = make_expr();
    n->kind = EK::Number;
    n->num_kind = DVal::Int;
    n->num.i = v;
    n->line = c.line;
    n->pos = c.pos;
    return n;
  };
  auto rel = make_expr();
  rel->kind = EK::Binop;
  rel->text = ">=";
  rel->line = c.line;
  rel->pos = c.pos;
  rel->kids = {number(0), number(1)};
  rel->height = 2;
  Cons never;
  never.line = c.line;
  never.pos = c.pos;
  never.label = c.label;
  never.expr = rel;
  st.failed_tests.push_back(std::move(never));
  return true;
}

}  // namespace tarvo::opl::sem
