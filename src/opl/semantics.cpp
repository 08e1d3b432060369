// Checks after parsing: every name is declared before use and used as what
// it is, indices match dimensions, fields exist on tuple types, data-only
// places (ranges, filters, bounds, indices) hold no decision variables;
// decision expressions are expanded where they are used; inline values are
// folded; and the data file is checked against the declarations (names,
// shapes, types, sizes, missing entries). The OPL forms the back ends do
// not take are folded here into forms they do: comprehensions and set
// functions (evaluate.cpp), tuple patterns, generic arrays, asserts,
// if/else on data, min-max objectives; reporting declarations are left out
// with a notice. Every fault is a SemanticFault with the line it concerns.
#include <algorithm>
#include <deque>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "common/solver_numbers.hpp"
#include "common/stack_room.hpp"
#include "opl/aggregates.hpp"
#include "opl/ast.hpp"
#include "opl/errors.hpp"
#include "opl/evaluate.hpp"
#include "opl/exact_integers.hpp"
#include "opl/near_miss.hpp"
#include "opl/script.hpp"

namespace tarvo::opl {

namespace {

constexpr size_t kMaxExpandedNodes = 2'000'000;

bool builtin_type(std::string_view t) {
  return t == "int" || t == "int+" || t == "float" || t == "float+" || t == "string" || t == "boolean";
}

bool is_comparison_op(std::string_view op) {
  return op == "==" || op == "!=" || op == "<=" || op == ">=" || op == "<" || op == ">";
}

std::string q(std::string_view s) { return "'" + std::string(s) + "'"; }

std::string ordinal(size_t k) {
  static const char* words[] = {"first", "second", "third", "fourth", "fifth", "sixth", "seventh", "eighth"};
  return k < 8 ? words[k] : std::to_string(k + 1) + "th";
}

// What an expression denotes, as far as the checks need it.
struct Ty {
  enum K { Num, Bool, Str, Tuple, Any } k = Any;
  std::string tuple;  // Tuple: the tuple type name
  bool dvar = false;  // mentions a decision variable
  ExprP alias;        // a name of a tuple pattern: the field of the element it stands for
  const Iter* iter = nullptr;  // an index of forall, sum, min or max: its iterator
};

Ty type_of_field(std::string_view t) {
  Ty ty;
  if (t == "int" || t == "float" || t == "int+" || t == "float+") ty.k = Ty::Num;
  else if (t == "string") ty.k = Ty::Str;
  else if (t == "boolean") ty.k = Ty::Any;
  else {
    ty.k = Ty::Tuple;
    ty.tuple = std::string(t);
  }
  return ty;
}

struct Sym {
  enum Cat { TupleType, Dvar, Dexpr, Param, TupleArray, Range, Set, SetArray } cat = Param;
  Decl* decl = nullptr;
  bool tuple_elem = false;   // set elements or array entries are tuples of type decl->elem_type
  DVal* value = nullptr;     // its checked value (inline or from the data), when known
  size_t body_nodes = 0;     // Dexpr: size of the body
};

// Where a value comes from, for messages.
struct Where {
  std::string what;  // "Data for 'c'" or "The value of 'c'"
  int line;
  Source source;
};

// The elements of one dimension, when they are known at compile time.
struct DimInfo {
  bool known = false;
  bool is_range = false;
  int64_t lo = 0, hi = -1;
  const std::vector<DVal>* elems = nullptr;
  std::string label;  // "range 1..3", "set 'I'"
  std::unordered_set<DVal, DValHash, DValEq> members;
  bool members_built = false;

  size_t size() const {
    if (!is_range) return elems ? elems->size() : 0;
    return hi < lo ? 0 : static_cast<size_t>(static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo) + 1);
  }
  bool contains(const DVal& v) {
    if (is_range) {
      if (v.kind == DVal::Int) return v.i >= lo && v.i <= hi;
      if (v.kind == DVal::Float && std::floor(v.f) == v.f) return v.f >= static_cast<double>(lo) && v.f <= static_cast<double>(hi);
      return false;
    }
    if (!members_built) {
      for (const DVal& e : *elems) members.insert(e);
      members_built = true;
    }
    return members.count(v) != 0;
  }
  // Where `v` stands among the elements (the entry of a list that it picks).
  std::optional<size_t> position(const DVal& v) {
    if (!contains(v)) return std::nullopt;
    if (is_range) {
      int64_t x = v.kind == DVal::Int ? v.i : static_cast<int64_t>(v.f);
      return static_cast<size_t>(static_cast<uint64_t>(x) - static_cast<uint64_t>(lo));
    }
    for (size_t k = 0; k < elems->size(); ++k)
      if (data_equal((*elems)[k], v)) return k;
    return std::nullopt;
  }
};

// Whether an expression needs the compile-time evaluator: the forms that
// only data can take (sets, comprehensions, set functions, aggregates,
// logic) rather than the arithmetic the plain folding covers.
bool compile_time_only(const ExprP& e) {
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
    case EK::Call: return e->text != "sqrt" || compile_time_only(e->kids[0]);
    case EK::Binop:
      if (!(e->text == "+" || e->text == "-" || e->text == "*" || e->text == "/")) return true;
      break;
    default: break;
  }
  for (const ExprP& k : e->kids)
    if (compile_time_only(k)) return true;
  return false;
}

// Only these forms are left for the back ends once the rest is folded.
bool data_function_call(const ExprP& e) { return e->kind == EK::Call && e->text != "sqrt"; }
bool compile_time_operator(const std::string& op) {
  return op == "%" || op == "mod" || op == "div" || op == "union" || op == "inter" || op == "diff" || op == "symdiff" ||
         op == "in";
}

class Checker : DataNames, ScriptTarget {
 public:
  Checker(Model& m, DataFile& d, bool have_data) : m_(m), data_(d), have_data_(have_data) {}

  void run() {
    refuse_nonlinear();
    lower_min_max_objective();
    lower_aggregates(m_);
    for (Decl& d : m_.decls) assign_kind(d);
    for (Decl& d : m_.decls) all_decls_.emplace(d.name, &d);
    index_data();
    for (const DataScript& sc : m_.scripts) {
      scripts_.push_back(parse_data_script(sc));
      for (const std::string& n : scripts_.back().assigned) script_assigned_.insert(n);
    }
    size_t next_assert = 0, next_script = 0;
    // Asserts and execute blocks read the declarations before them, in
    // the order they are written.
    auto catch_up = [&](size_t k) {
      while (true) {
        bool a = next_assert < m_.asserts.size() && m_.asserts[next_assert].decls_before <= k;
        bool b = next_script < scripts_.size() && scripts_[next_script].source->decls_before <= k;
        if (a && (!b || m_.asserts[next_assert].line < scripts_[next_script].source->line)) {
          check_assert(m_.asserts[next_assert++]);
        } else if (b) {
          run_script(scripts_[next_script++]);
        } else {
          return;
        }
      }
    };
    for (size_t k = 0; k < m_.decls.size(); ++k) {
      catch_up(k);
      declare(m_.decls[k]);
    }
    catch_up(m_.decls.size());
    if (m_.has_objective) need_number(check_expr(m_.objective, nullptr), m_.objective, "(in the objective)");
    std::vector<std::pair<const Cons*, bool>> outer;
    fold_data_tests(m_.constraints, outer);
    m_.constraints.insert(m_.constraints.end(), failed_tests_.begin(), failed_tests_.end());
    check_cons_list(m_.constraints);
    m_.constraints.insert(m_.constraints.begin(), bound_cons_.begin(), bound_cons_.end());
    strip_collection_fields();
    for (Decl& d : hidden_decls_) m_.decls.push_back(std::move(d));
    std::stable_sort(m_.notices.begin(), m_.notices.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    if (!skipped_.empty())
      m_.decls.erase(std::remove_if(m_.decls.begin(), m_.decls.end(),
                                    [&](const Decl& d) {
                                      auto it = skipped_.find(d.name);
                                      return it != skipped_.end() && it->second == &d;
                                    }),
                     m_.decls.end());
    for (DataEntry& e : inline_tuple_arrays_) data_.assignments.push_back(std::move(e));
  }

 private:
  [[noreturn]] void fault(const std::string& msg, int line, Source s = Source::Model) const {
    throw SemanticFault(msg, line, s);
  }

  // ---- min-max objectives -------------------------------------------------------------

  // minimize max(i in I) e[i] over decision variables becomes: minimize z
  // with z >= e[i] for every i, z a new free variable; maximize min(...)
  // alike with <=. Aggregates elsewhere are left to lower_aggregates.
  // Over data the aggregate is a constant, folded by the checks.
  void lower_min_max_objective() {
    if (!m_.has_objective) return;
    ExprP e = m_.objective;
    while (e->kind == EK::Paren) e = e->kids[0];
    if (e->kind != EK::MinAgg && e->kind != EK::MaxAgg) return;
    std::unordered_set<std::string> decisions;
    for (const Decl& d : m_.decls)
      if (d.syntax == Decl::Dvar || d.syntax == Decl::Dexpr) decisions.insert(d.name);
    if (!mentions(e->kids[0], decisions)) return;
    bool is_max = e->kind == EK::MaxAgg;
    bool minimize = m_.sense == "minimize";
    if (is_max != minimize) return;  // not convex: refused by lower_aggregates
    std::unordered_set<std::string> names;
    for (const Decl& d : m_.decls) names.insert(d.name);
    std::string name = minimize ? "minmax" : "maxmin";
    for (int k = 1; names.count(name); ++k) name = (minimize ? "minmax_" : "maxmin_") + std::to_string(k);
    Decl z;
    z.syntax = Decl::Dvar;
    z.elem_type = "float";
    z.name = name;
    z.line = m_.objective_line;
    z.pos = e->pos;
    m_.decls.push_back(z);
    auto ref = [&]() {
      auto n = std::make_shared<Expr>();
      n->kind = EK::Name;
      n->text = name;
      n->line = e->line;
      n->pos = e->pos;
      return n;
    };
    auto bound = [&](ExprP term) {
      auto rel = std::make_shared<Expr>();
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
    f.iters = e->iters;
    f.filter = e->filter;
    f.body.push_back(bound(e->kids[0]));
    m_.constraints.insert(m_.constraints.begin(), std::move(f));
    m_.objective = ref();
  }

  // Whether an expression names any of `names` (as written, before checks).
  static bool mentions(const ExprP& e, const std::unordered_set<std::string>& names) {
    return !first_mention(e, names).empty();
  }
  static std::string first_mention(const ExprP& e, const std::unordered_set<std::string>& names) {
    if (!e) return {};
    if (stack_nearly_used_up()) throw SemanticFault(kTooDeepForStack, e->line, Source::Model);
    if ((e->kind == EK::Name || e->kind == EK::Indexed) && names.count(e->text)) return e->text;
    for (const ExprP& k : e->kids)
      if (std::string m = first_mention(k, names); !m.empty()) return m;
    if (std::string m = first_mention(e->filter, names); !m.empty()) return m;
    for (const Iter& it : e->iters) {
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
        if (names.count(e->text)) return e->text;
        return {};
      case EK::Binop:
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

  // Products and quotients of numeric decision variables are not linear:
  // refused by name before any other fault of the model, as both back
  // ends would.
  void refuse_nonlinear() {
    std::unordered_set<std::string> decisions;
    for (const Decl& d : m_.decls)
      if (d.syntax == Decl::Dvar && d.elem_type != "boolean") decisions.insert(d.name);
    if (decisions.empty()) return;
    std::function<void(const ExprP&)> walk = [&](const ExprP& e) {
      if (!e) return;
      if (stack_nearly_used_up()) fault(kTooDeepForStack, e->line);
      if (e->kind == EK::Binop && (e->text == "*" || e->text == "/")) {
        std::string r = numeric_mention(e->kids[1], decisions);
        std::string l = e->text == "*" ? numeric_mention(e->kids[0], decisions) : std::string("a value");
        if (!r.empty() && !l.empty()) {
          if (e->text == "*")
            fault("A product of two decision variables, " + q(l) + " and " + q(r) +
                      ", is not linear: quadratic terms are not supported.",
                  e->line);
          fault("A division by a decision variable (" + q(r) + ") is not linear: the model must be linear.", e->line);
        }
      }
      for (const ExprP& k : e->kids) walk(k);
    };
    std::function<void(const std::vector<Cons>&)> cons = [&](const std::vector<Cons>& list) {
      for (const Cons& c : list) {
        walk(c.expr);
        cons(c.body);
        cons(c.else_body);
      }
    };
    if (m_.has_objective) walk(m_.objective);
    cons(m_.constraints);
  }

  // ---- what the compile-time evaluator reads ---------------------------------------

  Known known(const std::string& name, int line) const override {
    if (in_scope(name)) throw NotKnownNow{name, line};
    const Sym& s = need(name, line);
    Known k;
    k.decl = s.decl;
    switch (s.cat) {
      case Sym::Dvar:
      case Sym::Dexpr: k.cat = Known::Decision; break;
      case Sym::TupleType: k.cat = Known::TupleType; break;
      case Sym::Param:
      case Sym::TupleArray: k.cat = Known::Value; break;
      case Sym::Set: k.cat = Known::Set; break;
      case Sym::SetArray: k.cat = Known::SetArray; break;
      case Sym::Range: k.cat = Known::Range; break;
    }
    k.value = s.value;
    return k;
  }
  bool index_in_scope(const std::string& name) const override { return in_scope(name); }
  const std::vector<TupleField>* fields(const std::string& type) const override {
    const Sym* t = type.empty() ? nullptr : find(type);
    return t && t->cat == Sym::TupleType ? &t->decl->fields : nullptr;
  }

  // The value of a data expression evaluated now; `what` names it in faults.
  Typed evaluate_now(const ExprP& e, const std::string& what, int line) {
    Evaluator ev(*this);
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

  // An assert over data holds for every binding of its iterators, or the
  // compilation stops at its line, naming the binding that fails.
  void check_assert(const Assert& a) {
    Evaluator ev(*this);
    try {
      ev.for_each(a.iters, a.filter, [&]() {
        if (ev.truth(a.cond, "an assert")) return;
        std::string where;
        for (const Iter& it : a.iters) {
          if (!it.pattern.empty()) {
            for (const std::string& p : it.pattern) {
              if (p.empty()) continue;
              auto n = std::make_shared<Expr>();
              n->kind = EK::Name;
              n->text = p;
              where += (where.empty() ? "" : ", ") + p + " = " + data_text(ev.eval(n).v);
            }
            continue;
          }
          auto n = std::make_shared<Expr>();
          n->kind = EK::Name;
          n->text = it.name;
          where += (where.empty() ? "" : ", ") + it.name + " = " + data_text(ev.eval(n).v);
        }
        if (!a.refusal.empty())
          fault(a.refusal + data_text(ev.eval(a.shown).v) + (where.empty() ? "" : " for " + where) + ". " + a.advice,
                a.line);
        fault("The assert at line " + std::to_string(a.line) + " does not hold" +
                  (where.empty() ? "" : " for " + where) + ".",
              a.line);
      });
    } catch (const ReadsDecision& r) {
      fault("An assert checks data, but this one reads the decision variable " + q(r.name) + ".", a.line);
    } catch (const NotKnownNow& n) {
      fault("The assert reads " + q(n.name) + ", which has no value when the model is compiled.", a.line);
    }
  }

  // ---- execute blocks that compute data ---------------------------------------------

  void run_script(const ParsedScript& sc) {
    try {
      run_data_script(sc, *this, *this);
    } catch (const ReadsDecision& r) {
      fault("The execute block at line " + std::to_string(sc.source->line) + " reads the decision variable " +
                q(r.name) + " before the solve.",
            r.line);
    } catch (const NotKnownNow& n) {
      fault("The execute block at line " + std::to_string(sc.source->line) + " reads " + q(n.name) +
                ", which has no value when the model is compiled.",
            n.line);
    }
  }

  void notice(int line, std::string text) override { m_.notices.emplace_back(line, std::move(text)); }

  // An entry of parameter data set by an execute block.
  void assign(const std::string& name, const std::vector<DVal>& indices, DVal value, int line) override {
    const Sym& s = need(name, line);
    if (s.cat != Sym::Param || s.tuple_elem) {
      const char* what = s.cat == Sym::Dvar ? "the decision variable" : s.cat == Sym::Dexpr ? "the decision expression"
                         : s.cat == Sym::Range ? "the range" : s.cat == Sym::Set || s.cat == Sym::SetArray ? "the set"
                         : s.cat == Sym::TupleType ? "the tuple type" : "the tuple data";
      fault(std::string("An execute block before the solve computes numbers, strings and booleans of model data; it "
                        "cannot assign to ") + what + " " + q(name) + ".",
            line);
    }
    if (!s.value)
      fault("An execute block assigns to " + q(name) + " before it has a value (declared at line " +
                std::to_string(s.decl->line) + ").",
            line);
    const std::vector<Dim>& dims = s.decl->dims;
    if (indices.size() != dims.size())
      fault(q(name) + " has " + std::to_string(dims.size()) + " dimension" + (dims.size() == 1 ? "" : "s") +
                " but is given " + indices_words(indices.size()) + ".",
            line);
    std::vector<DimInfo> infos = dim_infos(dims);
    DVal* at = s.value;
    for (size_t level = 0; level < indices.size(); ++level) {
      const DVal& index = indices[level];
      DVal* next = nullptr;
      if (at->kind == DVal::List && infos[level].known) {
        std::optional<size_t> pos = infos[level].position(index);
        if (pos && *pos < at->items().size()) next = &at->items()[*pos];
      } else if (at->kind == DVal::Map) {
        for (auto& [key, val] : at->entries())
          if (data_equal(key, index)) next = &val;
      }
      if (!next) {
        std::string position = indices.size() == 1 ? "" : " at the " + ordinal(level) + " index";
        if (infos[level].known && !infos[level].contains(index))
          fault("The index " + data_text(index) + position + " of " + q(name) + " is not in the " + infos[level].label +
                    ".",
                line);
        fault(q(name) + " has no entry for the index " + data_text(index) + position + " to assign to.", line);
      }
      at = next;
    }
    Where w{"The value an execute block gives " + q(name), line, Source::Model};
    value.line = line;
    // Script numbers are all floats: a whole one fits an integer.
    if ((s.decl->elem_type == "int" || s.decl->elem_type == "int+") && value.kind == DVal::Float &&
        std::floor(value.f) == value.f && std::fabs(value.f) < 9e18) {
      int64_t i = static_cast<int64_t>(value.f);
      value.kind = DVal::Int;
      value.i = i;
    }
    check_elem(value, s.decl->elem_type, w);
    value.line = at->line;
    *at = std::move(value);
  }

  // The value of a parameter declared without one that an execute block
  // computes: zeros (or empty strings, false) for every entry, as OPL
  // starts it.
  bool start_for_script(Decl& d) {
    if (d.init != Init::None || !script_assigned_.count(d.name) || data_by_name_.count(d.name)) return false;
    if (!builtin_type(d.elem_type))
      fault("An execute block computes " + q(d.name) + ", but it holds tuples; give its tuples in the data file.",
            d.line);
    resolve_dims(d);
    std::vector<DimInfo> infos = dim_infos(d.dims);
    for (size_t k = 0; k < infos.size(); ++k)
      if (!infos[k].known)
        fault("The elements of the dimension '" + d.dims[k].name + "' of " + q(d.name) +
                  " are not known when the model is compiled.",
              d.line);
    DVal zero;
    if (d.elem_type == "string") {
      zero.kind = DVal::Str;
    } else if (d.elem_type == "boolean") {
      zero.kind = DVal::Bool;
    } else if (d.elem_type.rfind("float", 0) == 0) {
      zero.kind = DVal::Float;
      zero.f = 0;
    }
    zero.line = d.line;
    std::function<DVal(size_t)> fill = [&](size_t level) {
      if (level == infos.size()) return zero;
      DVal list;
      list.kind = DVal::List;
      for (size_t k = 0; k < infos[level].size(); ++k) list.items().push_back(fill(level + 1));
      return list;
    };
    d.value = fill(0);
    d.init = Init::Value;
    assign_kind(d);
    return true;
  }

  // ---- kinds ------------------------------------------------------------------------

  void assign_kind(Decl& d) {
    bool indexed = !d.dims.empty();
    switch (d.syntax) {
      case Decl::TupleType: d.kind = "tuple_type"; break;
      case Decl::Dvar: d.kind = indexed ? "dvar_indexed" : "dvar"; break;
      case Decl::Dexpr: d.kind = indexed ? "dexpr_indexed" : "dexpr"; break;
      case Decl::Range: d.kind = d.init == Init::Ellipsis ? "range_declaration_external" : "range_declaration_inline"; break;
      case Decl::Set: {
        bool tuples = !builtin_type(d.elem_type);
        if (indexed) {
          // Computed in the model or given by the data, an array of sets
          // reaches the back ends through the data, keyed by its index.
          d.kind = "set_of_tuples_array_external";
        } else if (tuples) {
          d.kind = d.init == Init::Value ? "set_of_tuples" : "set_of_tuples_external";
        } else {
          d.kind = d.init == Init::Value ? "typed_set" : d.init == Init::Ellipsis ? "typed_set_external" : "set_declaration";
        }
        break;
      }
      case Decl::Param: {
        // A single tuple is a scalar parameter whose value is a tuple.
        if (!builtin_type(d.elem_type) && indexed) {
          if (d.dims.size() != 1 || d.dims[0].kind != DK::Named)
            fault("A tuple parameter must be one tuple or an array over one named set or range, as in '" +
                      d.elem_type + " " + d.name + "[I] = ...;'; " + q(d.name) + " is not.",
                  d.line);
          d.kind = d.init == Init::Value ? "tuple_array" : "tuple_array_external";
          break;
        }
        std::string base = d.init == Init::Value ? "parameter_inline"
                           : d.init == Init::Ellipsis ? "parameter_external_explicit"
                                                      : "parameter_external";
        d.kind = indexed ? base + "_indexed" : base;
        break;
      }
    }
  }

  // ---- data entries -----------------------------------------------------------------

  void index_data() {
    for (DataEntry& e : data_.assignments) {
      auto [it, fresh] = data_by_name_.emplace(e.name, &e);
      if (!fresh)
        fault("The data file gives " + q(e.name) + " twice (lines " + std::to_string(it->second->line) + " and " +
                  std::to_string(e.line) + ").",
              e.line, Source::Data);
      auto d = all_decls_.find(e.name);
      if (d == all_decls_.end())
        fault("The data file gives " + q(e.name) + ", which the model does not declare.", e.line, Source::Data);
      const Decl& decl = *d->second;
      if (!takes_data(decl)) {
        std::string why;
        if (decl.syntax == Decl::Dvar) why = "is a decision variable";
        else if (decl.syntax == Decl::Dexpr) why = "is a decision expression";
        else if (decl.syntax == Decl::TupleType) why = "is a tuple type";
        else why = "already has its value in the model (line " + std::to_string(decl.line) + ")";
        fault("The data file gives " + q(e.name) + ", but " + q(e.name) + " " + why + ".", e.line, Source::Data);
      }
    }
  }

  static bool needs_data(const Decl& d) {
    const std::string& k = d.kind;
    if (k.rfind("parameter_external", 0) == 0 || k == "typed_set_external" || k == "tuple_array_external" ||
        k == "range_declaration_external")
      return true;
    if (k == "set_of_tuples_external" || k == "set_of_tuples_array_external") return d.init == Init::Ellipsis;
    return false;
  }
  static bool takes_data(const Decl& d) {
    return needs_data(d) || d.kind == "set_declaration" || d.kind == "set_of_tuples_external" ||
           (d.kind == "set_of_tuples_array_external" && d.init != Init::Value);
  }

  // ---- declarations -----------------------------------------------------------------

  const Sym* find(const std::string& name) const {
    auto it = syms_.find(name);
    return it == syms_.end() ? nullptr : &it->second;
  }

  [[noreturn]] void undeclared(const std::string& name, int line) const {
    auto skipped = skipped_.find(name);
    if (skipped != skipped_.end())
      fault(q(name) + " reads decision values (its declaration at line " + std::to_string(skipped->second->line) +
                " reports after the solve), so the model cannot use it.",
            line);
    auto later = all_decls_.find(name);
    if (later != all_decls_.end())
      fault(q(name) + " is used before its declaration at line " + std::to_string(later->second->line) + ".", line);
    std::vector<std::string> known;
    for (const auto& [n, sym] : syms_) known.push_back(n);
    for (const auto& [n, ty] : scope_) known.push_back(n);
    std::sort(known.begin(), known.end());
    std::string hint = closest(name, known);
    fault(q(name) + " is not declared." + (hint.empty() ? "" : " Did you mean " + q(hint) + "?"), line);
  }

  const Sym& need(const std::string& name, int line) const {
    const Sym* s = find(name);
    if (!s) undeclared(name, line);
    return *s;
  }

  // A declaration whose value reads decision values (a total, a set of the
  // arcs in use) belongs to the reporting after the solve: it is left out,
  // with a notice, and may not be used by the model.
  bool skip_reporting(Decl& d) {
    if (!(d.syntax == Decl::Param || d.syntax == Decl::Set) || d.init != Init::Value) return false;
    std::string reads = decision_read(d.value);
    if (reads.empty()) return false;
    m_.notices.emplace_back(d.line, "Skipped the declaration of '" + d.name + "' at line " + std::to_string(d.line) +
                         ": it reads the decision variable '" + reads + "', so it reports after the solve.");
    skipped_.emplace(d.name, &d);
    return true;
  }
  std::string decision_read(const DVal& v) const {
    if (v.kind == DVal::Pending) return decision_read(v.aux_pending());
    for (const DVal& x : v.items())
      if (std::string r = decision_read(x); !r.empty()) return r;
    for (const auto& [k, x] : v.entries())
      if (std::string r = decision_read(x); !r.empty()) return r;
    return {};
  }
  std::string decision_read(const ExprP& e) const {
    if (!e) return {};
    if (stack_nearly_used_up()) fault(kTooDeepForStack, e->line);
    if (e->kind == EK::Name || e->kind == EK::Indexed) {
      const Sym* s = find(e->text);
      if (s && (s->cat == Sym::Dvar || s->cat == Sym::Dexpr)) return e->text;
      if (skipped_.count(e->text)) return e->text;
    }
    for (const ExprP& k : e->kids)
      if (std::string r = decision_read(k); !r.empty()) return r;
    if (std::string r = decision_read(e->filter); !r.empty()) return r;
    for (const Iter& it : e->iters) {
      if (std::string r = decision_read(it.range.start); !r.empty()) return r;
      if (std::string r = decision_read(it.range.end); !r.empty()) return r;
    }
    return {};
  }

  void declare(Decl& d) {
    if (skip_reporting(d)) return;
    if (const Sym* prev = find(d.name))
      fault(q(d.name) + " is declared twice (lines " + std::to_string(prev->decl->line) + " and " +
                std::to_string(d.line) + ").",
            d.line);
    Sym s;
    s.decl = &d;
    switch (d.syntax) {
      case Decl::TupleType: declare_tuple(d); s.cat = Sym::TupleType; break;
      case Decl::Dvar: declare_dvar(d); s.cat = Sym::Dvar; break;
      case Decl::Dexpr: s.cat = Sym::Dexpr; s.body_nodes = declare_dexpr(d); break;
      case Decl::Range: s.cat = Sym::Range; declare_range(d, s); break;
      case Decl::Set:
        s.tuple_elem = !builtin_type(d.elem_type);
        s.cat = d.dims.empty() ? Sym::Set : Sym::SetArray;
        declare_set(d, s);
        check_with(d, s);
        break;
      case Decl::Param:
        s.tuple_elem = !builtin_type(d.elem_type);
        s.cat = s.tuple_elem && !d.dims.empty() ? Sym::TupleArray : Sym::Param;
        declare_param(d, s);
        break;
    }
    syms_.emplace(d.name, std::move(s));
  }

  void require_tuple_type(const std::string& type, int line, const std::string& of) const {
    const Sym* t = find(type);
    if (!t || t->cat != Sym::TupleType) {
      if (t) fault(q(type) + " is not a tuple type, so it cannot be the type of " + of + ".", line);
      auto later = all_decls_.find(type);
      if (later != all_decls_.end() && later->second->syntax == Decl::TupleType)
        fault("The tuple type " + q(type) + " is used before its declaration at line " +
                  std::to_string(later->second->line) + ".",
              line);
      fault("Unknown type " + q(type) + " for " + of + ".", line);
    }
  }

  void declare_tuple(Decl& d) {
    for (TupleField& f : d.fields) {
      if (!builtin_type(f.type)) require_tuple_type(f.type, d.line, "the field " + q(f.name) + " of " + q(d.name));
      if (!builtin_type(f.type) && holds_collections(f.type))
        fault("The field " + q(f.name) + " of " + q(d.name) + " is a tuple of type " + q(f.type) +
                  ", which holds arrays or sets; only a tuple type's own fields may hold them.",
              d.line);
      if (!collection(f)) continue;
      if (f.key) fault("The key field " + q(f.name) + " of " + q(d.name) + " holds " +
                           (f.set ? "a set" : "an array") + "; a key field holds one value.",
                       d.line);
      if (!f.dims.empty()) {
        if (!builtin_type(f.type) || f.type == "boolean")
          fault("The array field " + q(f.name) + " of " + q(d.name) + " holds " + f.type +
                    "; an array field holds int, float or string entries.",
                d.line);
        Decl holder;
        holder.name = d.name + "." + f.name;
        holder.dims = std::move(f.dims);
        resolve_dims(holder);
        f.dims = std::move(holder.dims);
      }
      collection_types_.insert(d.name);
    }
  }

  static bool collection(const TupleField& f) { return f.set || !f.dims.empty(); }
  bool holds_collections(const std::string& type) const { return collection_types_.count(type) != 0; }

  // Resolves the dimensions of a declaration and checks their bounds.
  void resolve_dims(Decl& d) {
    std::vector<std::string> seen;
    for (Dim& dim : d.dims) {
      if (dim.kind == DK::RangeIndex) {
        check_range_bound(dim.start, "the bounds of a dimension");
        check_range_bound(dim.end, "the bounds of a dimension");
      } else {
        const Sym& s = need(dim.name, dim.line);
        if (s.cat == Sym::Range) {
          dim.kind = DK::NamedRange;
          if (s.decl->start) {
            dim.start = clone(s.decl->start);
            dim.end = clone(s.decl->end);
          }
        } else if (s.cat == Sym::Set) {
          dim.kind = DK::NamedSet;
        } else {
          fault(q(dim.name) + " is not a set or a range, so it cannot index " + q(d.name) + ".", dim.line);
        }
      }
      if (!dim.iterator.empty()) {
        check_index_name(dim.iterator, dim.line);
        if (std::find(seen.begin(), seen.end(), dim.iterator) != seen.end())
          fault("The index name " + q(dim.iterator) + " is used twice in the declaration of " + q(d.name) + ".",
                dim.line);
        seen.push_back(dim.iterator);
      }
    }
  }

  Ty dim_type(const Dim& dim) const {
    Ty t;
    t.k = Ty::Num;
    if (dim.kind == DK::NamedSet) {
      const Sym& s = *find(dim.name);
      t = type_of_field(s.decl->elem_type);
    }
    return t;
  }

  // Pushes the named indices of a declaration's dimensions; returns how many.
  size_t push_dim_iterators(const Decl& d) {
    size_t n = 0;
    for (const Dim& dim : d.dims)
      if (!dim.iterator.empty()) {
        // As an iterator, so that functions of the index (i % 3, ord(S, s))
        // can be computed for every element, as in a forall.
        Iter& it = dim_iters_.emplace_back();
        it.name = dim.iterator;
        it.line = dim.line;
        it.pos = dim.pos;
        it.range.line = dim.line;
        it.range.pos = dim.pos;
        if (dim.kind == DK::RangeIndex) {
          it.range.kind = RK::Specifier;
          it.range.start = dim.start;
          it.range.end = dim.end;
        } else {
          it.range.kind = RK::Named;
          it.range.name = dim.name;
          it.range.names_range = dim.kind == DK::NamedRange;
        }
        Ty t = dim_type(dim);
        t.iter = &it;
        scope_.emplace_back(dim.iterator, t);
        ++n;
      }
    return n;
  }
  void pop(size_t n) { scope_.resize(scope_.size() - n); }

  void declare_dvar(Decl& d) {
    resolve_dims(d);
    if (!d.domain.empty()) {
      // dvar int s in States: the range's bounds. A set is not a range of
      // values, and its elements need not follow one another.
      const Sym& r = need(d.domain, d.domain_line);
      if (r.cat != Sym::Range)
        fault(q(d.domain) + " is not a range, so it cannot be the domain of " + q(d.name) +
                  ": write 'in lo..hi' or declare 'range " + d.domain + " = lo..hi;'.",
              d.domain_line);
      if (!r.decl->start)
        fault("The bounds of the range " + q(d.domain) + " are not known, so it cannot be the domain of " +
                  q(d.name) + ".",
              d.domain_line);
      d.lower = clone(r.decl->start);
      d.upper = clone(r.decl->end);
    }
    size_t n = push_dim_iterators(d);
    for (ExprP* b : {&d.lower, &d.upper})
      if (*b)
        need_number(check_data_expr(*b, "the bounds of a decision variable"), *b,
                    "(in the bounds of a decision variable)");
    pop(n);
    if (d.dims.empty() && d.lower) {
      // A scalar variable's bounds become constraints ahead of the model's own.
      auto bound = [&](const ExprP& b, const char* op, bool skip_if_inf_sign) {
        if (b->kind == EK::Number && b->num.kind == DVal::Float && std::isinf(b->num.f) &&
            (b->num.f > 0) == skip_if_inf_sign)
          return;
        auto name = std::make_shared<Expr>();
        name->kind = EK::Name;
        name->text = d.name;
        name->line = d.line;
        name->pos = d.pos;
        if (d.elem_type == "boolean") name->sem_type = "boolean";
        auto rel = std::make_shared<Expr>();
        rel->kind = EK::Binop;
        rel->text = op;
        rel->line = d.line;
        rel->pos = d.pos;
        rel->kids = {name, clone(b)};
        rel->sem_type = "boolean";
        rel->height = 1 + std::max(1, b->height);
        Cons c;
        c.line = d.line;
        c.pos = d.pos;
        c.expr = rel;
        bound_cons_.push_back(std::move(c));
      };
      bound(d.lower, ">=", false);
      bound(d.upper, "<=", true);
    }
  }

  size_t declare_dexpr(Decl& d) {
    resolve_dims(d);
    size_t n = push_dim_iterators(d);
    need_number(check_expr(d.body, nullptr), d.body, "(in a decision expression)");
    pop(n);
    return count_nodes(d.body);
  }

  static size_t count_nodes(const ExprP& e) {
    if (!e) return 0;
    if (stack_nearly_used_up()) throw SemanticFault(kTooDeepForStack, e->line, Source::Model);
    size_t n = 1;
    for (const ExprP& k : e->kids) n += count_nodes(k);
    n += count_nodes(e->filter);
    for (const Iter& it : e->iters) {
      n += count_nodes(it.range.start) + count_nodes(it.range.end);
      for (const ExprP& x : it.range.indices) n += count_nodes(x);
    }
    return n;
  }

  // A range given by the data becomes an inline range with the data's
  // bounds: both code generators read range bounds from the model tree.
  void declare_range(Decl& d, Sym& s) {
    if (d.init == Init::Value) {
      check_range_bound(d.start, "the bounds of a range");
      check_range_bound(d.end, "the bounds of a range");
      std::optional<int64_t> lo = fold_int(d.start), hi = fold_int(d.end);
      if (lo && hi) {
        DVal& r = empty_sets_.emplace_back();
        r.kind = DVal::Range;
        for (int64_t b : {*lo, *hi}) {
          DVal x;
          x.kind = DVal::Int;
          x.i = b;
          r.items().push_back(x);
        }
        s.value = &r;
      }
      return;
    }
    DataEntry* e = data_entry(d);
    if (!e) return;
    if (e->value.kind != DVal::Range)
      fault("Data for " + q(d.name) + " must be a range such as 1..10, not " + data_text(e->value) + ".", e->line,
            Source::Data);
    for (const DVal& b : e->value.items())
      if (b.kind != DVal::Int)
        fault("The bounds of the range " + q(d.name) + " are too large.", e->line, Source::Data);
    s.value = &e->value;
    auto bound = [&](const DVal& b) {
      auto n = std::make_shared<Expr>();
      n->kind = EK::Number;
      n->num = b;
      n->line = d.line;
      n->pos = d.pos;
      return n;
    };
    d.start = bound(e->value.items()[0]);
    d.end = bound(e->value.items()[1]);
    d.kind = "range_declaration_inline";
  }

  // The data entry of a declaration that takes data; a missing entry that
  // the declaration needs is an error.
  DataEntry* data_entry(const Decl& d) {
    auto it = data_by_name_.find(d.name);
    if (it != data_by_name_.end()) return it->second;
    if (needs_data(d)) {
      if (!have_data_)
        fault(q(d.name) + " takes its value from the data file (line " + std::to_string(d.line) +
                  "), but no data file was given.",
              d.line);
      fault("The data file gives no value for " + q(d.name) + " (declared at line " + std::to_string(d.line) + ").",
            d.line);
    }
    return nullptr;
  }

  void declare_set(Decl& d, Sym& s) {
    if (s.tuple_elem) require_tuple_type(d.elem_type, d.line, q(d.name));
    if (d.elem_type == "int+" || d.elem_type == "float+")
      fault("Sets hold int, float, string or tuple elements; " + q(d.name) + " cannot hold " + d.elem_type + ".",
            d.line);
    if (!d.dims.empty()) {
      resolve_dims(d);
      set_array(d, s);
      return;
    }
    if (d.init == Init::Value) {
      Where w{"The value of " + q(d.name), d.line, Source::Model};
      fold_value(d.value, w);
      check_set(d.value, d, w);
      s.value = &d.value;
      return;
    }
    DataEntry* e = data_entry(d);
    if (!e) {
      if (d.kind == "set_declaration" || d.kind == "set_of_tuples_external") {
        empty_sets_.emplace_back();
        empty_sets_.back().kind = DVal::Set;
        s.value = &empty_sets_.back();
      }
      return;
    }
    Where w{"Data for " + q(d.name), e->line, Source::Data};
    if (d.dims.empty()) {
      check_set(e->value, d, w);
    } else {
      std::vector<DimInfo> infos = dim_infos(d.dims);
      check_indexed(e->value, infos, 0, w, [&](DVal& v) { check_set(v, d, w); });
    }
    s.value = &e->value;
  }

  // An array of sets: from the data, or computed in the model for every
  // element of its dimensions ({int} S[e in E] = { ... | ... }; a list of
  // sets; an array by keys). Either way it ends keyed by the elements of
  // its dimension, which both back ends look sets up by, and the model's
  // value goes to the data under the array's name.
  void set_array(Decl& d, Sym& s) {
    std::vector<DimInfo> infos = dim_infos(d.dims);
    if (d.init != Init::Value) {
      DataEntry* e = data_entry(d);
      if (!e) return;
      Where w{"Data for " + q(d.name), e->line, Source::Data};
      check_indexed(e->value, infos, 0, w, [&](DVal& v) { check_set(v, d, w); });
      if (d.dims.size() == 1) key_by_elements(e->value, infos[0]);
      s.value = &e->value;
      return;
    }
    Where w{"The value of " + q(d.name), d.line, Source::Model};
    if (d.dims.size() != 1)
      fault("An array of sets computed in the model has one dimension; " + q(d.name) + " has " +
                std::to_string(d.dims.size()) + " (give it a set of tuples as its index, or its data in the data file).",
            d.line);
    if (!infos[0].known)
      fault("The elements of the dimension '" + d.dims[0].name + "' of " + q(d.name) +
                " are not known when the model is compiled.",
            d.line);
    bool generic = !d.dims[0].iterator.empty();
    if (generic) {
      if (d.value.kind != DVal::Pending)
        fault("The index name " + q(d.dims[0].iterator) + " of " + q(d.name) +
                  " needs a set computed from it, as in '{int} " + d.name + "[" + d.dims[0].iterator + " in ...] = { j | j in ... : ... };'.",
              d.dims[0].line);
      generic_array(d, w);
    } else {
      fold_value(d.value, w);
      listify(d.value, infos, 0, w);
    }
    check_indexed(d.value, infos, 0, w, [&](DVal& v) { check_set(v, d, w); });
    key_by_elements(d.value, infos[0]);
    DataEntry e;
    e.name = d.name;
    e.value = std::move(d.value);
    e.line = d.line;
    inline_tuple_arrays_.push_back(std::move(e));
    d.value = DVal();
    s.value = &inline_tuple_arrays_.back().value;
  }

  // A list over a dimension becomes a map keyed by its elements.
  static void key_by_elements(DVal& v, DimInfo& info) {
    if (v.kind != DVal::List || !info.known) return;
    DVal keyed;
    keyed.kind = DVal::Map;
    keyed.line = v.line;
    for (size_t k = 0; k < v.items().size() && k < info.size(); ++k) {
      DVal key;
      if (info.is_range) {
        key.kind = DVal::Int;
        key.i = info.lo + static_cast<int64_t>(k);
      } else {
        key = (*info.elems)[k];
      }
      keyed.entries().emplace_back(std::move(key), std::move(v.items()[k]));
    }
    v = std::move(keyed);
  }

  void check_set(DVal& v, const Decl& d, const Where& w) {
    if (v.kind != DVal::Set)
      fault(w.what + " must be a set written { ... }, not " + data_text(v) + ".", w.line, w.source);
    // OPL sets are sets: an element listed again counts once, with a notice.
    std::unordered_set<DVal, DValHash, DValEq> seen;
    std::vector<DVal> kept;
    size_t repeats = 0;
    std::string first_repeat;
    int first_line = 0;
    for (DVal& x : v.items()) {
      poll_interrupt();
      check_elem(x, d.elem_type, w);
      if (seen.insert(x).second) continue;
      if (repeats++ == 0) {
        first_repeat = data_text(x);
        first_line = x.line ? x.line : w.line;
      }
    }
    if (repeats) {
      std::unordered_set<DVal, DValHash, DValEq> once;
      for (DVal& x : v.items())
        if (once.insert(x).second) kept.push_back(std::move(x));
      v.items() = std::move(kept);
      std::string where = "line " + std::to_string(first_line) +
                          (w.source == Source::Data ? " of the data" : " of the model");
      m_.notices.emplace_back(first_line, w.what + " lists " +
                                              (repeats == 1 ? "the element " + first_repeat + " again (" + where + ")"
                                                            : std::to_string(repeats) + " elements again (the first, " +
                                                                  first_repeat + ", at " + where + ")") +
                                              ": a set holds each element once, so each counts once.");
    }
    check_keys(v, d.elem_type, w);
  }

  // Key fields name a tuple within its set: two elements may not share them.
  void check_keys(const DVal& set, const std::string& type, const Where& w) {
    const Sym* t = builtin_type(type) ? nullptr : find(type);
    if (!t) return;
    const std::vector<TupleField>& fields = t->decl->fields;
    std::string names;
    size_t count = 0;
    for (const TupleField& f : fields)
      if (f.key) names += (count++ ? ", " : "") + q(f.name);
    if (!count) return;
    std::unordered_map<DVal, const DVal*, DValHash, DValEq> owner;
    for (const DVal& x : set.items()) {
      DVal key;
      key.kind = DVal::Tuple;
      for (size_t k = 0; k < fields.size(); ++k)
        if (fields[k].key) key.items().push_back(x.items()[k]);
      auto [it, fresh] = owner.emplace(std::move(key), &x);
      if (!fresh)
        fault(w.what + " has two elements with the same key field" + (count == 1 ? " " : "s ") + names +
                  " (tuple type " + q(type) + "): " + data_text(*it->second) + " and " + data_text(x) + ".",
              x.line ? x.line : w.line, w.source);
    }
  }

  void declare_param(Decl& d, Sym& s) {
    if (s.tuple_elem) require_tuple_type(d.elem_type, d.line, q(d.name));
    if (start_for_script(d)) {
      s.value = &d.value;
      return;
    }
    resolve_dims(d);
    bool generic = false;
    for (const Dim& dim : d.dims) generic = generic || !dim.iterator.empty();
    DVal* v = nullptr;
    Where w{"", d.line, Source::Model};
    if (d.init == Init::Value) {
      w.what = "The value of " + q(d.name);
      if (generic) generic_array(d, w);
      else fold_value(d.value, w);
      v = &d.value;
    } else {
      DataEntry* e = data_entry(d);
      if (!e) return;
      w = Where{"Data for " + q(d.name), e->line, Source::Data};
      v = &e->value;
    }
    auto leaf = [&](DVal& x) { check_elem(x, d.elem_type, w); };
    if (d.dims.empty()) {
      leaf(*v);
    } else {
      std::vector<DimInfo> infos = dim_infos(d.dims);
      if (d.init == Init::Value && s.cat == Sym::Param) listify(*v, infos, 0, w);
      check_indexed(*v, infos, 0, w, leaf);
      if (d.init != Init::Value && s.cat == Sym::Param) key_by_tuples(*v, d.dims, infos, 0);
    }
    s.value = v;
    if (d.kind == "tuple_array") {
      DataEntry e;
      e.name = d.name;
      e.value = d.value;
      e.line = d.line;
      inline_tuple_arrays_.push_back(std::move(e));
    }
  }

  // float a[i in I][j in J] = expr: the expression evaluated for every
  // element of the dimensions, into a list per dimension.
  void generic_array(Decl& d, const Where& w) {
    if (d.syntax == Decl::Param && !builtin_type(d.elem_type))
      fault("An array of tuples " + q(d.name) + " takes its tuples from a list or the data file.", d.line);
    std::vector<DimInfo> infos = dim_infos(d.dims);
    for (size_t k = 0; k < infos.size(); ++k)
      if (!infos[k].known)
        fault("The elements of the dimension '" + d.dims[k].name + "' of " + q(d.name) +
                  " are not known when the model is compiled.",
              d.line);
    ExprP body = d.value.pending();
    Evaluator ev(*this);
    std::function<DVal(size_t)> fill = [&](size_t level) -> DVal {
      if (level == d.dims.size()) {
        DVal x = ev.eval(body).v;
        x.line = d.line;
        return x;
      }
      DVal list;
      list.kind = DVal::List;
      DimInfo& info = infos[level];
      for (size_t k = 0; k < info.size(); ++k) {
        poll_interrupt();
        Typed at;
        if (info.is_range) {
          at.v.kind = DVal::Int;
          at.v.i = info.lo + static_cast<int64_t>(k);
          at.type = "int";
        } else {
          at.v = (*info.elems)[k];
          at.type = dim_type(d.dims[level]).k == Ty::Tuple ? dim_type(d.dims[level]).tuple
                    : at.v.kind == DVal::Str                 ? "string"
                    : at.v.is_integer()                      ? "int"
                                                             : "float";
        }
        const std::string& name = d.dims[level].iterator;
        if (!name.empty()) ev.bind(name, at);
        list.items().push_back(fill(level + 1));
        if (!name.empty()) ev.unbind(1);
      }
      return list;
    };
    try {
      d.value = fill(0);
    } catch (const ReadsDecision& r) {
      fault(w.what + " reads the decision variable " + q(r.name) + "; use a dexpr for values of decision variables.",
            d.line);
    } catch (const NotKnownNow& n) {
      fault(w.what + " reads " + q(n.name) + ", which has no value when the model is compiled.", n.line);
    }
  }

  // An inline array written by keys (#[...]# or [k : v | ...]) becomes a
  // list in the order of its dimensions, the form inline arrays take in
  // the model tree. Every element needs its entry.
  void listify(DVal& v, std::vector<DimInfo>& infos, size_t level, const Where& w) {
    if (level == infos.size()) return;
    if (v.kind == DVal::List) {
      for (DVal& x : v.items()) listify(x, infos, level + 1, w);
      return;
    }
    DimInfo& info = infos[level];
    if (v.kind != DVal::Map || !info.known) return;
    // Over more dimensions, a map by elements of this one holds the rest
    // ([ t.d : [ t.c : t.v ] | t in S ]); a tuple key of all the indices
    // at once stays as it is.
    if (infos.size() - level > 1 && !complete(v, infos, level)) return;  // an entry it lacks faults where read
    std::vector<DVal*> slot(info.size(), nullptr);
    for (auto& [key, val] : v.entries()) {
      std::optional<size_t> at = info.position(key);
      if (!at) fault(w.what + " uses the key " + data_text(key) + ", which is not in the " + info.label + ".",
                     w.line, w.source);
      slot[*at] = &val;
    }
    DVal list;
    list.kind = DVal::List;
    list.line = v.line;
    for (size_t k = 0; k < slot.size(); ++k) {
      if (!slot[k]) {
        DVal elem = info.is_range ? DVal() : (*info.elems)[k];
        if (info.is_range) elem.i = info.lo + static_cast<int64_t>(k);
        fault(w.what + " gives no entry for " + data_text(elem) + " of the " + info.label + ".", w.line, w.source);
      }
      list.items().push_back(std::move(*slot[k]));
    }
    v = std::move(list);
    for (DVal& x : v.items()) listify(x, infos, level + 1, w);
  }

  // Whether a map by keys has an entry for every element of every
  // dimension from `level` on.
  static bool complete(const DVal& v, std::vector<DimInfo>& infos, size_t level) {
    if (level == infos.size()) return true;
    DimInfo& info = infos[level];
    if (!info.known) return false;
    if (v.kind == DVal::List) {
      if (v.items().size() != info.size()) return false;
      for (const DVal& x : v.items())
        if (!complete(x, infos, level + 1)) return false;
      return true;
    }
    if (v.kind != DVal::Map || v.entries().size() != info.size()) return false;
    std::unordered_set<DVal, DValHash, DValEq> keys;
    for (const auto& [key, val] : v.entries())
      if (!info.contains(key) || !keys.insert(key).second || !complete(val, infos, level + 1)) return false;
    return true;
  }

  // Data lists over a set of tuples become maps keyed by the set's tuples,
  // the form the code generators look tuple indices up in (a list has
  // positions, not tuples).
  void key_by_tuples(DVal& v, const std::vector<Dim>& dims, std::vector<DimInfo>& infos, size_t level) {
    if (level == dims.size()) return;
    if (v.kind == DVal::Map) {
      for (auto& entry : v.entries()) key_by_tuples(entry.second, dims, infos, level + 1);
      return;
    }
    if (v.kind != DVal::List) return;
    for (DVal& x : v.items()) key_by_tuples(x, dims, infos, level + 1);
    const DimInfo& info = infos[level];
    if (dims[level].kind != DK::NamedSet || !info.known || !find(dims[level].name)->tuple_elem) return;
    DVal keyed;
    keyed.kind = DVal::Map;
    keyed.line = v.line;
    for (size_t k = 0; k < v.items().size() && k < info.elems->size(); ++k)
      keyed.entries().emplace_back((*info.elems)[k], std::move(v.items()[k]));
    v = std::move(keyed);
  }

  // ---- values -----------------------------------------------------------------------

  static std::string type_words(std::string_view t) {
    if (t == "int") return "an integer";
    if (t == "int+") return "a non-negative integer";
    if (t == "float") return "a number";
    if (t == "float+") return "a non-negative number";
    if (t == "string") return "a string in double quotes";
    if (t == "boolean") return "true, false, 0 or 1";
    return "a tuple <...> of type '" + std::string(t) + "'";
  }

  void check_elem(DVal& v, const std::string& type, const Where& w) {
    if (!builtin_type(type)) {
      check_tuple(v, type, w, 0);
      return;
    }
    auto bad = [&]() { fault(w.what + " must be " + type_words(type) + ", not " + data_text(v) + ".", v.line ? v.line : w.line, w.source); };
    bool non_negative = type == "int+" || type == "float+";
    if (type == "int" || type == "int+") {
      if (!v.is_integer()) bad();
      if (non_negative && ((v.kind == DVal::Int && v.i < 0) || (v.kind == DVal::Big && v.s()[0] == '-'))) bad();
    } else if (type == "float" || type == "float+") {
      if (!v.is_number()) bad();
      // A whole number of 1e20 or more read as a float is infinite, as a float literal is.
      double f = read_as_solver_number(v.to_double());
      if (non_negative && f < 0) bad();
      v.kind = DVal::Float;
      v.f = f;
      v.clear_parts();
    } else if (type == "string") {
      if (v.kind != DVal::Str) bad();
    } else {  // boolean
      if (v.kind == DVal::Int && (v.i == 0 || v.i == 1)) {
        v.b = v.i == 1;
        v.kind = DVal::Bool;
      }
      if (v.kind != DVal::Bool) bad();
    }
  }

  void check_tuple(DVal& v, const std::string& type, const Where& w, int depth) {
    const Sym* t = find(type);
    const std::vector<TupleField>& fields = t->decl->fields;
    if (v.kind == DVal::Map && v.named) order_fields(v, type, fields, w);
    if (v.kind != DVal::Tuple || v.items().size() != fields.size())
      fault(w.what + " must be a tuple <...> of type " + q(type) + " with " + std::to_string(fields.size()) +
                " field" + (fields.size() == 1 ? "" : "s") + ", not " + data_text(v) + ".",
            v.line ? v.line : w.line, w.source);
    for (size_t k = 0; k < fields.size(); ++k) {
      if (collection(fields[k])) {
        check_collection_field(v.items()[k], type, fields[k], w);
        continue;
      }
      if (builtin_type(fields[k].type)) {
        check_elem(v.items()[k], fields[k].type, w);
        continue;
      }
      DVal& f = v.items()[k];
      const std::vector<TupleField>& inner = find(fields[k].type)->decl->fields;
      bool whole = (f.kind == DVal::Tuple && f.items().size() == inner.size()) || (f.kind == DVal::Map && f.named);
      if (!whole) f = tuple_by_key(f, fields[k].type, inner, w);
      check_tuple(f, fields[k].type, w, depth + 1);
    }
  }

  // A field that holds a set ({"m1", "m2"}) or an array ([1, 2] or
  // #[r1: 1, r2: 2]# over its dimensions). An array ends keyed by the
  // elements of its dimensions, which field reads look entries up by.
  void check_collection_field(DVal& v, const std::string& type, const TupleField& f, const Where& w) {
    Where at{w.what + " (the field " + q(f.name) + " of " + q(type) + ")", v.line ? v.line : w.line, w.source};
    if (f.set) {
      Decl elems;
      elems.elem_type = f.type;
      check_set(v, elems, at);
      return;
    }
    std::vector<DimInfo> infos = dim_infos(f.dims);
    for (size_t k = 0; k < infos.size(); ++k)
      if (!infos[k].known)
        fault("The elements of the dimension '" + f.dims[k].name + "' of the field " + q(f.name) + " of " + q(type) +
                  " are not known when the data is read.",
              at.line, w.source);
    check_indexed(v, infos, 0, at, [&](DVal& x) { check_elem(x, f.type, at); });
    std::function<void(DVal&, size_t)> key = [&](DVal& x, size_t level) {
      if (level == infos.size()) return;
      key_by_elements(x, infos[level]);
      for (auto& entry : x.entries()) key(entry.second, level + 1);
    };
    key(v, 0);
  }

  // A tuple field of tuple type given by the key of its tuple, as OPL data
  // may write it (<"ann", "day"> for <<"ann", 3>, "day">): the element of a
  // set of that type declared before with that key.
  DVal tuple_by_key(const DVal& given, const std::string& type, const std::vector<TupleField>& fields,
                    const Where& w) {
    int line = given.line ? given.line : w.line;
    std::vector<size_t> keys;
    for (size_t k = 0; k < fields.size(); ++k)
      if (fields[k].key) keys.push_back(k);
    if (keys.empty())
      fault(w.what + " gives " + data_text(given) + " for a field of type " + q(type) +
                ", which has no key fields to find its tuple by; write the whole tuple <...>.",
            line, w.source);
    std::vector<const DVal*> parts;
    if (given.kind == DVal::Tuple && given.items().size() == keys.size()) {
      for (const DVal& x : given.items()) parts.push_back(&x);
    } else if (keys.size() == 1 && given.is_scalar()) {
      parts.push_back(&given);
    } else {
      fault(w.what + " gives " + data_text(given) + " for a field of type " + q(type) + ", which is neither a tuple <...> of its " +
                std::to_string(fields.size()) + " fields nor its key of " + std::to_string(keys.size()) + " field" +
                (keys.size() == 1 ? "" : "s") + ".",
            line, w.source);
    }
    const DVal* found = nullptr;
    for (const auto& [name, sym] : syms_) {
      if (sym.cat != Sym::Set || sym.decl->elem_type != type || !sym.value) continue;
      for (const DVal& e : sym.value->items()) {
        if (e.kind != DVal::Tuple || e.items().size() != fields.size()) continue;
        bool match = true;
        for (size_t k = 0; k < keys.size() && match; ++k) match = data_equal(e.items()[keys[k]], *parts[k]);
        if (!match) continue;
        if (found && !data_equal(*found, e))
          fault(w.what + " gives the key " + data_text(given) + " of " + q(type) + ", which names two different tuples (" +
                    data_text(*found) + " and " + data_text(e) + "); write the whole tuple <...>.",
                line, w.source);
        found = &e;
      }
    }
    if (!found)
      fault(w.what + " gives the key " + data_text(given) + " of " + q(type) +
                ", but no set of " + q(type) + " declared before it has an element with that key.",
            line, w.source);
    DVal out = *found;
    out.line = given.line;
    return out;
  }

  // #< b: 2, a: 1 ># becomes <1, 2>: every field once, by name.
  void order_fields(DVal& v, const std::string& type, const std::vector<TupleField>& fields, const Where& w) {
    DVal out;
    out.kind = DVal::Tuple;
    out.line = v.line;
    int line = v.line ? v.line : w.line;
    std::vector<DVal*> slot(fields.size(), nullptr);
    for (auto& [key, val] : v.entries()) {
      size_t k = 0;
      while (k < fields.size() && fields[k].name != key.s()) ++k;
      if (k == fields.size())
        fault(w.what + " names the field " + q(key.s()) + ", which the tuple type " + q(type) + " does not have.",
              line, w.source);
      if (slot[k]) fault(w.what + " gives the field " + q(key.s()) + " twice.", line, w.source);
      slot[k] = &val;
    }
    for (size_t k = 0; k < fields.size(); ++k) {
      if (!slot[k]) fault(w.what + " gives no value for the field " + q(fields[k].name) + " of " + q(type) + ".",
                          line, w.source);
      out.items().push_back(std::move(*slot[k]));
    }
    v = std::move(out);
  }

  // Folds the expressions of an inline value into constants.
  void fold_value(DVal& v, const Where& w) {
    switch (v.kind) {
      case DVal::Pending: {
        if (compile_time_only(v.pending())) {
          int line = v.line ? v.line : w.line;
          Typed t = evaluate_now(v.pending(), w.what, line);
          v = std::move(t.v);
          v.line = line;
          break;
        }
        folding_value_ = true;
        check_data_expr(v.pending(), "the value of a declaration");
        folding_value_ = false;
        std::optional<DVal> c = fold(v.pending());
        if (!c)
          fault(w.what + " must be a constant: numbers, strings, true/false, parameters (also indexed, and fields "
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
        for (DVal& x : v.items()) fold_value(x, w);
        break;
      case DVal::Map:
        for (auto& [k, x] : v.entries()) {
          fold_value(k, w);
          fold_value(x, w);
        }
        break;
      default: break;
    }
  }

  // The constant value of a data expression, or nothing when it is not one.
  // Only checked expressions are folded (field access needs the types).
  std::optional<DVal> fold(const ExprP& e) {
    if (stack_nearly_used_up()) fault(kTooDeepForStack, e->line);
    DVal out;
    out.line = e->line;
    switch (e->kind) {
      case EK::Number: return e->num;
      case EK::Bool:
        out.kind = DVal::Bool;
        out.b = e->b;
        return out;
      case EK::String:
        out.kind = DVal::Str;
        out.s() = e->text;
        return out;
      case EK::Paren: return fold(e->kids[0]);
      case EK::Name: {
        if (in_scope(e->text)) return std::nullopt;
        const Sym* s = find(e->text);
        if (!s || s->cat != Sym::Param || !s->decl->dims.empty() || !s->value) return std::nullopt;
        if (!s->value->is_scalar() && s->value->kind != DVal::Tuple) return std::nullopt;
        return *s->value;
      }
      case EK::Indexed: return fold_indexed(e);
      case EK::Field: {
        std::optional<DVal> base = fold(e->kids[0]);
        const Sym* type = find(e->kids[0]->sem_type);
        if (!base || base->kind != DVal::Tuple || !type || type->cat != Sym::TupleType) return std::nullopt;
        const std::vector<TupleField>& fields = type->decl->fields;
        for (size_t k = 0; k < fields.size() && k < base->items().size(); ++k)
          if (fields[k].name == e->text) return base->items()[k];
        return std::nullopt;
      }
      case EK::UMinus: {
        std::optional<DVal> v = fold(e->kids[0]);
        if (!v || !v->is_number()) return std::nullopt;
        if (v->kind == DVal::Float) {
          v->f = -v->f;
          return v;
        }
        DVal zero;
        return arith('-', zero, *v, e->line);
      }
      case EK::Binop: {
        std::optional<DVal> l = fold(e->kids[0]);
        std::optional<DVal> r = fold(e->kids[1]);
        if (!l || !r || e->text.size() != 1) return std::nullopt;
        if (e->text == "+" && l->kind == DVal::Str && r->kind == DVal::Str) {
          out.kind = DVal::Str;
          out.s() = l->s() + r->s();
          return out;
        }
        if (!l->is_number() && l->kind != DVal::Bool) return std::nullopt;
        if (!r->is_number() && r->kind != DVal::Bool) return std::nullopt;
        return arith(e->text[0], *l, *r, e->line);
      }
      case EK::MinL:
      case EK::MaxL: {
        std::optional<DVal> best;
        for (const ExprP& k : e->kids) {
          std::optional<DVal> v = fold(k);
          if (!v || !v->is_number()) return std::nullopt;
          int c = best ? compare_numbers(*v, *best) : 0;
          if (!best || (e->kind == EK::MinL ? c < 0 : c > 0)) best = v;
        }
        return best;
      }
      case EK::Call: {
        std::optional<DVal> v = fold(e->kids[0]);
        if (!v || !v->is_number()) return std::nullopt;
        if (v->to_double() < 0)
          fault("A constant expression has no value: sqrt(" + data_text(*v) + ") is undefined.", e->line);
        out.kind = DVal::Float;
        out.f = std::sqrt(v->to_double());
        return out;
      }
      case EK::Tuple: {
        out.kind = DVal::Tuple;
        for (const ExprP& k : e->kids) {
          std::optional<DVal> v = fold(k);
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
  std::optional<DVal> fold_indexed(const ExprP& e) {
    if (in_scope(e->text)) return std::nullopt;
    const Sym* s = find(e->text);
    if (!s || (s->cat != Sym::Param && s->cat != Sym::TupleArray) || !s->value) return std::nullopt;
    std::vector<DVal> indices;
    for (const ExprP& k : e->kids) {
      std::optional<DVal> v = fold(k);
      if (!v) return std::nullopt;
      indices.push_back(std::move(*v));
    }
    std::vector<DimInfo> infos = dim_infos(s->decl->dims);
    const DVal* at = s->value;
    for (size_t level = 0; level < indices.size(); ++level) {
      const DVal& index = indices[level];
      auto missing = [&]() {
        std::string position = indices.size() == 1 ? "" : " at the " + ordinal(level) + " index";
        if (infos[level].known && !infos[level].contains(index))
          fault("The index " + data_text(index) + position + " of " + q(e->text) + " is not in the " +
                    infos[level].label + ".",
                e->line);
        fault(q(e->text) + " has no value for the index " + data_text(index) + position + ".", e->line);
      };
      if (at->kind == DVal::List) {
        if (!infos[level].known) return std::nullopt;
        std::optional<size_t> pos = infos[level].position(index);
        if (!pos || *pos >= at->items().size()) missing();
        at = &at->items()[*pos];
      } else if (at->kind == DVal::Map) {
        const DVal* hit = nullptr;
        for (const auto& [key, val] : at->entries())
          if (data_equal(key, index)) hit = &val;
        if (!hit && indices.size() - level > 1) {
          // A tuple key stands for all remaining indices at once.
          DVal whole;
          whole.kind = DVal::Tuple;
          whole.items().assign(indices.begin() + static_cast<std::ptrdiff_t>(level), indices.end());
          for (const auto& [key, val] : at->entries())
            if (data_equal(key, whole)) return val;
        }
        if (!hit) missing();
        at = hit;
      } else {
        return std::nullopt;
      }
    }
    return *at;
  }

  // -1, 0 or 1 as a < b, a == b or a > b; integers exactly.
  static int compare_numbers(const DVal& a, const DVal& b) {
    if (a.kind != DVal::Float && b.kind != DVal::Float) return compare_integers(a, b);
    double x = a.to_double(), y = b.to_double();
    return x < y ? -1 : x > y ? 1 : 0;
  }

  // Arithmetic on folded numbers: integers stay exact integers except for
  // '/', which divides exactly (a float).
  DVal arith(char op, const DVal& a, const DVal& b, int line) {
    auto integral = [](const DVal& v) { return v.kind == DVal::Int || v.kind == DVal::Big || v.kind == DVal::Bool; };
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
        if (r == 0) fault("Division by zero in a constant expression.", line);
        out.f = p / r;
    }
    if (std::isnan(out.f))
      fault("A constant expression has no value: " + data_text(a) + " " + op + " " + data_text(b) + " is undefined.",
            line);
    return out;
  }

  // An integer bound, when the expression folds to one.
  std::optional<int64_t> fold_int(const ExprP& e) {
    std::optional<DVal> v = fold(e);
    if (!v) return std::nullopt;
    if (v->kind == DVal::Int) return v->i;
    if (v->kind == DVal::Float && std::floor(v->f) == v->f && std::fabs(v->f) < 9e18) return static_cast<int64_t>(v->f);
    return std::nullopt;
  }

  std::vector<DimInfo> dim_infos(const std::vector<Dim>& dims) {
    std::vector<DimInfo> out(dims.size());
    for (size_t k = 0; k < dims.size(); ++k) {
      const Dim& dim = dims[k];
      DimInfo& info = out[k];
      if (dim.kind == DK::RangeIndex || (dim.kind == DK::NamedRange && dim.start)) {
        std::optional<int64_t> lo = fold_int(dim.start), hi = fold_int(dim.end);
        if (!lo || !hi) continue;
        info.known = info.is_range = true;
        info.lo = *lo;
        info.hi = *hi;
        info.label = dim.kind == DK::NamedRange ? "range " + q(dim.name)
                                                 : "range " + std::to_string(*lo) + ".." + std::to_string(*hi);
      } else if (dim.kind == DK::NamedRange) {
        const Sym& s = *find(dim.name);
        if (!s.value) continue;
        info.known = info.is_range = true;
        info.lo = s.value->items()[0].i;
        info.hi = s.value->items()[1].i;
        info.label = "range " + q(dim.name);
      } else if (dim.kind == DK::NamedSet) {
        const Sym& s = *find(dim.name);
        if (!s.value) continue;
        info.known = true;
        info.elems = &s.value->items();
        info.label = "set " + q(dim.name);
      }
    }
    return out;
  }

  void check_indexed(DVal& v, std::vector<DimInfo>& dims, size_t level, const Where& w,
                     const std::function<void(DVal&)>& leaf) {
    poll_interrupt();
    if (level == dims.size()) {
      leaf(v);
      return;
    }
    DimInfo& info = dims[level];
    int line = v.line ? v.line : w.line;
    std::string position = dims.size() == 1 ? "" : " at the " + ordinal(level) + " index";
    if (v.kind == DVal::List) {
      if (info.known && v.items().size() != info.size())
        fault(w.what + " has " + std::to_string(v.items().size()) + " value" + (v.items().size() == 1 ? "" : "s") +
                  position + ", but the " + info.label + " has " + std::to_string(info.size()) + " element" +
                  (info.size() == 1 ? "" : "s") + ".",
              line, w.source);
      for (DVal& x : v.items()) check_indexed(x, dims, level + 1, w, leaf);
      return;
    }
    if (v.kind == DVal::Map) {
      std::unordered_set<DVal, DValHash, DValEq> seen;
      size_t rest = dims.size() - level;
      for (auto& [key, val] : v.entries()) {
        int kline = key.line ? key.line : line;
        if (!(key.is_scalar() || key.kind == DVal::Tuple))
          fault(w.what + " uses " + data_text(key) + " as a key; keys are numbers, strings or tuples.", kline,
                w.source);
        if (!seen.insert(key).second) fault(w.what + " gives the key " + data_text(key) + " twice.", kline, w.source);
        // A tuple key may stand for all remaining indices at once.
        bool whole = rest > 1 && key.kind == DVal::Tuple && key.items().size() == rest && !(info.known && info.contains(key));
        if (whole) {
          for (size_t k = 0; k < rest; ++k) check_key(key.items()[k], dims[level + k], w, kline);
          leaf(val);
        } else {
          check_key(key, info, w, kline);
          check_indexed(val, dims, level + 1, w, leaf);
        }
      }
      return;
    }
    fault(w.what + " needs " + std::to_string(dims.size() - level) + " more level" +
              (dims.size() - level == 1 ? "" : "s") + " of [...] or #[...]#" + position + ", not " + data_text(v) + ".",
          line, w.source);
  }

  void check_key(const DVal& key, DimInfo& info, const Where& w, int line) {
    if (info.known && !info.contains(key))
      fault(w.what + " uses the key " + data_text(key) + ", which is not in the " + info.label + ".", line, w.source);
  }

  // ---- expressions ------------------------------------------------------------------

  bool in_scope(const std::string& name) const {
    for (const auto& s : scope_)
      if (s.first == name) return true;
    return false;
  }
  const Ty* scope_type(const std::string& name) const {
    for (auto it = scope_.rbegin(); it != scope_.rend(); ++it)
      if (it->first == name) return &it->second;
    return nullptr;
  }

  void check_index_name(const std::string& name, int line) const {
    if (const Sym* s = find(name))
      fault("The index name " + q(name) + " is already declared at line " + std::to_string(s->decl->line) +
                "; choose another index name.",
            line);
    if (in_scope(name)) fault("The index name " + q(name) + " is already in use by an enclosing index.", line);
  }

  // An expression that must not depend on decision variables.
  Ty check_data_expr(ExprP& e, const char* what) { return check_expr(e, what); }

  // A bound of a range (declared, a dimension or the domain of an index):
  // ranges run over integers, so a bound known now must be one.
  void check_range_bound(ExprP& e, const char* what) {
    need_number(check_data_expr(e, what), e, "(in the bounds of a range)");
    std::optional<DVal> v = fold(e);
    if (v && v->kind == DVal::Float && !(std::isfinite(v->f) && std::floor(v->f) == v->f))
      fault("A range runs over integers, so its bounds must be integers, not " + data_text(*v) + ".", e->line);
  }

  // Strings name things (indices, set elements, keys) and compare with ==
  // and !=; a string where a number is needed is a fault, not a zero.
  void need_number(const Ty& t, const ExprP& e, const std::string& where) const {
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

  // Binds iterators one after another (later ranges may use earlier
  // indices); returns how many were pushed.
  size_t bind_iterators(std::vector<Iter>& iters, ExprP& filter) {
    size_t n = 0;
    std::vector<ExprP> matches;
    for (Iter& it : iters) {
      Ty t;
      t.k = Ty::Num;
      RangeSpec& r = it.range;
      if (r.kind == RK::Expr) name_computed_set(r);
      if (r.kind == RK::Specifier) {
        check_range_bound(r.start, "the range of an index");
        check_range_bound(r.end, "the range of an index");
      } else {
        const Sym& s = need(r.name, r.line);
        if (r.kind == RK::Named) {
          if (s.cat == Sym::Range) {
            r.names_range = true;
          } else if (s.cat == Sym::Set) {
            t = type_of_field(s.decl->elem_type);
          } else if (s.cat == Sym::SetArray) {
            fault(q(r.name) + " is an array of sets; write " + r.name + "[...] to pick one of them.", r.line);
          } else {
            fault(q(r.name) + " is not a set or a range, so an index cannot run over it.", r.line);
          }
        } else {
          if (s.cat != Sym::SetArray)
            fault(q(r.name) + " is not an array of sets, so it cannot be indexed after 'in'.", r.line);
          if (r.indices.size() != s.decl->dims.size())
            fault(q(r.name) + " has " + std::to_string(s.decl->dims.size()) + " dimension" +
                      (s.decl->dims.size() == 1 ? "" : "s") + " but is given " + std::to_string(r.indices.size()) +
                      " ind" + (r.indices.size() == 1 ? "ex" : "ices") + ".",
                  r.line);
          for (ExprP& x : r.indices) check_expr(x, "an index");
          t = type_of_field(s.decl->elem_type);
        }
      }
      if (!it.pattern.empty()) {
        n += bind_pattern(it, t, matches);
        continue;
      }
      check_index_name(it.name, it.line);
      t.iter = &it;
      scope_.emplace_back(it.name, t);
      ++n;
    }
    // The fields a pattern gives by value select elements, ahead of the filter.
    for (auto k = matches.rbegin(); k != matches.rend(); ++k) {
      if (!filter) {
        filter = *k;
        continue;
      }
      auto both = std::make_shared<Expr>();
      both->kind = EK::And;
      both->text = "&&";
      both->line = (*k)->line;
      both->pos = (*k)->pos;
      both->kids = {*k, filter};
      filter = both;
    }
    return n;
  }

  // <a, b> in S: the element gets an index of its own, and each name of the
  // pattern stands for a field of it, as if written e.a and e.b.
  size_t bind_pattern(Iter& it, const Ty& elem, std::vector<ExprP>& matches) {
    if (elem.k != Ty::Tuple)
      fault("The tuple pattern <...> needs a set of tuples after 'in'; " + q(it.range.name) + " holds " +
                (elem.k == Ty::Str ? "strings" : "numbers") + ".",
            it.line);
    const std::vector<TupleField>& fs = find(elem.tuple)->decl->fields;
    if (fs.size() != it.pattern.size())
      fault("The tuple pattern has " + std::to_string(it.pattern.size()) + " name" +
                (it.pattern.size() == 1 ? "" : "s") + " but the tuple type " + q(elem.tuple) + " has " +
                std::to_string(fs.size()) + " field" + (fs.size() == 1 ? "" : "s") + ".",
            it.line);
    std::string base;
    for (const std::string& p : it.pattern)
      if (!p.empty()) base += (base.empty() ? "" : "_") + p;
    it.name = fresh_name(base.empty() ? "pattern" : base);
    Ty whole = elem;
    whole.iter = &it;
    scope_.emplace_back(it.name, whole);
    size_t pushed = 1;
    for (size_t k = 0; k < fs.size(); ++k) {
      // <i, j> in Arcs with i bound already (OPL's slicing), or <n, s.dept>:
      // the field must equal the value given.
      const ExprP given = k < it.pattern_exprs.size() ? it.pattern_exprs[k] : nullptr;
      if (given || in_scope(it.pattern[k])) {
        const ExprP value = given ? given : node_at(EK::Name, it.pattern[k], it.line, it.pos);
        const ExprP f = node_at(EK::Field, fs[k].name, it.line, it.pos,
                                {node_at(EK::Name, it.name, it.line, it.pos)});
        matches.push_back(node_at(EK::Binop, "==", it.line, it.pos, {f, value}));
        continue;
      }
      check_index_name(it.pattern[k], it.line);
      const ExprP f = node_at(EK::Field, fs[k].name, it.line, it.pos, {node_at(EK::Name, it.name, it.line, it.pos)});
      f->height = 2;
      Ty t = type_of_field(fs[k].type);
      t.alias = f;
      scope_.emplace_back(it.pattern[k], t);
      ++pushed;
    }
    it.pattern.clear();
    it.pattern_exprs.clear();
    return pushed;
  }

  // {Assignment} A with nurse in Nurses = ...: every element's field names
  // an element of the set; one that does not is refused with its line.
  void check_with(const Decl& d, const Sym& s) {
    if (d.with.empty()) return;
    if (!s.tuple_elem)
      fault("'with' names fields of the tuples of a set; " + q(d.name) + " holds " + d.elem_type + ".", d.line);
    const std::vector<TupleField>& fields = find(d.elem_type)->decl->fields;
    std::vector<std::pair<size_t, const Sym*>> checks;
    for (const auto& [field, set] : d.with) {
      size_t k = 0;
      while (k < fields.size() && fields[k].name != field) ++k;
      if (k == fields.size())
        fault("The tuple type " + q(d.elem_type) + " has no field " + q(field) + " (in the 'with' of " + q(d.name) + ").",
              d.line);
      const Sym& target = need(set, d.line);
      if (target.cat != Sym::Set)
        fault("'with' needs a set after 'in'; " + q(set) + " is not one (in the declaration of " + q(d.name) + ").",
              d.line);
      checks.emplace_back(k, &target);
    }
    if (!s.value) return;
    bool from_data = d.init != Init::Value;
    auto check = [&](const DVal& set) {
      for (const DVal& x : set.items())
        for (size_t c = 0; c < checks.size(); ++c) {
          const DVal& v = x.items()[checks[c].first];
          const DVal* members = checks[c].second->value;
          bool in = false;
          if (members)
            for (const DVal& m : members->items()) in = in || data_equal(m, v);
          if (!in)
            fault((from_data ? "Data for " : "The value of ") + q(d.name) + " has the element " + data_text(x) +
                      ", whose field " + q(d.with[c].first) + " is " + data_text(v) + ", which is not in the set " +
                      q(d.with[c].second) + " ('with' at line " + std::to_string(d.line) + ").",
                  from_data && x.line ? x.line : d.line, from_data ? Source::Data : Source::Model);
        }
    };
    std::function<void(const DVal&)> each = [&](const DVal& v) {
      if (v.kind == DVal::Set) check(v);
      if (v.kind == DVal::List)
        for (const DVal& x : v.items()) each(x);
      for (const auto& entry : v.entries()) each(entry.second);
    };
    each(*s.value);
  }

  // ---- tuple fields that hold arrays or sets --------------------------------------------

  // Every read of an array or set field is folded by now, so the back ends
  // get the tuples without those fields: the tuple types lose them, and so
  // do the tuples in sets, in tuple data and in keys of arrays indexed by
  // such sets.
  void strip_collection_fields() {
    if (collection_types_.empty()) return;
    auto strip_all = [&](Decl& d) {
      std::vector<DVal*> values;
      if (d.init == Init::Value) values.push_back(&d.value);
      if (auto it = data_by_name_.find(d.name); it != data_by_name_.end()) values.push_back(&it->second->value);
      for (DataEntry& e : inline_tuple_arrays_)
        if (e.name == d.name) values.push_back(&e.value);
      bool tuples = !builtin_type(d.elem_type) && holds_collections(d.elem_type);
      auto leaf = [&](DVal& v) {
        if (!tuples) return;
        if (d.syntax == Decl::Set) strip_set(v, d);
        else if (v.kind == DVal::Tuple) strip_tuple(v, d.elem_type);
      };
      for (DVal* v : values) strip_keys(*v, d.dims, 0, leaf);
    };
    for (Decl& d : m_.decls)
      if (d.syntax == Decl::Set || d.syntax == Decl::Param) strip_all(d);
    for (Decl& d : hidden_decls_) strip_all(d);
    for (Decl& d : m_.decls)
      if (d.syntax == Decl::TupleType && holds_collections(d.name))
        d.fields.erase(std::remove_if(d.fields.begin(), d.fields.end(), collection), d.fields.end());
  }

  void strip_tuple(DVal& v, const std::string& type) {
    const std::vector<TupleField>& fields = find(type)->decl->fields;
    std::vector<DVal> kept;
    for (size_t k = 0; k < fields.size() && k < v.items().size(); ++k)
      if (!collection(fields[k])) kept.push_back(std::move(v.items()[k]));
    v.items() = std::move(kept);
  }

  void strip_set(DVal& set, const Decl& d) {
    std::unordered_map<DVal, const DVal*, DValHash, DValEq> seen;
    std::vector<DVal> whole = set.items();
    for (size_t k = 0; k < set.items().size(); ++k) {
      strip_tuple(set.items()[k], d.elem_type);
      auto [it, fresh] = seen.emplace(set.items()[k], &whole[k]);
      if (!fresh)
        fault("The set " + q(d.name) + " has two elements that differ only in fields that hold arrays or sets: " +
                  data_text(*it->second) + " and " + data_text(whole[k]) + "; tell them apart by a field of their own.",
              d.line);
    }
  }

  void strip_keys(DVal& v, const std::vector<Dim>& dims, size_t level, const std::function<void(DVal&)>& leaf) {
    if (level == dims.size()) {
      leaf(v);
      return;
    }
    const Dim& dim = dims[level];
    const Sym* set = dim.kind == DK::NamedSet ? find(dim.name) : nullptr;
    bool tuple_keys = set && !builtin_type(set->decl->elem_type) && holds_collections(set->decl->elem_type);
    if (v.kind == DVal::Map) {
      for (auto& [key, val] : v.entries()) {
        if (tuple_keys && key.kind == DVal::Tuple) strip_tuple(key, set->decl->elem_type);
        strip_keys(val, dims, level + 1, leaf);
      }
    } else if (v.kind == DVal::List) {
      for (DVal& x : v.items()) strip_keys(x, dims, level + 1, leaf);
    }
  }

  // m in j.machines: a set that depends on one index in scope becomes an
  // array of sets over that index's set, computed now, and the iterator
  // runs over its entry for the index. False when it depends on none.
  bool index_set_table(RangeSpec& r) {
    std::vector<std::string> used;
    std::function<void(const ExprP&)> walk = [&](const ExprP& x) {
      if (!x) return;
      if (x->kind == EK::Name && in_scope(x->text)) {
        const Ty* t = scope_type(x->text);
        used.push_back(t->alias ? t->alias->kids[0]->text : x->text);
      }
      for (const ExprP& k : x->kids) walk(k);
      walk(x->filter);
    };
    walk(r.start);
    if (used.empty()) return false;
    std::sort(used.begin(), used.end());
    used.erase(std::unique(used.begin(), used.end()), used.end());
    const Ty* root = scope_type(used[0]);
    if (used.size() > 1 || !root->iter || root->iter->range.kind != RK::Named)
      fault("The set after 'in' depends on " +
                (used.size() > 1 ? "the indices " + q(used[0]) + " and " + q(used[1])
                                 : "the index " + q(used[0]) + ", which is not an index of a forall or sum over a declared set or range") +
                "; it can depend on one such index.",
            r.line);
    const std::string& name = used[0];
    const RangeSpec& over = root->iter->range;
    Evaluator ev(*this);
    DVal table;
    table.kind = DVal::Map;
    std::string type;
    try {
      Typed elems = ev.domain(over);
      for (const DVal& x : elems.v.items()) {
        poll_interrupt();
        Typed at;
        at.v = x;
        at.type = root->k == Ty::Tuple ? root->tuple : x.kind == DVal::Str ? "string" : "int";
        ev.bind(name, at);
        size_t bound = 1;
        for (const auto& [alias_name, alias_ty] : scope_)
          if (alias_ty.alias && alias_ty.alias->kids[0]->text == name) {
            ev.bind(alias_name, ev.eval(alias_ty.alias));
            ++bound;
          }
        Typed set = ev.eval(r.start);
        ev.unbind(bound);
        if (!set.set) fault("An index runs over a set or a range, not " + data_text(set.v) + ".", r.line);
        if (type.empty()) type = set.type;
        table.entries().emplace_back(x, std::move(set.v));
      }
    } catch (const ReadsDecision& d) {
      fault("The set after 'in' reads the decision variable " + q(d.name) + "; it must be data.", r.line);
    } catch (const NotKnownNow& n) {
      fault("The set after 'in' reads " + q(n.name) + ", which has no value when the model is compiled.", r.line);
    }
    Decl& d = hidden_decls_.emplace_back();
    d.syntax = Decl::Set;
    d.name = fresh_name("set");
    d.line = r.line;
    d.pos = r.pos;
    d.init = Init::Value;
    d.elem_type = type.empty() ? "int" : type;
    Dim dim;
    dim.name = over.name;
    dim.line = r.line;
    dim.kind = over.names_range ? DK::NamedRange : DK::NamedSet;
    if (over.names_range && find(over.name)->decl->start) {
      dim.start = clone(find(over.name)->decl->start);
      dim.end = clone(find(over.name)->decl->end);
    }
    d.dims.push_back(std::move(dim));
    keep_computed_table(d, std::move(table), Sym::SetArray).tuple_elem = !builtin_type(d.elem_type);
    auto ref = std::make_shared<Expr>();
    ref->kind = EK::Name;
    ref->text = name;
    ref->line = r.line;
    ref->pos = r.pos;
    r.kind = RK::IndexedSet;
    r.name = d.name;
    r.indices = {ref};
    r.start.reset();
    return true;
  }

  // A node the checks write into the tree, placed where `line` and `pos` say.
  static ExprP node_at(EK kind, std::string text, int line, size_t pos, std::vector<ExprP> kids = {}) {
    auto e = std::make_shared<Expr>();
    e->kind = kind;
    e->text = std::move(text);
    e->line = line;
    e->pos = pos;
    e->kids = std::move(kids);
    return e;
  }

  // A table computed when the model is compiled: kept as the data of its
  // hidden declaration `d`, and known by that name from here on.
  Sym& keep_computed_table(Decl& d, DVal table, Sym::Cat cat) {
    assign_kind(d);
    DataEntry entry;
    entry.name = d.name;
    entry.line = d.line;
    entry.value = std::move(table);
    inline_tuple_arrays_.push_back(std::move(entry));
    Sym sym;
    sym.decl = &d;
    sym.cat = cat;
    sym.value = &inline_tuple_arrays_.back().value;
    return syms_.emplace(d.name, std::move(sym)).first->second;
  }

  // A set written as an expression after 'in' is computed now and becomes
  // a declared set of its own, which the back ends read as any other.
  void name_computed_set(RangeSpec& r) {
    if (index_set_table(r)) return;
    Typed set = evaluate_now(r.start, "The set after 'in'", r.line);
    if (!set.set) fault("An index runs over a set or a range, not " + data_text(set.v) + ".", r.line);
    Decl& d = hidden_decls_.emplace_back();
    d.syntax = Decl::Set;
    d.name = fresh_name("set");
    d.line = r.line;
    d.pos = r.pos;
    d.init = Init::Value;
    d.value = std::move(set.v);
    d.elem_type = set.type.empty() ? "int" : set.type;
    if (d.value.items().empty() && set.type.empty()) d.elem_type = "int";
    if (!builtin_type(d.elem_type) && !fields(d.elem_type))
      fault("The set after 'in' holds tuples written out in place; declare it with its tuple type first.", r.line);
    assign_kind(d);
    Sym sym;
    sym.decl = &d;
    sym.cat = Sym::Set;
    sym.tuple_elem = !builtin_type(d.elem_type);
    Where w{"The set after 'in'", r.line, Source::Model};
    check_set(d.value, d, w);
    sym.value = &d.value;
    syms_.emplace(d.name, std::move(sym));
    r.kind = RK::Named;
    r.name = d.name;
    r.start.reset();
  }

  static void set_height(Expr& e) {
    int h = 0;
    for (const ExprP& k : e.kids) h = std::max(h, k->height);
    if (e.filter) h = std::max(h, e.filter->height);
    for (const Iter& it : e.iters) {
      if (it.range.start) h = std::max(h, it.range.start->height);
      if (it.range.end) h = std::max(h, it.range.end->height);
      for (const ExprP& x : it.range.indices) h = std::max(h, x->height);
    }
    e.height = h + 1;
  }

  [[noreturn]] void decision_in_data(const std::string& name, const char* what, int line) const {
    fault("The decision variable " + q(name) + " cannot appear in " + what + "; only data may.", line);
  }

  // Checks an expression and annotates it. `data_only`, when set, names a
  // place that must not depend on decision variables.
  Ty check_expr(ExprP& e, const char* data_only) {
    if (stack_nearly_used_up()) fault(kTooDeepForStack, e->line);
    Ty t = check_node(e, data_only);
    set_height(*e);
    if (e->height > kMaxHeight)
      fault("An expression is nested more than " + std::to_string(kMaxHeight) +
                " levels deep once decision expressions are written out.",
            e->line);
    return t;
  }

  Ty check_node(ExprP& e, const char* data_only) {
    Ty t;
    if (e->kind == EK::SetLit || e->kind == EK::Comprehension || e->kind == EK::RangeExpr)
      fault("A set is not a value here; sets follow 'in', or stand in functions such as card(...).", e->line);
    if (data_function_call(e) || (e->kind == EK::Binop && compile_time_operator(e->text))) return fold_now(e);
    switch (e->kind) {
      case EK::Number: t.k = Ty::Num; return t;
      case EK::Bool:
        e->sem_type = "boolean";
        t.k = Ty::Bool;
        return t;
      case EK::String: t.k = Ty::Str; return t;
      case EK::Name: return check_name(e, data_only);
      case EK::Indexed: return check_indexed_name(e, data_only);
      case EK::Field: {
        // A field of a single tuple parameter is a constant: its value is
        // known now, and the code generators look up only arrays.
        bool constant = tuple_constant_root(e);
        Ty base = e->kids[0]->kind == EK::Name && constant ? param_type(*find(e->kids[0]->text))
                                                           : check_expr(e->kids[0], data_only);
        if (base.k != Ty::Tuple || base.tuple.empty())
          fault("Only a tuple has fields, so " + describe_expr(e->kids[0]) + " has no field " + q(e->text) + ".",
                e->line);
        const Sym* ts = find(base.tuple);
        const TupleField* field = nullptr;
        for (const TupleField& f : ts->decl->fields)
          if (f.name == e->text) field = &f;
        if (!field) {
          std::string names;
          for (const TupleField& f : ts->decl->fields) names += (names.empty() ? "" : ", ") + q(f.name);
          fault("The tuple type " + q(base.tuple) + " has no field " + q(e->text) + " (its fields: " + names + ").",
                e->line);
        }
        e->kids[0]->sem_type = base.tuple;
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
          for (size_t k = 1; k < e->kids.size(); ++k) check_expr(e->kids[k], "an index");
          return fold_now(e);
        }
        t = type_of_field(field->type);
        t.dvar = base.dvar;
        if (constant)
          if (std::optional<DVal> v = fold(e)) e = constant_node(*v, *e);
        return t;
      }
      case EK::Tuple:
        for (ExprP& k : e->kids) t.dvar |= check_expr(k, data_only ? data_only : "a tuple").dvar;
        t.k = Ty::Tuple;
        return t;
      case EK::Binop: {
        Ty l = check_expr(e->kids[0], data_only);
        Ty r = check_expr(e->kids[1], data_only);
        t.dvar = l.dvar || r.dvar;
        if (is_comparison_op(e->text)) {
          check_comparison(e->text, l, e->kids[0], r, e->kids[1]);
          e->sem_type = "boolean";
          t.k = Ty::Bool;
        } else if (e->text == "+" && l.k == Ty::Str && r.k == Ty::Str && folding_value_) {
          t.k = Ty::Str;  // joined when the declaration's value is folded
        } else {
          need_number(l, e->kids[0], "(in '" + e->text + "')");
          need_number(r, e->kids[1], "(in '" + e->text + "')");
          t.k = Ty::Num;
        }
        return t;
      }
      case EK::UMinus:
        t = check_expr(e->kids[0], data_only);
        need_number(t, e->kids[0], "(in '-')");
        t.k = Ty::Num;
        return t;
      case EK::Paren:
        t = check_expr(e->kids[0], data_only);
        if (t.k == Ty::Bool) e->sem_type = "boolean";
        return t;
      case EK::Cond: {
        Ty c = check_expr(e->kids[0], data_only);
        Ty a = check_expr(e->kids[1], data_only);
        Ty b = check_expr(e->kids[2], data_only);
        t = a;
        if (b.k == Ty::Str) t.k = Ty::Str;  // a string either way stays a string
        t.dvar = c.dvar || a.dvar || b.dvar;
        return t;
      }
      case EK::MinL:
      case EK::MaxL:
      case EK::Call:
        t.k = Ty::Num;
        for (ExprP& k : e->kids) {
          Ty a = check_expr(k, data_only);
          need_number(a, k, "(in " + (e->kind == EK::Call ? e->text : e->kind == EK::MinL ? "minl" : "maxl") + ")");
          t.dvar |= a.dvar;
        }
        return t;
      case EK::Sum:
      case EK::MinAgg:
      case EK::MaxAgg: {
        size_t n = bind_iterators(e->iters, e->filter);
        if (e->filter) check_expr(e->filter, "a filter");
        t = check_expr(e->kids[0], data_only);
        need_number(t, e->kids[0], e->kind == EK::Sum ? "(in sum)" : e->kind == EK::MinAgg ? "(in min)" : "(in max)");
        pop(n);
        t.k = Ty::Num;
        // min and max over data are computed now: the back ends take them
        // only as constants.
        if (e->kind != EK::Sum && t.dvar)
          fault(std::string(e->kind == EK::MinAgg ? "min" : "max") +
                    "(...) over decision variables is solved only in the objective, the constraints and the scalar "
                    "decision expressions they use, where the sense makes it convex; in an indexed decision "
                    "expression, or one nothing uses, write it where it is used.",
                e->line);
        if (e->kind != EK::Sum && !t.dvar) {
          try {
            Evaluator ev(*this);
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
        Ty l = check_expr(e->kids[0], data_only);
        Ty r = check_expr(e->kids[1], data_only);
        e->sem_type = "boolean";
        t.k = Ty::Bool;
        t.dvar = l.dvar || r.dvar;
        return t;
      }
      case EK::Not:
        t = check_expr(e->kids[0], data_only);
        e->sem_type = "boolean";
        t.k = Ty::Bool;
        return t;
      case EK::Chain: {
        Ty lo = check_expr(e->kids[0], data_only);
        Ty mid = check_expr(e->kids[1], data_only);
        Ty hi = check_expr(e->kids[2], data_only);
        check_comparison(e->text, lo, e->kids[0], mid, e->kids[1]);
        check_comparison(e->text2, mid, e->kids[1], hi, e->kids[2]);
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

  // A set function or integer operator: computed now into a constant.
  Ty fold_now(ExprP& e) {
    std::string what = e->kind == EK::Call ? q(e->text + "(...)") : q(e->text);
    Evaluator ev(*this);
    Typed v;
    try {
      v = ev.eval(e);
    } catch (const ReadsDecision& r) {
      fault(what + " is computed when the model is compiled, so it cannot read the decision variable " + q(r.name) +
                ".",
            e->line);
    } catch (const NotKnownNow& n) {
      if (in_scope(n.name)) {
        if (ExprP table = table_of_values(e)) {
          e = table;
          return check_expr(e, nullptr);
        }
      }
      fault(what + " is computed when the model is compiled, so it cannot depend on " +
                (in_scope(n.name) ? "the index " + q(n.name) + "; compute it in a parameter array, e.g. "
                                                                 "'int a[i in I] = ...;', and index that"
                                  : q(n.name) + ", which has no value then") +
                ".",
            e->line);
    }
    if (v.set) fault("A set is not a value here; sets follow 'in', or stand in functions such as card(...).", e->line);
    e = constant_node(v.v, *e);
    Ty t;
    t.k = v.v.kind == DVal::Str ? Ty::Str : v.v.kind == DVal::Bool ? Ty::Bool : v.v.kind == DVal::Tuple ? Ty::Tuple : Ty::Num;
    if (t.k == Ty::Tuple) t.tuple = v.type;
    return t;
  }

  // A data function of the indices in scope (ord(S, i), x[next(S, i)],
  // i mod 2) becomes a parameter array over the indices' sets, computed
  // now for every element; the expression becomes an entry of it. Where
  // the function has no value (next of the last element), the array has
  // no entry: a filter must keep the model from reading it. Nothing when
  // an index runs over something other than a declared set or range.
  ExprP table_of_values(const ExprP& e) {
    // The indices it depends on, outermost first (a pattern name stands for
    // its element's index).
    std::vector<std::string> used;
    std::function<void(const ExprP&)> walk = [&](const ExprP& x) {
      if (!x) return;
      if (x->kind == EK::Name && in_scope(x->text)) used.push_back(x->text);
      for (const ExprP& k : x->kids) walk(k);
      walk(x->filter);
      for (const Iter& it : x->iters) {
        walk(it.range.start);
        walk(it.range.end);
        for (const ExprP& k : it.range.indices) walk(k);
        for (const std::string& p : it.pattern)
          if (!p.empty() && in_scope(p)) used.push_back(p);
        for (const ExprP& k : it.pattern_exprs) walk(k);
      }
    };
    walk(e);
    std::vector<size_t> roots;
    for (size_t k = 0; k < scope_.size(); ++k) {
      const auto& [name, ty] = scope_[k];
      bool needed = false;
      for (const std::string& u : used) {
        const Ty* t = scope_type(u);
        std::string root = t->alias ? t->alias->kids[0]->text : u;
        needed = needed || (root == name && scope_type(name) == &ty);
      }
      if (!needed) continue;
      if (!ty.iter || !(ty.iter->range.kind == RK::Named || ty.iter->range.kind == RK::Specifier)) return nullptr;
      roots.push_back(k);
    }
    if (roots.empty()) return nullptr;

    Evaluator ev(*this);
    std::vector<std::vector<DVal>> elems;
    try {
      for (size_t k : roots) elems.push_back(ev.domain(scope_[k].second.iter->range).v.items());
    } catch (const NotKnownNow&) {
      return nullptr;
    }
    std::string type;
    std::function<DVal(size_t)> fill = [&](size_t level) -> DVal {
      DVal out;
      if (level == roots.size()) {
        try {
          out = ev.eval(e).v;
        } catch (const SemanticFault&) {
          out.kind = DVal::Pending;  // no value here
          return out;
        }
        std::string t = out.kind == DVal::Int ? "int" : out.is_number() ? "float" : out.kind == DVal::Str ? "string"
                        : out.kind == DVal::Bool ? "boolean" : "?";
        if (out.kind == DVal::Bool) {
          // kept as 0 and 1, and read back as 'entry == 1'
          bool b = out.b;
          out.kind = DVal::Int;
          out.i = b ? 1 : 0;
        }
        type = type.empty() || type == t ? t
               : (type != "string" && t != "string" && t != "?" && type != "?" && type != "boolean" && t != "boolean")
                   ? "float"
                   : "?";
        return out;
      }
      out.kind = DVal::Map;
      const auto& [name, ty] = scope_[roots[level]];
      for (const DVal& x : elems[level]) {
        poll_interrupt();
        Typed at;
        at.v = x;
        at.type = ty.k == Ty::Tuple ? ty.tuple : x.kind == DVal::Str ? "string" : "int";
        ev.bind(name, at);
        size_t bound = 1;
        for (const auto& [alias_name, alias_ty] : scope_)
          if (alias_ty.alias && alias_ty.alias->kids[0]->text == name) {
            ev.bind(alias_name, ev.eval(alias_ty.alias));
            ++bound;
          }
        DVal v = fill(level + 1);
        ev.unbind(bound);
        if (v.kind != DVal::Pending) out.entries().emplace_back(x, std::move(v));
      }
      return out;
    };
    DVal table;
    try {
      table = fill(0);
    } catch (const ReadsDecision&) {
      return nullptr;
    } catch (const NotKnownNow&) {
      return nullptr;
    }
    if (type.empty() || type == "?") return nullptr;

    Decl& d = hidden_decls_.emplace_back();
    d.syntax = Decl::Param;
    d.name = fresh_name(e->kind == EK::Call ? e->text : e->kind == EK::Binop && e->text == "in" ? "member" : "value");
    d.line = e->line;
    d.pos = e->pos;
    bool truth = type == "boolean";
    d.elem_type = truth ? "int" : type;
    d.init = Init::Ellipsis;
    for (size_t k : roots) {
      const RangeSpec& r = scope_[k].second.iter->range;
      Dim dim;
      dim.name = r.name;
      dim.line = e->line;
      dim.kind = r.kind == RK::Specifier ? DK::RangeIndex : r.names_range ? DK::NamedRange : DK::NamedSet;
      if (r.kind == RK::Specifier) {
        dim.start = clone(r.start);
        dim.end = clone(r.end);
      } else if (r.names_range && find(r.name)->decl->start) {
        dim.start = clone(find(r.name)->decl->start);
        dim.end = clone(find(r.name)->decl->end);
      }
      d.dims.push_back(std::move(dim));
    }
    keep_computed_table(d, std::move(table), Sym::Param);

    auto ref = std::make_shared<Expr>();
    ref->kind = EK::Indexed;
    ref->text = d.name;
    ref->line = e->line;
    ref->pos = e->pos;
    for (size_t k : roots) {
      auto n = std::make_shared<Expr>();
      n->kind = EK::Name;
      n->text = scope_[k].first;
      n->line = e->line;
      n->pos = e->pos;
      ref->kids.push_back(n);
    }
    ref->height = 2;
    if (!truth) return ref;
    auto one = std::make_shared<Expr>();
    one->kind = EK::Number;
    one->num.kind = DVal::Int;
    one->num.i = 1;
    one->line = e->line;
    one->pos = e->pos;
    auto eq = std::make_shared<Expr>();
    eq->kind = EK::Binop;
    eq->text = "==";
    eq->line = e->line;
    eq->pos = e->pos;
    eq->kids = {ref, one};
    eq->height = 3;
    return eq;
  }

  // Strings compare with strings only (ordered lexicographically, by code point).
  void check_comparison(const std::string& op, const Ty& l, const ExprP& le, const Ty& r, const ExprP& re) const {
    for (const auto& [side, other, at] : {std::tuple(l, r, &le), std::tuple(r, l, &re)}) {
      if (side.k != Ty::Str) continue;
      if (other.k == Ty::Num)
        fault(string_words(*at) + " cannot be compared with a number (in '" + op + "').", (*at)->line);
    }
  }

  // Whether `e` is a single tuple parameter, or a field of one (at any depth).
  bool tuple_constant_root(const ExprP& e) const {
    const Expr* at = e.get();
    while (at->kind == EK::Field) at = at->kids[0].get();
    if (at->kind != EK::Name || in_scope(at->text)) return false;
    const Sym* s = find(at->text);
    return s && s->cat == Sym::Param && s->tuple_elem && s->decl->dims.empty() && s->value;
  }

  // A folded value written back as an expression in place of `at`.
  static ExprP constant_node(const DVal& v, const Expr& at) {
    auto n = std::make_shared<Expr>();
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
        n->sem_type = "boolean";
        break;
      case DVal::Tuple:
        n->kind = EK::Tuple;
        for (const DVal& x : v.items()) n->kids.push_back(constant_node(x, at));
        set_height(*n);
        break;
      default:
        n->kind = EK::Number;
        n->num = v;
        n->num.line = 0;
    }
    return n;
  }

  // A parameter's values, or the tuples of a tuple array.
  static Ty param_type(const Sym& s) { return type_of_field(s.decl->elem_type); }

  Ty dvar_type(ExprP& e, const Sym& s, const char* data_only) {
    if (data_only) decision_in_data(s.decl->name, data_only, e->line);
    Ty t;
    t.dvar = true;
    t.k = Ty::Num;
    if (s.decl->elem_type == "boolean") {
      e->sem_type = "boolean";
      t.k = Ty::Bool;
    }
    return t;
  }

  std::string indices_words(size_t n) const {
    return std::to_string(n) + " ind" + (n == 1 ? "ex" : "ices");
  }

  Ty check_name(ExprP& e, const char* data_only) {
    if (const Ty* it = scope_type(e->text)) {
      if (!it->alias) return *it;
      ExprP alias = it->alias;
      e = clone(alias);
      return check_expr(e, data_only);
    }
    const Sym& s = need(e->text, e->line);
    size_t dims = s.decl->dims.size();
    if (dims && (s.cat == Sym::Dvar || s.cat == Sym::Dexpr || s.cat == Sym::Param || s.cat == Sym::TupleArray))
      fault(q(e->text) + " is indexed; write " + e->text + "[...] with " + indices_words(dims) + ".", e->line);
    switch (s.cat) {
      case Sym::Dvar: return dvar_type(e, s, data_only);
      case Sym::Dexpr: {
        if (data_only) fault("The decision expression " + q(e->text) + " cannot appear in " + data_only + "; only data may.", e->line);
        e = expand(s, e);
        return check_expr(e, data_only);
      }
      case Sym::Param:
        if (tuple_constant_root(e)) e = constant_node(*s.value, *e);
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

  Ty check_indexed_name(ExprP& e, const char* data_only) {
    if (scope_type(e->text)) fault("The index " + q(e->text) + " cannot be indexed.", e->line);
    const Sym& s = need(e->text, e->line);
    size_t dims = s.decl->dims.size();
    if (s.cat == Sym::SetArray)
      fault("The array of sets " + q(e->text) + " can only follow 'in', as in 'j in " + e->text + "[i]'.", e->line);
    if (dims == 0) {
      std::string what = s.cat == Sym::Dvar ? "decision variable" : s.cat == Sym::Param ? "parameter"
                         : s.cat == Sym::Dexpr ? "decision expression" : s.cat == Sym::TupleType ? "tuple type"
                         : s.cat == Sym::Range ? "range" : "set";
      fault("The " + what + " " + q(e->text) + " has no dimensions, so it cannot be indexed.", e->line);
    }
    if (e->kids.size() != dims)
      fault(q(e->text) + " has " + std::to_string(dims) + " dimension" + (dims == 1 ? "" : "s") + " but is given " +
                indices_words(e->kids.size()) + ".",
            e->line);
    for (ExprP& k : e->kids) check_expr(k, "an index");
    switch (s.cat) {
      case Sym::Dvar: return dvar_type(e, s, data_only);
      case Sym::Dexpr: {
        if (data_only) fault("The decision expression " + q(e->text) + " cannot appear in " + data_only + "; only data may.", e->line);
        e = expand(s, e);
        return check_expr(e, data_only);
      }
      default: return param_type(s);
    }
  }

  // ---- decision expressions ---------------------------------------------------------

  // The body of a decision expression written out where it is used: a
  // parenthesised copy with the declaration's indices replaced by the
  // indices given, and inner index names renamed where they would clash
  // with indices in scope here.
  ExprP expand(const Sym& s, const ExprP& ref) {
    expanded_nodes_ += s.body_nodes;
    if (expanded_nodes_ > kMaxExpandedNodes)
      fault("Decision expressions expand to more than " + std::to_string(kMaxExpandedNodes) +
                " nodes; write the model with fewer nested decision expressions.",
            ref->line);
    std::unordered_map<std::string, ExprP> subst;
    const Decl& d = *s.decl;
    for (size_t k = 0; k < d.dims.size(); ++k)
      if (!d.dims[k].iterator.empty()) subst[d.dims[k].iterator] = ref->kids[k];
    ExprP body = clone(d.body);
    substitute(body, subst);
    auto p = std::make_shared<Expr>();
    p->kind = EK::Paren;
    p->line = ref->line;
    p->pos = ref->pos;
    p->kids = {body};
    return p;
  }

  std::string fresh_name(const std::string& base) {
    while (true) {
      std::string n = base + "_" + std::to_string(++fresh_);
      if (!find(n) && !in_scope(n) && all_decls_.find(n) == all_decls_.end()) return n;
    }
  }

  void substitute(ExprP& e, const std::unordered_map<std::string, ExprP>& subst) {
    if (!e) return;
    if (stack_nearly_used_up()) fault(kTooDeepForStack, e->line);
    if (e->kind == EK::Name) {
      auto it = subst.find(e->text);
      if (it != subst.end()) e = clone(it->second);
      return;
    }
    if (e->kind == EK::Sum || e->kind == EK::MinAgg || e->kind == EK::MaxAgg) {
      std::unordered_map<std::string, ExprP> inner = subst;
      for (Iter& it : e->iters) {
        substitute(it.range.start, inner);
        substitute(it.range.end, inner);
        for (ExprP& x : it.range.indices) substitute(x, inner);
        inner.erase(it.name);
        if (in_scope(it.name)) {
          std::string n = fresh_name(it.name);
          auto ref = std::make_shared<Expr>();
          ref->kind = EK::Name;
          ref->text = n;
          ref->line = it.line;
          ref->pos = it.pos;
          inner[it.name] = ref;
          it.name = n;
        }
      }
      substitute(e->filter, inner);
      substitute(e->kids[0], inner);
      return;
    }
    for (ExprP& k : e->kids) substitute(k, subst);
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

  // ---- constraints ------------------------------------------------------------------

  // Checks a list of constraints, lowering each if/else first: a condition
  // known now keeps one part in place; one that depends on an index
  // becomes foralls over one element filtered by the condition and by its
  // negation.
  void check_cons_list(std::vector<Cons>& list) {
    for (size_t k = 0; k < list.size(); ++k) {
      if (list[k].kind != Cons::If) {
        check_cons(list[k]);
        continue;
      }
      Cons c = std::move(list[k]);
      std::optional<bool> known;
      try {
        Evaluator ev(*this);
        known = ev.truth(c.expr, "if");
      } catch (const NotKnownNow&) {
      } catch (const ReadsDecision& r) {
        fault("The condition of 'if' reads the decision variable " + q(r.name) +
                  "; it must be data. For a condition on decision variables write 'condition => constraint'.",
              c.line);
      }
      std::vector<Cons> parts;
      if (known) {
        parts = std::move(*known ? c.body : c.else_body);
      } else {
        auto filtered = [&](std::vector<Cons> body, ExprP cond) {
          Cons f;
          f.kind = Cons::Forall;
          f.line = c.line;
          f.pos = c.pos;
          f.braces = true;
          Iter it;
          it.name = fresh_name("when");
          it.line = c.line;
          it.pos = c.pos;
          it.range.kind = RK::Specifier;
          it.range.line = c.line;
          for (ExprP* b : {&it.range.start, &it.range.end}) {
            *b = std::make_shared<Expr>();
            (*b)->kind = EK::Number;
            (*b)->num.kind = DVal::Int;
            (*b)->num.i = 1;
            (*b)->line = c.line;
          }
          f.iters.push_back(std::move(it));
          f.filter = std::move(cond);
          f.body = std::move(body);
          return f;
        };
        if (!c.body.empty()) parts.push_back(filtered(std::move(c.body), clone(c.expr)));
        if (!c.else_body.empty()) {
          auto neg = std::make_shared<Expr>();
          neg->kind = EK::Not;
          neg->line = c.line;
          neg->pos = c.pos;
          auto paren = std::make_shared<Expr>();
          paren->kind = EK::Paren;
          paren->line = c.line;
          paren->kids = {clone(c.expr)};
          paren->height = c.expr->height + 1;
          neg->kids = {paren};
          neg->height = paren->height + 1;
          parts.push_back(filtered(std::move(c.else_body), neg));
        }
      }
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(k));
      list.insert(list.begin() + static_cast<std::ptrdiff_t>(k), std::make_move_iterator(parts.begin()),
                  std::make_move_iterator(parts.end()));
      --k;  // check what took its place
    }
  }

  // A constraint that tests only data (forall(t in T, i in Q[t]) i in W;)
  // is checked now, for every binding of the foralls and ifs around it, and
  // leaves the model. One that does not hold makes the model infeasible:
  // a notice names its line and the binding, and the constraint 0 >= 1
  // stands in for it. `outer`: the enclosing foralls, and ifs with the
  // branch taken.
  void fold_data_tests(std::vector<Cons>& list, std::vector<std::pair<const Cons*, bool>>& outer) {
    for (size_t k = 0; k < list.size();) {
      Cons& c = list[k];
      if (c.kind == Cons::Stmt) {
        if (data_test(c.expr) && test_now(c, outer)) {
          list.erase(list.begin() + static_cast<std::ptrdiff_t>(k));
          continue;
        }
      } else if (c.kind == Cons::Forall || !mentions(c.expr, decision_names())) {
        outer.emplace_back(&c, true);
        fold_data_tests(c.body, outer);
        outer.back().second = false;
        fold_data_tests(c.else_body, outer);
        outer.pop_back();
        if (c.body.empty() && c.else_body.empty()) {
          list.erase(list.begin() + static_cast<std::ptrdiff_t>(k));
          continue;
        }
      }
      ++k;
    }
  }

  const std::unordered_set<std::string>& decision_names() {
    if (decision_names_.empty())
      for (const auto& [name, d] : all_decls_)
        if (d->syntax == Decl::Dvar || d->syntax == Decl::Dexpr) decision_names_.insert(name);
    return decision_names_;
  }

  // A test (a comparison, membership, logic) that reads no decision variable.
  bool data_test(const ExprP& e) {
    const Expr* at = e.get();
    while (at->kind == EK::Paren) at = at->kids[0].get();
    bool test = (at->kind == EK::Binop && (is_comparison_op(at->text) || at->text == "in")) || at->kind == EK::And ||
                at->kind == EK::Or || at->kind == EK::Not || at->kind == EK::Implies || at->kind == EK::Bool;
    return test && !mentions(e, decision_names());
  }

  // Whether the test could be decided now (else the usual checks take it).
  bool test_now(const Cons& c, const std::vector<std::pair<const Cons*, bool>>& outer) {
    Evaluator ev(*this);
    std::string failed;
    bool fails = false;
    std::function<void(size_t)> walk = [&](size_t level) {
      if (fails) return;
      if (level == outer.size()) {
        if (ev.truth(c.expr, "a constraint")) return;
        fails = true;
        for (const auto& [o, branch] : outer)
          for (const Iter& it : o->kind == Cons::Forall ? o->iters : std::vector<Iter>{}) {
            std::vector<std::string> names = it.pattern.empty() ? std::vector<std::string>{it.name} : it.pattern;
            for (const std::string& n : names) {
              auto ref = std::make_shared<Expr>();
              ref->kind = EK::Name;
              ref->text = n;
              failed += (failed.empty() ? "" : ", ") + n + " = " + data_text(ev.eval(ref).v);
            }
          }
        return;
      }
      const auto& [o, branch] = outer[level];
      if (o->kind == Cons::Forall) ev.for_each(o->iters, o->filter, [&]() { walk(level + 1); });
      else if (ev.truth(o->expr, "if") == branch) walk(level + 1);
    };
    try {
      walk(0);
    } catch (const NotKnownNow&) {
      return false;
    } catch (const ReadsDecision&) {
      return false;
    } catch (const SemanticFault&) {
      return false;
    }
    if (!fails) return true;
    m_.notices.emplace_back(c.line, "The constraint at line " + std::to_string(c.line) + " tests only data and does not hold" +
                                        (failed.empty() ? "" : " for " + failed) + ", so the model has no solution.");
    auto number = [&](int64_t v) {
      auto n = std::make_shared<Expr>();
      n->kind = EK::Number;
      n->num.kind = DVal::Int;
      n->num.i = v;
      n->line = c.line;
      n->pos = c.pos;
      return n;
    };
    auto rel = std::make_shared<Expr>();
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
    failed_tests_.push_back(std::move(never));
    return true;
  }

  void check_cons(Cons& c) {
    poll_interrupt();
    if (c.kind == Cons::Forall) {
      size_t n = bind_iterators(c.iters, c.filter);
      if (c.filter) check_expr(c.filter, "a filter");
      check_cons_list(c.body);
      pop(n);
      return;
    }
    if (c.expr->kind == EK::Chain) {
      check_expr(c.expr, nullptr);
      return;
    }
    Ty t = check_expr(c.expr, nullptr);
    bool relation = c.expr->kind == EK::Binop && is_comparison_op(c.expr->text);
    if (relation || c.expr->kind == EK::Implies || t.k == Ty::Bool) return;
    fault("A constraint must be a comparison (==, !=, <=, >=, <, >) or a true/false expression; this one is a " +
              std::string(t.k == Ty::Str ? "string" : t.k == Ty::Tuple ? "tuple" : "number") + ".",
          c.line);
  }

  Model& m_;
  DataFile& data_;
  bool have_data_;
  std::unordered_map<std::string, Sym> syms_;
  std::unordered_map<std::string, const Decl*> all_decls_;
  std::unordered_map<std::string, DataEntry*> data_by_name_;
  std::vector<std::pair<std::string, Ty>> scope_;
  std::vector<Cons> bound_cons_;
  std::deque<DataEntry> inline_tuple_arrays_;  // and arrays computed from indices (a deque: values are pointed at)
  std::deque<DVal> empty_sets_;
  std::deque<Iter> dim_iters_;  // the named dimensions of declarations, as iterators
  std::deque<Decl> hidden_decls_;
  std::vector<ParsedScript> scripts_;                 // execute blocks that compute data
  std::unordered_set<std::string> script_assigned_;  // the model names they assign to
  std::unordered_set<std::string> collection_types_;
  std::unordered_set<std::string> decision_names_;
  std::vector<Cons> failed_tests_;  // data tests that do not hold, as 0 >= 1  // tuple types with fields that hold arrays or sets
  std::unordered_map<std::string, const Decl*> skipped_;  // reporting declarations left out  // sets computed from expressions after 'in'; declared last
  size_t expanded_nodes_ = 0;
  bool folding_value_ = false;  // checking a declaration's value, folded right after
  int fresh_ = 0;
};

}  // namespace

void check_program(Model& model, DataFile& data, bool have_data_text) { Checker(model, data, have_data_text).run(); }

}  // namespace tarvo::opl
