// The forms the back ends do not take, lowered into forms they do: min-max
// objectives and if/else in constraints; products of decision variables are
// refused by name before anything else.
#include "opl/semantics/lowerings.hpp"

#include <cstddef>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/stack_room.hpp"
#include "opl/semantics/expressions.hpp"
#include "opl/semantics/names.hpp"

namespace tarvo::opl::sem {

static std::string first_mention(const ExprP& e, const std::unordered_set<std::string>& names);

// Turns "minimize max(i) f(i)" into "minimize z" with z >= f(i) for each i, and "maximize min"
// likewise with <=. For terms 3 and 7 the bounds are z >= 3 and z >= 7, and minimizing settles z
// at 7, the maximum.
void lower_min_max_objective(State& st) {
  if (!st.model.has_objective) return;
  ExprP e = st.model.objective;
  while (e->kind == EK::Paren) e = e->kids[0];
  // Only an aggregate that is the whole objective, apart from parentheses, is lowered; 2 *
  // max(...) is left as it stands.
  if (e->kind != EK::MinAgg && e->kind != EK::MaxAgg) return;
  std::unordered_set<std::string> decisions;
  for (const Decl& d : st.model.decls)
    if (d.syntax == Decl::Dvar || d.syntax == Decl::Dexpr) decisions.insert(d.name);
  // An aggregate whose term reads no decision needs no bounds. Decision expressions count here as
  // well as variables.
  if (!mentions(e->kids[0], decisions)) return;
  bool is_max = e->kind == EK::MaxAgg;
  bool minimize = st.model.sense == "minimize";
  // Bounds on z cannot express maximize max: z <= 3 and z <= 7 would give 3, not 7.
  if (is_max != minimize) return;  // not convex: refused by lower_aggregates
  std::unordered_set<std::string> names;
  for (const Decl& d : st.model.decls) names.insert(d.name);
  std::string name = minimize ? "minmax" : "maxmin";
  // Tries minmax, then minmax_1, minmax_2 and so on until no declaration has the name.
  for (int k = 1; names.count(name); ++k) name = (minimize ? "minmax_" : "maxmin_") + std::to_string(k);
  Decl z;
  z.syntax = Decl::Dvar;
  z.elem_type = "float";
  z.name = name;
  z.line = st.model.objective_line;
  z.pos = e->pos;
  st.model.decls.push_back(z);
  auto ref = [&]() {
    auto n = make_expr();
    n->kind = EK::Name;
    n->text = name;
    n->line = e->line;
    n->pos = e->pos;
    return n;
  };
  // The line, position and height are read from `term` before it is moved into the relation.
  auto bound = [&](ExprP term) {
    auto rel = make_expr();
    rel->kind = EK::Binop;
    rel->text = minimize ? ">=" : "<=";
    rel->line = term->line;
    rel->pos = term->pos;
    rel->height = term->height + 1;
    rel->kids = {ref(), std::move(term)};
    Cons c;
    c.line = rel->line;
    c.pos = rel->pos;
    c.expr = rel;
    return c;
  };
  Cons f;
  f.kind = Cons::Forall;
  f.line = e->line;
  f.pos = e->pos;
  // The aggregate's own iterators and filter are reused, so a bound exists for exactly the
  // bindings the aggregate ranged over.
  f.iters_mut() = e->iters();
  f.filter_mut() = e->filter();
  f.body_mut().push_back(bound(e->kids[0]));
  st.model.constraints.insert(st.model.constraints.begin(), std::move(f));
  st.model.objective = ref();
}

bool mentions(const ExprP& e, const std::unordered_set<std::string>& names) { return !first_mention(e, names).empty(); }

// Depth-first search that returns the first matching name, or an empty string for none, which is
// what `mentions` tests. Names are compared by text, and the filter and range bounds of an
// aggregate are searched as well as its operands.
static std::string first_mention(const ExprP& e, const std::unordered_set<std::string>& names) {
  if (!e) return {};
  if (stack_nearly_used_up()) throw SemanticFault(kTooDeepForStack, e->line, Source::Model);
  if ((e->kind == EK::Name || e->kind == EK::Indexed) && names.count(e->text)) return e->text;
  for (const ExprP& k : e->kids)
    if (std::string m = first_mention(k, names); !m.empty()) return m;
  if (std::string m = first_mention(e->filter(), names); !m.empty()) return m;
  for (const Iter& it : e->iters()) {
    if (std::string m = first_mention(it.range.start, names); !m.empty()) return m;
    if (std::string m = first_mention(it.range.end, names); !m.empty()) return m;
  }
  return {};
}

// The first numeric decision variable an expression reads as a number:
// not inside comparisons or logic (which the back ends turn into 0/1
// columns of their own), not a boolean variable.
static std::string numeric_mention(const ExprP& e, const std::unordered_set<std::string>& names) {
  if (!e) return {};
  if (stack_nearly_used_up()) throw SemanticFault(kTooDeepForStack, e->line, Source::Model);
  switch (e->kind) {
    case EK::Name:
    case EK::Indexed:
      // The search ends at an indexed name either way, so what stands in its indices is not
      // considered.
      if (names.count(e->text)) return e->text;
      return {};
    case EK::Binop:
      // In (x >= 2) * y the left side therefore reports nothing, and the product is not refused as
      // one of two variables.
      if (is_comparison_op(e->text)) return {};
      break;
    case EK::And:
    case EK::Or:
    case EK::Not:
    case EK::Implies:
    case EK::Chain:
    case EK::Cond: return {};
    default: break;
  }
  for (const ExprP& k : e->kids)
    if (std::string m = numeric_mention(k, names); !m.empty()) return m;
  return {};
}

void refuse_nonlinear(State& st) {
  // Two sets because the rules differ: products and divisions look only at variables that are not
  // boolean, so b * x passes for a boolean b, while sqrt refuses any decision variable.
  std::unordered_set<std::string> decisions, all_decisions;
  for (const Decl& d : st.model.decls) {
    if (d.syntax != Decl::Dvar) continue;
    all_decisions.insert(d.name);
    if (d.elem_type != "boolean") decisions.insert(d.name);
  }
  if (all_decisions.empty()) return;
  std::function<void(const ExprP&)> walk = [&](const ExprP& e) {
    if (!e) return;
    if (stack_nearly_used_up()) fault(kTooDeepForStack, e->line);
    // sqrt over data is folded when the model is compiled; over a decision
    // variable no back end has a linear form for it.
    if (e->kind == EK::Call && e->text == "sqrt" && !e->kids.empty())
      if (std::string v = numeric_mention(e->kids[0], all_decisions); !v.empty())
        fault("The square root of a decision variable (" + q(v) + ") is not linear: the model must be linear.",
              e->line);
    if (e->kind == EK::Binop && (e->text == "*" || e->text == "/")) {
      std::string r = numeric_mention(e->kids[1], decisions);
      // For a division the left side gets a filler text that is never empty, so the divisor alone
      // decides: x / 2 passes and 2 / x is refused.
      std::string l = e->text == "*" ? numeric_mention(e->kids[0], decisions) : std::string("a value");
      if (!r.empty() && !l.empty()) {
        if (e->text == "*")
          fault("A product of two decision variables, " + q(l) + " and " + q(r) +
                    ", is not linear: quadratic terms are not supported.",
                e->line);
        fault("A division by a decision variable (" + q(r) + ") is not linear: the model must be linear.", e->line);
      }
    }
    // Goes on into the operands, so a product deep inside a sum is found too.
    for (const ExprP& k : e->kids) walk(k);
  };
  std::function<void(const std::vector<Cons>&)> cons = [&](const std::vector<Cons>& list) {
    for (const Cons& c : list) {
      if (c.kind == Cons::Rows) continue;  // sums of numbers and multiples of variables
      // A constraint without an expression is harmless here, as `walk` returns on null.
      walk(c.expr);
      cons(c.body());
      cons(c.else_body());
    }
  };
  if (st.model.has_objective) walk(st.model.objective);
  cons(st.model.constraints);
}

// Checks the constraints in order and replaces each if by constraints without one. A condition
// known now leaves only the chosen branch; one that depends on an enclosing index becomes filtered
// foralls.
void check_cons_list(State& st, std::vector<Cons>& list) {
  for (size_t k = 0; k < list.size(); ++k) {
    if (list[k].kind != Cons::If) {
      check_cons(st, list[k]);
      continue;
    }
    Cons c = std::move(list[k]);
    // Stays empty when the condition needs a value that is not known now, which is no fault;
    // reading a decision variable is.
    std::optional<bool> known;
    try {
      Evaluator ev(st.names);
      known = ev.truth(c.expr, "if");
    } catch (const NotKnownNow&) {
    } catch (const ReadsDecision& r) {
      fault("The condition of 'if' reads the decision variable " + q(r.name) +
                "; it must be data. For a condition on decision variables write 'condition => constraint'.",
            c.line);
    }
    std::vector<Cons> parts;
    if (known) {
      // The branch not taken is dropped without being checked. A false condition with no else part
      // leaves nothing.
      parts = std::move(*known ? c.body_mut() : c.else_body_mut());
    } else {
      // Wraps a branch as a forall over the range 1..1 with the condition as filter: its body is
      // posted once where the condition holds and not at all elsewhere. The index has a fresh name
      // so that it hides none used in the body.
      auto filtered = [&](std::vector<Cons> body, ExprP cond) {
        Cons f;
        f.kind = Cons::Forall;
        f.line = c.line;
        f.pos = c.pos;
        f.braces = true;
        Iter it;
        it.name = fresh_name(st, "when");
        it.line = c.line;
        it.pos = c.pos;
        it.range.kind = RK::Specifier;
        it.range.line = c.line;
        for (ExprP* b : {&it.range.start, &it.range.end}) {
          *b = make_expr();
          (*b)->kind = EK::Number;
          (*b)->num_kind = DVal::Int;
          (*b)->num.i = 1;
          (*b)->line = c.line;
        }
        f.iters_mut().push_back(std::move(it));
        f.filter_mut() = std::move(cond);
        f.body_mut() = std::move(body);
        return f;
      };
      // Each branch gets its own clone, because checking may rewrite a filter in place and the
      // other branch still needs the condition as written.
      if (!c.body().empty()) parts.push_back(filtered(std::move(c.body_mut()), clone(c.expr)));
      if (!c.else_body().empty()) {
        auto neg = make_expr();
        neg->kind = EK::Not;
        neg->line = c.line;
        neg->pos = c.pos;
        auto paren = make_expr();
        paren->kind = EK::Paren;
        paren->line = c.line;
        paren->kids = {clone(c.expr)};
        paren->height = c.expr->height + 1;
        neg->kids = {paren};
        // Heights are kept by hand: for a condition of height h the parentheses have h + 1 and the
        // negation h + 2.
        neg->height = paren->height + 1;
        parts.push_back(filtered(std::move(c.else_body_mut()), neg));
      }
    }
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(k));
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(k), std::make_move_iterator(parts.begin()),
                std::make_move_iterator(parts.end()));
    // Nested ifs in the inserted parts are thus lowered in turn. At k = 0 the unsigned value wraps
    // around and the loop's ++k brings it back to 0.
    --k;  // check what took its place
  }
}

}  // namespace tarvo::opl::sem
