// Checks of expressions and constraints: every name used as what it is,
// indices that match dimensions, fields that exist, no decision variable
// where only data may stand, no string where a number is needed.
#include "opl/semantics/expressions.hpp"

#include <cmath>
#include <cstddef>
#include <optional>
#include <string>
#include <tuple>

#include "common/data_words.hpp"
#include "common/stack_room.hpp"
#include "opl/semantics/dexprs.hpp"
#include "opl/semantics/folding.hpp"
#include "opl/semantics/lowerings.hpp"
#include "opl/semantics/names.hpp"

namespace tarvo::opl::sem {

// Only these forms are left for the back ends once the rest is folded.
static bool data_function_call(const ExprP& e) { return e->kind == EK::Call && e->text != "sqrt"; }
// check_node hands a node with one of these operators whole to fold_now before its switch, so the
// Binop case there sees only the remaining operators.
static bool compile_time_operator(const std::string& op) {
  return op == "%" || op == "mod" || op == "div" || op == "^" || op == "union" || op == "inter" || op == "diff" ||
         op == "symdiff" || op == "in";
}

static std::string string_words(const ExprP& e);

// True when the tree has only numbers and names at its leaves, joined by +, -, *, unary minus,
// parentheses, minl or maxl. So 2 * n + 1 passes, while top[1] + 1 fails at its indexed leaf; one
// such leaf is enough to refuse the whole bound.
static bool bound_back_ends_read(const ExprP& e) {
  switch (e->kind) {
    case EK::Number:
    case EK::Name: return true;
    case EK::Binop:
      if (e->text != "+" && e->text != "-" && e->text != "*") return false;
      break;
    case EK::UMinus:
    case EK::Paren:
    case EK::MinL:
    case EK::MaxL: break;
    default: return false;
  }
  for (const ExprP& k : e->kids)
    if (!bound_back_ends_read(k)) return false;
  return true;
}
static Ty check_node(State& st, ExprP& e, const char* data_only);
static void check_comparison(const std::string& op, const Ty& l, const ExprP& le, const Ty& r, const ExprP& re);
static Ty param_type(const Sym& s);
static Ty check_name(State& st, ExprP& e, const char* data_only);
static Ty check_indexed_name(State& st, ExprP& e, const char* data_only);
static std::string expr_words(const ExprP& e);
static std::string describe_expr(const ExprP& e);

Ty check_data_expr(State& st, ExprP& e, const char* what) { return check_expr(st, e, what); }

// Checks one bound and may replace e by a constant. When fold finds no value, for instance because
// none is known yet, neither the integer test nor the replacement applies and the bound stays as
// written.
void check_range_bound(State& st, ExprP& e, const char* what) {
  need_number(check_data_expr(st, e, what), e, "(in the bounds of a range)");
  std::optional<DVal> v = fold(st, e);
  // A float with a whole value such as 3.0 passes and 2.5 is refused. The isfinite test is needed
  // because floor of an infinity equals itself and would pass as whole.
  if (v && v->kind == DVal::Float && !(std::isfinite(v->f) && std::floor(v->f) == v->f))
    fault("A range runs over integers, so its bounds must be integers, not " + data_text(*v) + ".", e->line);
  // The back ends read bounds of numbers, names and arithmetic; an entry of
  // an array or a field (1..top[1]) goes to them as its value.
  if (v && v->is_integer() && !bound_back_ends_read(e)) e = constant_node(*v, *e);
}

// Refuses only what is known to be a string. A boolean passes as a number, and so does a type that
// could not be determined.
void need_number(const Ty& t, const ExprP& e, const std::string& where) {
  if (t.k == Ty::Str) fault(string_words(e) + " cannot be used as a number " + where + ".", e->line);
}

static std::string string_words(const ExprP& e) {
  if (e->kind == EK::String) {
    std::string text(utf8_prefix(e->text, 40));
    return "The string \"" + text + (e->text.size() > 40 ? "...\"" : "\"");
  }
  bool named = e->kind == EK::Name || e->kind == EK::Indexed || e->kind == EK::Field;
  return named ? "The string " + q(expr_words(e)) : "A string";
}

[[noreturn]] static void decision_in_data(const std::string& name, const char* what, int line) {
  fault("The decision variable " + q(name) + " cannot appear in " + what + "; only data may.", line);
}

// data_only is null where decision variables may stand; otherwise it names the place for the fault
// message and is handed down to the operands. The call may put another node in e (a constant, an
// alias or an expanded body), so callers must read e again afterwards and not keep what it held
// before.
Ty check_expr(State& st, ExprP& e, const char* data_only) {
  if (stack_nearly_used_up()) fault(kTooDeepForStack, e->line);
  Ty t = check_node(st, e, data_only);
  // Measured after check_node, because an expansion put in e's place can be much deeper than the
  // name it replaced. Nesting that comes only from decision expressions is thus counted against
  // kMaxHeight too.
  set_height(*e);
  if (e->height > kMaxHeight)
    fault("An expression is nested more than " + std::to_string(kMaxHeight) +
              " levels deep once decision expressions are written out.",
          e->line);
  return t;
}

static Ty check_node(State& st, ExprP& e, const char* data_only) {
  Ty t;
  if (e->kind == EK::SetLit || e->kind == EK::Comprehension || e->kind == EK::RangeExpr)
    fault("A set is not a value here; sets follow 'in', or stand in functions such as card(...).", e->line);
  // sqrt over data is computed now too, so that every back end reads a number.
  bool data_sqrt = e->kind == EK::Call && e->text == "sqrt" && !mentions(e, decision_names(st));
  // sqrt(16) is folded here, while sqrt of something that mentions a decision variable goes on to
  // the Call case. Calls to other functions are folded whatever they mention.
  if (data_function_call(e) || data_sqrt || (e->kind == EK::Binop && compile_time_operator(e->text)))
    return fold_now(st, e);
  switch (e->kind) {
    case EK::Number: t.k = Ty::Num; return t;
    case EK::Bool:
      e->set_sem_type("boolean");
      t.k = Ty::Bool;
      return t;
    case EK::String: t.k = Ty::Str; return t;
    case EK::Name: return check_name(st, e, data_only);
    case EK::Indexed: return check_indexed_name(st, e, data_only);
    case EK::Field: {
      // item(S, <k>).f, first(S).f: a field of an element found now.
      if (data_function_call(e->kids[0])) return fold_now(st, e);
      // A field of a single tuple parameter is a constant: its value is
      // known now, and the code generators look up only arrays.
      bool constant = tuple_constant_root(st, e);
      // For a name with a constant root the type comes straight from the declaration. check_expr
      // would go through check_name, which may replace the name by its value, and the whole access
      // is still to be folded by name below.
      Ty base = e->kids[0]->kind == EK::Name && constant ? param_type(*find(st, e->kids[0]->text))
                                                         : check_expr(st, e->kids[0], data_only);
      if (base.k != Ty::Tuple || base.tuple.empty())
        fault("Only a tuple has fields, so " + describe_expr(e->kids[0]) + " has no field " + q(e->text) + ".",
              e->line);
      const Sym* ts = find(st, base.tuple);
      const TupleField* field = nullptr;
      for (const TupleField& f : ts->decl->fields)
        if (f.name == e->text) field = &f;
      if (!field) {
        std::string names;
        for (const TupleField& f : ts->decl->fields) names += (names.empty() ? "" : ", ") + q(f.name);
        fault("The tuple type " + q(base.tuple) + " has no field " + q(e->text) + " (its fields: " + names + ").",
              e->line);
      }
      // Records on the node which tuple type the field is read from; the type was settled only by
      // the check above.
      e->kids[0]->set_sem_type(base.tuple);
      // kids[0] is the tuple and the kids after it are indices, so p.use[r] has two kids and one
      // index. The test also catches an array field written without indices, which then fails the
      // count below with 0 indices given.
      if (collection(*field) || e->kids.size() > 1) {
        // p.use[r] is data, computed now or into a table over the indices
        // it depends on; a set field follows 'in' or stands in a function.
        if (field->set)
          fault("The field " + q(e->text) + " of " + q(base.tuple) +
                    " holds a set; it can follow 'in' or stand in functions such as card(...), but it is not a value.",
                e->line);
        if (e->kids.size() - 1 != field->dims.size())
          fault("The field " + q(e->text) + " of " + q(base.tuple) + " has " + indices_words(field->dims.size()) +
                    " but is given " + indices_words(e->kids.size() - 1) + ".",
                e->line);
        if (base.dvar) fault("Only data holds arrays in its fields.", e->line);
        // Indices of a field are data even inside a constraint, so the caller's data_only is not
        // passed on here.
        for (size_t k = 1; k < e->kids.size(); ++k) check_expr(st, e->kids[k], "an index");
        return fold_now(st, e);
      }
      t = type_of_field(field->type);
      t.dvar = base.dvar;
      // If the value cannot be folded now, the access stays in the tree with the type already
      // found.
      if (constant)
        if (std::optional<DVal> v = fold(st, e)) e = constant_node(*v, *e);
      return t;
    }
    case EK::Tuple:
      // A null data_only becomes "a tuple", so a decision variable inside a tuple is refused even
      // where the surrounding expression allows one.
      for (ExprP& k : e->kids) t.dvar |= check_expr(st, k, data_only ? data_only : "a tuple").dvar;
      t.k = Ty::Tuple;
      return t;
    case EK::Binop: {
      Ty l = check_expr(st, e->kids[0], data_only);
      Ty r = check_expr(st, e->kids[1], data_only);
      t.dvar = l.dvar || r.dvar;
      if (is_comparison_op(e->text)) {
        check_comparison(e->text, l, e->kids[0], r, e->kids[1]);
        e->set_sem_type("boolean");
        t.k = Ty::Bool;
      } else if (e->text == "+" && l.k == Ty::Str && r.k == Ty::Str && st.folding_value) {
        t.k = Ty::Str;  // joined when the declaration's value is folded
      } else {
        // The words are made only for a fault: this runs for every term.
        if (l.k == Ty::Str || r.k == Ty::Str) {
          // A '+' with a string on one side only also ends here: "a" + 3 is refused for its left
          // operand, 3 + "a" for its right.
          need_number(l, e->kids[0], "(in '" + e->text + "')");
          need_number(r, e->kids[1], "(in '" + e->text + "')");
        }
        // Booleans count as numbers in arithmetic, so (x <= 3) + 1 is a number.
        t.k = Ty::Num;
      }
      return t;
    }
    case EK::UMinus:
      // t keeps the operand's dvar mark; only its kind is overwritten below.
      t = check_expr(st, e->kids[0], data_only);
      need_number(t, e->kids[0], "(in '-')");
      t.k = Ty::Num;
      return t;
    case EK::Paren:
      t = check_expr(st, e->kids[0], data_only);
      // The type passes through unchanged, but the boolean mark belongs to a node, so the
      // parenthesis needs its own. An expanded decision expression arrives as such a node.
      if (t.k == Ty::Bool) e->set_sem_type("boolean");
      return t;
    case EK::Cond: {
      Ty c = check_expr(st, e->kids[0], data_only);
      Ty a = check_expr(st, e->kids[1], data_only);
      Ty b = check_expr(st, e->kids[2], data_only);
      t = a;
      if (b.k == Ty::Str) t.k = Ty::Str;  // a string either way stays a string
      // The condition counts as well: (x >= 1) ? 2 : 3 depends on a decision although both
      // branches are data.
      t.dvar = c.dvar || a.dvar || b.dvar;
      return t;
    }
    case EK::MinL:
    case EK::MaxL:
    case EK::Call:
      // Of the calls, only sqrt over decision variables gets this far, as the others were folded
      // before the switch.
      t.k = Ty::Num;
      for (ExprP& k : e->kids) {
        Ty a = check_expr(st, k, data_only);
        need_number(a, k, "(in " + (e->kind == EK::Call ? e->text : e->kind == EK::MinL ? "minl" : "maxl") + ")");
        t.dvar |= a.dvar;
      }
      return t;
    case EK::Sum:
    case EK::MinAgg:
    case EK::MaxAgg: {
      // The indices must be in scope before the filter and the body are checked, and the pop below
      // must remove exactly the n entries pushed here, or later names would resolve to indices
      // that have ended.
      size_t n = bind_iterators(st, e->iters_mut(), e->filter_slot());
      // A filter selects terms by data alone, so decision variables are refused in it even when
      // the body may hold them.
      if (e->filter()) check_expr(st, e->filter_slot(), "a filter");
      t = check_expr(st, e->kids[0], data_only);
      need_number(t, e->kids[0], e->kind == EK::Sum ? "(in sum)" : e->kind == EK::MinAgg ? "(in min)" : "(in max)");
      pop(st, n);
      t.k = Ty::Num;
      // min and max over data are computed now: the back ends take them
      // only as constants.
      if (e->kind != EK::Sum && t.dvar)
        fault(std::string(e->kind == EK::MinAgg ? "min" : "max") +
                  "(...) over decision variables is solved only in the objective, the constraints and the "
                  "decision expressions they use, where the sense makes it convex; in a decision expression "
                  "nothing uses, write it where it is used.",
              e->line);
      // For example, min(i in 1..3) (i * 2) becomes the constant 2. Inside a sum over k, a body
      // that reads k has no value yet; the evaluator throws NotKnownNow and the node stays as it
      // is.
      if (e->kind != EK::Sum && !t.dvar) {
        try {
          Evaluator ev(st.names);
          Typed v = ev.eval(e);
          if (v.v.is_number()) e = constant_node(v.v, *e);
        } catch (const NotKnownNow&) {
          // depends on an enclosing index: left to the back end
        } catch (const ReadsDecision&) {
        }
      }
      return t;
    }
    case EK::And:
    case EK::Or:
    case EK::Implies: {
      Ty l = check_expr(st, e->kids[0], data_only);
      Ty r = check_expr(st, e->kids[1], data_only);
      e->set_sem_type("boolean");
      t.k = Ty::Bool;
      t.dvar = l.dvar || r.dvar;
      return t;
    }
    case EK::Not:
      // The result's dvar mark is the operand's, since t is reused and only its kind changes.
      t = check_expr(st, e->kids[0], data_only);
      e->set_sem_type("boolean");
      t.k = Ty::Bool;
      return t;
    case EK::Chain: {
      Ty lo = check_expr(st, e->kids[0], data_only);
      Ty mid = check_expr(st, e->kids[1], data_only);
      Ty hi = check_expr(st, e->kids[2], data_only);
      // A chain is two comparisons sharing the middle operand: in 1 <= x <= 5, text compares 1
      // with x and text2 compares x with 5. Each pair is checked on its own, so a string at either
      // end is found.
      check_comparison(e->text, lo, e->kids[0], mid, e->kids[1]);
      check_comparison(e->text2(), mid, e->kids[1], hi, e->kids[2]);
      t.dvar = lo.dvar || mid.dvar || hi.dvar;
      t.k = Ty::Bool;
      return t;
    }
    case EK::SetLit:
    case EK::Comprehension:
    case EK::RangeExpr: break;  // refused above
  }
  return t;
}

// Strings compare with strings only (ordered lexicographically, by code point).
static void check_comparison(const std::string& op, const Ty& l, const ExprP& le, const Ty& r, const ExprP& re) {
  // Each pair is tried in both orders, so a string is found on either side, and `at` points at the
  // string's own expression for the message. Two strings pass, as does a string beside a type that
  // is not known; "a" == 3 is refused.
  for (const auto& [side, other, at] : {std::tuple(l, r, &le), std::tuple(r, l, &re)}) {
    if (side.k != Ty::Str) continue;
    if (other.k == Ty::Num)
      fault(string_words(*at) + " cannot be compared with a number (in '" + op + "').", (*at)->line);
  }
}

// A parameter's values, or the tuples of a tuple array.
static Ty param_type(const Sym& s) { return type_of_field(s.decl->elem_type); }

// Settles both uses of a decision variable, plain and indexed. A boolean one gets the type Bool,
// which is what lets check_cons accept it alone as a constraint.
static Ty dvar_type(ExprP& e, const Sym& s, const char* data_only) {
  if (data_only) decision_in_data(s.decl->name, data_only, e->line);
  Ty t;
  t.dvar = true;
  t.k = Ty::Num;
  if (s.decl->elem_type == "boolean") {
    e->set_sem_type("boolean");
    t.k = Ty::Bool;
  }
  return t;
}

// Gives "1 index", but "0 indices" and "2 indices".
std::string indices_words(size_t n) { return std::to_string(n) + " ind" + (n == 1 ? "ex" : "ices"); }

// A decision expression read where `e` stands: expanded in place, then
// checked; refused where only data may stand.
static Ty check_dexpr_use(State& st, const Sym& s, ExprP& e, const char* data_only) {
  if (data_only)
    fault("The decision expression " + q(e->text) + " cannot appear in " + data_only + "; only data may.", e->line);
  // expand reads the indices from the old e before the assignment replaces it. The copy is checked
  // again because its type, and whether it holds decision variables, must be known here with the
  // indices of this use. Decision variables are allowed in it, since data_only is null past the
  // test above.
  e = expand(st, s, e);
  return check_expr(st, e, data_only);
}

static Ty check_name(State& st, ExprP& e, const char* data_only) {
  // Indices in scope are looked up first, so an index hides a declaration of the same name.
  if (const Ty* it = scope_type(st, e->text)) {
    if (!it->alias) return *it;
    ExprP alias = it->alias;
    // An alias stands for another expression. Each use takes its own clone, because checks rewrite
    // nodes in place, and the clone is checked in turn, so an alias that leads to another alias is
    // resolved as well.
    e = clone(alias);
    return check_expr(st, e, data_only);
  }
  const Sym& s = need(st, e->text, e->line);
  size_t dims = s.decl->dims.size();
  // Other categories are left out of this test because the switch below refuses them with a
  // message that fits them better: an array of sets is not a value even with its indices.
  if (dims && (s.cat == Sym::Dvar || s.cat == Sym::Dexpr || s.cat == Sym::Param || s.cat == Sym::TupleArray))
    fault(q(e->text) + " is indexed; write " + e->text + "[...] with " + indices_words(dims) + ".", e->line);
  switch (s.cat) {
    case Sym::Dvar: return dvar_type(e, s, data_only);
    case Sym::Dexpr: return check_dexpr_use(st, s, e, data_only);
    case Sym::Param:
      // Replaces the name of a single tuple parameter by its value. Other parameters stay as
      // names; the type returned comes from the declaration in both cases.
      if (tuple_constant_root(st, e)) e = constant_node(*s.value, *e);
      return param_type(s);
    case Sym::TupleType: fault(q(e->text) + " is a tuple type, not a value.", e->line);
    case Sym::Range:
    case Sym::Set:
    case Sym::SetArray:
      fault(q(e->text) + " is a " + (s.cat == Sym::Range ? "range" : "set") +
                "; it can follow 'in' or index a declaration, but it is not a value.",
            e->line);
    case Sym::TupleArray: break;
  }
  return Ty{};
}

// What the elements of a dimension are, where the model says: integers for
// a range, the declared type of a set's elements; Any where it does not.
struct DimElements {
  Ty::K k = Ty::Any;
  std::string label;  // "a range", "the range 'R'", "the set 'S'"
  const char* words = "";
};

// Answers with Any when the name is unknown or its elements have no simple type, and
// check_index_type then makes no complaint.
static DimElements dimension_elements(const State& st, const Dim& d) {
  if (d.kind == DK::RangeIndex) return {Ty::Num, "a range", "integers"};
  const Sym* s = find(st, d.name);
  if (!s) return {};
  // The symbol's category is tested as well as the dimension's kind, so a range is recognised even
  // when the dimension was not marked as a named one.
  if (d.kind == DK::NamedRange || s->cat == Sym::Range) return {Ty::Num, "the range " + q(d.name), "integers"};
  if (s->cat != Sym::Set) return {};
  const std::string& e = s->decl->elem_type;
  if (e == "int" || e == "int+") return {Ty::Num, "the set " + q(d.name), "integers"};
  if (e == "float" || e == "float+") return {Ty::Num, "the set " + q(d.name), "numbers"};
  if (e == "string") return {Ty::Str, "the set " + q(d.name), "strings"};
  // Reached for a set of tuples, whose elements are neither numbers nor strings.
  return {};
}

// No entry has such a key, and the back ends would each read it their own way.
void check_index_type(const State& st, const Sym& s, size_t k, const Ty& index, int line) {
  // Only a clash between a known number and a known string is refused. With cost declared over
  // 1..3, cost["a"] fails, while cost[7] passes because this looks at the kind of the index and
  // not at its value.
  if (index.k != Ty::Num && index.k != Ty::Str) return;
  DimElements want = dimension_elements(st, s.decl->dims[k]);
  if ((want.k != Ty::Num && want.k != Ty::Str) || want.k == index.k) return;
  const std::string at = s.decl->dims.size() == 1 ? "" : " at its " + ordinal(k) + " index";
  fault(q(s.decl->name) + " is indexed by " + (index.k == Ty::Str ? "a string" : "a number") + at +
            ", but it is declared over " + want.label + ", which holds " + want.words + ".",
        line);
}

static Ty check_indexed_name(State& st, ExprP& e, const char* data_only) {
  // This follows the lookup order of check_name: an index in scope hides an array of the same
  // name, so the brackets would apply to the index.
  if (scope_type(st, e->text)) fault("The index " + q(e->text) + " cannot be indexed.", e->line);
  const Sym& s = need(st, e->text, e->line);
  size_t dims = s.decl->dims.size();
  // Tested ahead of the dimension count, so an array of sets gets this message however many
  // indices it is given.
  if (s.cat == Sym::SetArray)
    fault("The array of sets " + q(e->text) + " can only follow 'in', as in 'j in " + e->text + "[i]'.", e->line);
  if (dims == 0) {
    std::string what = s.cat == Sym::Dvar        ? "decision variable"
                       : s.cat == Sym::Param     ? "parameter"
                       : s.cat == Sym::Dexpr     ? "decision expression"
                       : s.cat == Sym::TupleType ? "tuple type"
                       : s.cat == Sym::Range     ? "range"
                                                 : "set";
    fault("The " + what + " " + q(e->text) + " has no dimensions, so it cannot be indexed.", e->line);
  }
  if (e->kids.size() != dims)
    fault(q(e->text) + " has " + std::to_string(dims) + " dimension" + (dims == 1 ? "" : "s") + " but is given " +
              indices_words(e->kids.size()) + ".",
          e->line);
  // The indices are checked before the switch, so a decision expression is expanded with indices
  // whose aliases and constants are already in place. They must be data: x[y] with a decision
  // variable y is refused here.
  for (size_t k = 0; k < dims; ++k) {
    Ty index = check_expr(st, e->kids[k], "an index");
    check_index_type(st, s, k, index, e->kids[k]->line ? e->kids[k]->line : e->line);
  }
  switch (s.cat) {
    case Sym::Dvar: return dvar_type(e, s, data_only);
    case Sym::Dexpr: return check_dexpr_use(st, s, e, data_only);
    default: return param_type(s);
  }
}

// A short text for an expression in messages.
static std::string expr_words(const ExprP& e) {
  switch (e->kind) {
    case EK::Name: return e->text;
    case EK::Indexed: return e->text + "[...]";
    case EK::Field: return expr_words(e->kids[0]) + "." + e->text;
    case EK::Paren: return "(" + expr_words(e->kids[0]) + ")";
    default: return "...";
  }
}

static std::string describe_expr(const ExprP& e) {
  bool named = e->kind == EK::Name || e->kind == EK::Indexed || e->kind == EK::Field;
  return named ? q(expr_words(e)) : "this expression";
}

// Accepts a constraint or throws a fault, and rewrites its expressions in place on the way.
// Interrupts are polled once per constraint, so a long model can be stopped between two of them.
void check_cons(State& st, Cons& c) {
  poll_interrupt();
  // Rows written out name only decision variables, with as many indices as
  // they have dimensions (the parser reads any other the general way).
  if (c.kind == Cons::Rows) return;
  if (c.kind == Cons::Forall) {
    // Same order as for sums: the indices come into scope, the filter and the body are checked
    // with them, then exactly those n are removed. The body is a list of constraints and may hold
    // another forall.
    size_t n = bind_iterators(st, c.iters_mut(), c.filter_mut());
    if (c.filter()) check_expr(st, c.filter_mut(), "a filter");
    check_cons_list(st, c.body_mut());
    pop(st, n);
    return;
  }
  // A chain is a comparison by its form, so once its operands have passed there is nothing more to
  // test.
  if (c.expr->kind == EK::Chain) {
    check_expr(st, c.expr, nullptr);
    return;
  }
  Ty t = check_expr(st, c.expr, nullptr);
  // Read after check_expr, which may have replaced c.expr. A constraint that only names a decision
  // expression is a parenthesis by now, so this is false for it and it is accepted through its
  // Bool type instead.
  bool relation = c.expr->kind == EK::Binop && is_comparison_op(c.expr->text);
  if (relation || c.expr->kind == EK::Implies || t.k == Ty::Bool) return;
  fault("A constraint must be a comparison (==, !=, <=, >=, <, >) or a true/false expression; this one is a " +
            std::string(t.k == Ty::Str     ? "string"
                        : t.k == Ty::Tuple ? "tuple"
                                           : "number") +
            ".",
        c.line);
}

}  // namespace tarvo::opl::sem
