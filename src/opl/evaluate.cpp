// Compile-time evaluation of data expressions (see evaluate.hpp). Values
// are the parsers' data values; sets keep the order they are written or
// built in, which is what first, last, ord, next and prev read.
#include "opl/evaluate.hpp"

#include <cmath>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "common/stack_room.hpp"
#include "opl/builtin_functions.hpp"

namespace tarvo::opl {

namespace {

// Computes expressions from known data by walking the expression tree. eval() dispatches on the
// node kind and the other methods call back into it for their operands; each result is a Typed, a
// value with its type name and a flag that says whether it is a set. A name is looked up among the
// bound indices in env_ first, then asked of names_. Errors leave through fault(), while
// ReadsDecision and NotKnownNow report an expression that needs a decision variable or a value not
// yet there. Array lookups go through positions_ and entries_, caches keyed by address, so the
// dimensions and maps they have seen must stay in place and unchanged.
constexpr size_t kMaxSetSize = 10'000'000;

std::string q(std::string_view s) { return "'" + std::string(s) + "'"; }

// Drops the sign restriction from a type name. Later tests compare with "float" exactly, so a
// "float+" left as it is would miss the conversion of integer data to Float.
std::string scalar_type(std::string_view t) {
  if (t == "int+") return "int";
  if (t == "float+") return "float";
  return std::string(t);
}

Typed of_number(DVal v) {
  Typed t;
  t.type = v.is_integer() ? "int" : "float";
  t.v = std::move(v);
  return t;
}

Typed of_int(int64_t i) {
  DVal v;
  v.kind = DVal::Int;
  v.i = i;
  return of_number(std::move(v));
}

Typed of_float(double f) {
  DVal v;
  v.kind = DVal::Float;
  v.f = f;
  return of_number(std::move(v));
}

Typed of_bool(bool b) {
  Typed t;
  t.v.kind = DVal::Bool;
  t.v.b = b;
  t.type = "boolean";
  return t;
}

// Sets the kind and the flag together. Operators and functions test the flag `set`, not the kind,
// so a set built without it would be refused as an operand.
Typed empty_set(std::string type) {
  Typed t;
  t.v.kind = DVal::Set;
  t.type = std::move(type);
  t.set = true;
  return t;
}

// Booleans count as numbers in arithmetic and aggregates. The integer paths ask for DVal::Int,
// however, so true + true comes out as a Float.
bool numeric(const DVal& v) { return v.is_number() || v.kind == DVal::Bool; }

// Adds `x` to the set `out` unless it is there already.
struct SetBuilder {
  Typed out;
  // Holds the same values as `out`, for a quick duplicate test; `out` alone keeps the order, which
  // is that of first insertion: 3, 1, 3 gives {3, 1}.
  std::unordered_set<DVal, DValHash, DValEq> seen;
  explicit SetBuilder(std::string type) : out(empty_set(std::move(type))) {}
  void add(const DVal& x) {
    if (seen.insert(x).second) out.v.items().push_back(x);
  }
};

}  // namespace

// Shifts by the limit and not by `n`, so the text can be built for a set of any size.
std::string powerset_too_large(size_t n) {
  return "'powerset' of a set of " + std::to_string(n) + " elements has 2^" + std::to_string(n) +
         " subsets; it is taken over sets of at most " + std::to_string(kMaxPowersetElements) + " elements (" +
         std::to_string(size_t{1} << kMaxPowersetElements) + " subsets).";
}

void Evaluator::fault(const std::string& msg, int line) const { throw SemanticFault(msg, line, Source::Model); }

// Searches from the newest binding back, so an inner index hides an outer one of the same name.
// The pointer leads into env_; callers copy the value before they bind anything more.
const Typed* Evaluator::bound(const std::string& name) const {
  for (auto it = env_.rbegin(); it != env_.rend(); ++it)
    if (it->first == name) return &it->second;
  return nullptr;
}

Typed Evaluator::range_set(int64_t lo, int64_t hi, int line) {
  Typed t = empty_set("int");
  // Reversed bounds give the empty set, not an error: 5..1 has no elements.
  if (hi < lo) return t;
  // Subtracted as unsigned because hi - lo can exceed the signed 64-bit range. The difference is
  // one less than the element count, so 1..10000000 (9999999) passes and 0..10000000 is refused.
  if (static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo) >= kMaxSetSize)
    fault("The range " + std::to_string(lo) + ".." + std::to_string(hi) +
              " is too large to build a set of it when "
              "the model is compiled (at most " +
              std::to_string(kMaxSetSize) + " elements).",
          line);
  // The loop leaves by equality before the increment, as ++i past the largest 64-bit integer would
  // overflow when `hi` is that value.
  for (int64_t i = lo;; ++i) {
    DVal v;
    v.kind = DVal::Int;
    v.i = i;
    t.v.items().push_back(v);
    if (i == hi) break;
  }
  return t;
}

// Checks and converts in one step. Several callers want just the check and ignore the double, then
// read v.i so that integers keep their full precision.
double Evaluator::number(const Typed& t, const ExprP& at, const char* where) {
  if (!numeric(t.v)) fault("A number is needed " + std::string(where) + ", not " + data_text(t.v) + ".", at->line);
  return t.v.to_double();
}

bool Evaluator::truth(const ExprP& e, const char* what) {
  Typed t = eval(e);
  // A number other than zero counts as true, so 0.5 holds; strings, tuples and sets are faults.
  if (t.v.kind == DVal::Bool) return t.v.b;
  if (t.v.is_number()) return t.v.to_double() != 0;
  fault("The condition of " + std::string(what) + " must be true or false, not " + data_text(t.v) + ".", e->line);
}

size_t Evaluator::bind_iter(const Iter& it, const DVal& x, const std::string& type) {
  // Returns how many names were bound, which is what has to be unbound afterwards. For a pattern
  // it also clears pattern_matches_ when a fixed field differs; it does not set the flag to true,
  // so that must have happened before the call.
  if (it.pattern.empty()) {
    Typed t;
    t.v = x;
    t.type = type;
    t.set = x.kind == DVal::Set;  // a subset of powerset(S)
    bind(it.name, std::move(t));
    return 1;
  }
  if (x.kind != DVal::Tuple || x.items().size() != it.pattern.size())
    fault("The pattern <" + std::to_string(it.pattern.size()) + " names> does not match the element " + data_text(x) +
              ".",
          it.line);
  const std::vector<TupleField>* fs = names_.fields(type);
  size_t n = 0;
  for (size_t k = 0; k < it.pattern.size(); ++k) {
    // A field given as an expression, or by a name bound already, selects
    // the elements whose field equals it.
    const ExprP* given = k < it.pattern_exprs.size() && it.pattern_exprs[k] ? &it.pattern_exprs[k] : nullptr;
    // The name belongs to an enclosing index that has no value at the moment. Binding it here
    // would turn a test against that index into a new, unrelated name.
    if (!given && !bound(it.pattern[k]) && names_.index_in_scope(it.pattern[k]))
      throw NotKnownNow{it.pattern[k], it.line};
    // With i bound to 3, <i, j> selects the elements whose first field is 3 and binds j. Names
    // bound earlier in the same pattern count as well, so <i, i> matches <2, 2> but not <2, 3>.
    if (given || bound(it.pattern[k])) {
      Typed want;
      if (given) {
        // Evaluated after the fields to its left are bound, so an expression in a pattern can use
        // them, as in <i, i + 1>.
        want = eval(*given);
      } else {
        want = *bound(it.pattern[k]);
      }
      // The loop goes on after a mismatch, so the returned count still agrees with the names
      // bound.
      if (!data_equal(want.v, x.items()[k])) pattern_matches_ = false;
      continue;
    }
    Typed t;
    t.v = x.items()[k];
    // The declared field type is kept so that a field which is itself a tuple can have its own
    // fields read later.
    t.type = fs && k < fs->size() ? scalar_type((*fs)[k].type) : (x.items()[k].is_integer() ? "int" : "");
    bind(it.pattern[k], std::move(t));
    ++n;
  }
  return n;
}

// T in powerset(S): the subsets of S, subset k holding the elements whose
// bits are set in k, in the order of the set (as the model's checks number
// them). The type is that of S's elements; each subset binds as a set.
Typed Evaluator::powerset(const RangeSpec& r) {
  const ExprP& call = r.start;
  if (call->kids.size() != 1) fault("'powerset' takes one set.", r.line);
  Typed of = eval(call->kids[0]);
  if (!of.set) fault("'powerset' takes a set, not " + data_text(of.v) + ".", r.line);
  const std::vector<DVal>& elems = of.v.items();
  // The limit comes before the loop because the shift there is undefined once the element count
  // reaches the width of size_t.
  if (elems.size() > kMaxPowersetElements) fault(powerset_too_large(elems.size()), r.line);
  Typed out = empty_set(of.type);
  // For {a, b, c}, k = 0 gives the empty set and k = 5, binary 101, gives {a, c}. The full set
  // comes last, at k = 7.
  for (size_t k = 0; k < size_t{1} << elems.size(); ++k) {
    poll_interrupt();
    DVal subset;
    subset.kind = DVal::Set;
    for (size_t b = 0; b < elems.size(); ++b)
      if (k >> b & 1) subset.items().push_back(elems[b]);
    out.v.items().push_back(std::move(subset));
  }
  return out;
}

Typed Evaluator::domain(const RangeSpec& r) {
  switch (r.kind) {
    case RK::Specifier: {
      Typed lo = eval(r.start), hi = eval(r.end);
      // The kind itself must be Int: a Float bound is refused even where its value is whole.
      if (lo.v.kind != DVal::Int || hi.v.kind != DVal::Int)
        fault("A range runs over integers, so its bounds must be integers, not " + data_text(lo.v) + ".." +
                  data_text(hi.v) + ".",
              r.line);
      return range_set(lo.v.i, hi.v.i, r.line);
    }
    case RK::Named: {
      // A Name node is built and evaluated so that the lookup follows the same rules as a name
      // inside an expression, bound indices first. The indexed case below does the same with its
      // index expressions.
      auto n = make_expr();
      n->kind = EK::Name;
      n->text = r.name;
      n->line = r.line;
      Typed t = eval(n);
      if (!t.set) fault(q(r.name) + " is not a set or a range, so an index cannot run over it.", r.line);
      return t;
    }
    case RK::IndexedSet: {
      auto n = make_expr();
      n->kind = EK::Indexed;
      n->text = r.name;
      n->line = r.line;
      n->kids = r.indices;
      return eval(n);
    }
    case RK::Expr: {
      // Recognised before eval(), since its result is a set of sets built for an index to run
      // over.
      if (r.start->kind == EK::Call && r.start->text == "powerset") return powerset(r);
      Typed t = eval(r.start);
      if (!t.set) fault("An index runs over a set or a range, not " + data_text(t.v) + ".", r.line);
      return t;
    }
  }
  return empty_set("");
}

Typed Evaluator::eval(const ExprP& e) {
  // Each level of nesting costs a stack frame or more, so this test comes before anything
  // recursive and turns a very deep expression into an ordinary fault.
  if (stack_nearly_used_up()) fault(kTooDeepForStack, e->line);
  poll_interrupt();
  switch (e->kind) {
    case EK::Number: return of_number(e->number());
    case EK::Bool: return of_bool(e->b);
    case EK::String: {
      Typed t;
      t.v.kind = DVal::Str;
      t.v.s() = e->text;
      t.type = "string";
      return t;
    }
    case EK::Paren: return eval(e->kids[0]);
    case EK::Name: return name_value(e);
    case EK::Indexed: return indexed(e);
    case EK::Field: return field(e);
    case EK::Tuple: {
      Typed t;
      t.v.kind = DVal::Tuple;
      // Just the values are kept: the fields of a tuple written in place have no names, so no type
      // is set.
      for (const ExprP& k : e->kids) t.v.items().push_back(eval(k).v);
      return t;
    }
    case EK::Binop: return binop(e);
    case EK::UMinus: {
      Typed t = eval(e->kids[0]);
      number(t, e, "after '-'");
      // The smallest 64-bit integer has no positive counterpart in int64_t, so its negation is
      // returned as the float 2^63. A Bool also takes the float path.
      if (t.v.kind == DVal::Int && t.v.i != std::numeric_limits<int64_t>::min()) return of_int(-t.v.i);
      return of_float(-t.v.to_double());
    }
    // The branch not chosen is left unevaluated, so n == 0 ? 0 : 1 / n has a value when n is 0.
    case EK::Cond: return truth(e->kids[0], "'?:'") ? eval(e->kids[1]) : eval(e->kids[2]);
    // The right side is evaluated when the left one is true; otherwise it can raise no fault and
    // need no value. The two cases below stop early in the same way, and a false left side makes
    // '=>' true.
    case EK::And: return of_bool(truth(e->kids[0], "'&&'") && truth(e->kids[1], "'&&'"));
    case EK::Or: return of_bool(truth(e->kids[0], "'||'") || truth(e->kids[1], "'||'"));
    case EK::Implies: return of_bool(!truth(e->kids[0], "'=>'") || truth(e->kids[1], "'=>'"));
    case EK::Not: return of_bool(!truth(e->kids[0], "'!'"));
    case EK::MinL:
    case EK::MaxL: {
      Typed best;
      bool have = false;
      for (const ExprP& k : e->kids) {
        Typed t = eval(k);
        double x = number(t, k, e->kind == EK::MinL ? "in minl" : "in maxl");
        // The strict comparison keeps the first of equal arguments, and the winner keeps its own
        // kind: minl(3, 2.5) is a Float, minl(3, 4) an Int.
        if (!have || (e->kind == EK::MinL ? x < best.v.to_double() : x > best.v.to_double())) best = t;
        have = true;
      }
      return best;
    }
    case EK::Call: return call(e);
    case EK::Sum:
    case EK::MinAgg:
    case EK::MaxAgg: return aggregate(e);
    case EK::SetLit: {
      SetBuilder b("");
      for (const ExprP& k : e->kids) {
        Typed t = eval(k);
        // The set takes its type from the first element that has one; tuples written in place have
        // none.
        if (b.out.type.empty()) b.out.type = t.type;
        b.add(t.v);
      }
      return b.out;
    }
    case EK::Comprehension: return comprehension(e);
    case EK::RangeExpr: {
      Typed lo = eval(e->kids[0]), hi = eval(e->kids[1]);
      if (lo.v.kind != DVal::Int || hi.v.kind != DVal::Int)
        fault("A range runs over integers, so its bounds must be integers, not " + data_text(lo.v) + ".." +
                  data_text(hi.v) + ".",
              e->line);
      return range_set(lo.v.i, hi.v.i, e->line);
    }
    case EK::Chain: break;
  }
  fault("This expression cannot be evaluated when the model is compiled.", e->line);
}

Typed Evaluator::name_value(const ExprP& e) {
  // Bound indices come first, so an index hides a declaration of the same name.
  if (const Typed* t = bound(e->text)) return *t;
  Known k = names_.known(e->text, e->line);
  switch (k.cat) {
    // Thrown as its own type and not through fault(), so that a caller can tell an expression over
    // decision variables from an erroneous one.
    case Known::Decision: throw ReadsDecision{e->text, e->line};
    case Known::TupleType: fault(q(e->text) + " is a tuple type, not a value.", e->line);
    case Known::SetArray:
      fault(q(e->text) + " is an array of sets; write " + e->text + "[...] to pick one of them.", e->line);
    case Known::Other: throw NotKnownNow{e->text, e->line};
    case Known::Range:
      // No value means declared but not yet given one, which is reported apart from errors in the
      // model.
      if (!k.value) throw NotKnownNow{e->text, e->line};
      // A Range is stored as its two bounds and expanded here, so the size limit of range_set
      // applies at each use of the name.
      return range_set(k.value->items()[0].i, k.value->items()[1].i, e->line);
    case Known::Set: {
      if (!k.value) throw NotKnownNow{e->text, e->line};
      Typed t;
      t.v = *k.value;
      t.set = true;
      t.type = scalar_type(k.decl->elem_type);
      return t;
    }
    case Known::Value: {
      if (!k.decl->dims.empty())
        fault(q(e->text) + " is indexed; write " + e->text + "[...] with " + std::to_string(k.decl->dims.size()) +
                  (k.decl->dims.size() == 1 ? " index." : " indices."),
              e->line);
      if (!k.value) throw NotKnownNow{e->text, e->line};
      Typed t;
      t.v = *k.value;
      t.type = scalar_type(k.decl->elem_type);
      // Data for a float parameter may be written as 3. Stored as Float, it behaves by its
      // declared type: 'div' refuses it and products are computed in doubles.
      if (t.type == "float" && t.v.is_integer()) t.v = of_float(t.v.to_double()).v;
      return t;
    }
  }
  throw NotKnownNow{e->text, e->line};
}

std::vector<DVal> Evaluator::dim_elements(const Dim& dim, int line) {
  // Bounds at hand are evaluated directly; any other dimension is read by name, as an index domain
  // would be.
  if (dim.kind == DK::RangeIndex || (dim.kind == DK::NamedRange && dim.start)) {
    Typed lo = eval(dim.start), hi = eval(dim.end);
    if (lo.v.kind != DVal::Int || hi.v.kind != DVal::Int) fault("A range runs over integers.", line);
    return range_set(lo.v.i, hi.v.i, line).v.items();
  }
  RangeSpec r;
  r.kind = RK::Named;
  r.name = dim.name;
  r.line = line;
  return domain(r).v.items();
}

// Lookups are hashed once per dimension and per map, so that reading an
// array inside a comprehension costs the same for every element.
size_t Evaluator::position_in(const Dim& dim, const DVal& index, int line) {
  // The key is the address of the dimension, so its elements are computed at the first lookup and
  // reused after that.
  auto [it, fresh] = positions_.try_emplace(&dim);
  Positions& p = it->second;
  if (fresh) {
    std::vector<DVal> elems = dim_elements(dim, line);
    p.count = elems.size();
    for (size_t k = 0; k < elems.size(); ++k) p.at.emplace(std::move(elems[k]), k);
  }
  auto hit = p.at.find(index);
  // An index that is not an element gives the element count, one past the last position, which the
  // caller's bounds check then rejects.
  return hit == p.at.end() ? p.count : hit->second;
}

const DVal* Evaluator::entry_of(const DVal& map, const DVal& key) {
  // The table built here holds pointers to the map's values, so it stays usable while the map is
  // neither moved nor changed.
  auto [it, fresh] = entries_.try_emplace(&map);
  if (fresh)
    for (const auto& [k, v] : map.entries()) it->second.emplace(k, &v);
  auto hit = it->second.find(key);
  return hit == it->second.end() ? nullptr : hit->second;
}

Typed Evaluator::indexed(const ExprP& e) {
  if (bound(e->text)) fault("The index " + q(e->text) + " cannot be indexed.", e->line);
  Known k = names_.known(e->text, e->line);
  if (k.cat == Known::Decision) throw ReadsDecision{e->text, e->line};
  if (k.cat != Known::Value && k.cat != Known::SetArray)
    fault(q(e->text) + " has no dimensions, so it cannot be indexed.", e->line);
  const std::vector<Dim>& dims = k.decl->dims;
  // Indices must be given for all dimensions at once; part of an array is not a value here.
  if (dims.size() != e->kids.size())
    fault(q(e->text) + " has " + std::to_string(dims.size()) + " dimension" + (dims.size() == 1 ? "" : "s") +
              " but is given " + std::to_string(e->kids.size()) + (e->kids.size() == 1 ? " index." : " indices."),
          e->line);
  if (!k.value) throw NotKnownNow{e->text, e->line};
  std::vector<DVal> idx;
  for (const ExprP& x : e->kids) idx.push_back(eval(x).v);
  const DVal* at = k.value;
  // Goes down one level of data per index. A List is read by position: with the dimension 5..7 and
  // the data [10 20 30], index 6 is at position 1 and gives 20. A Map is read by key.
  for (size_t level = 0; level < idx.size(); ++level) {
    auto missing = [&]() {
      fault(q(e->text) + " has no value for the index " + data_text(idx[level]) +
                (idx.size() == 1 ? "" : " at index " + std::to_string(level + 1)) + ".",
            e->line);
    };
    if (at->kind == DVal::List) {
      size_t pos = position_in(dims[level], idx[level], e->line);
      if (pos >= at->items().size()) missing();
      at = &at->items()[pos];
    } else if (at->kind == DVal::Map) {
      const DVal* hit = entry_of(*at, idx[level]);
      // A map may be keyed by a tuple of all the indices left. For a[1][2] over #[ <1 2>: 5 ]#,
      // the key 1 is absent, <1 2> is tried and gives 5, and the walk stops because both indices
      // are used up.
      if (!hit && idx.size() - level > 1) {
        DVal whole;
        whole.kind = DVal::Tuple;
        whole.items().assign(idx.begin() + static_cast<std::ptrdiff_t>(level), idx.end());
        hit = entry_of(*at, whole);
        if (hit) {
          at = hit;
          break;
        }
      }
      if (!hit) missing();
      at = hit;
    } else {
      // A plain value was reached with indices still to apply.
      missing();
    }
  }
  Typed t;
  t.v = *at;
  t.type = scalar_type(k.decl->elem_type);
  t.set = k.cat == Known::SetArray;
  // The same conversion as for a plain name, so an element of a float array is a Float however it
  // was written.
  if (t.type == "float" && t.v.is_integer()) t.v = of_float(t.v.to_double()).v;
  return t;
}

Typed Evaluator::field(const ExprP& e) {
  Typed base = eval(e->kids[0]);
  if (base.v.kind != DVal::Tuple)
    fault("Only a tuple has fields, so " + data_text(base.v) + " has no field " + q(e->text) + ".", e->line);
  const std::vector<TupleField>* fs = names_.fields(base.type);
  if (!fs)
    fault("The field " + q(e->text) + " of a tuple written out in place cannot be read; give it a type.", e->line);
  // Fields are matched by place: the k-th declared name goes with the k-th value. Both lengths
  // bound the loop, so a tuple shorter than its type is not read past its end.
  for (size_t k = 0; k < fs->size() && k < base.v.items().size(); ++k)
    if ((*fs)[k].name == e->text) {
      const TupleField& f = (*fs)[k];
      Typed t;
      t.type = scalar_type(f.type);
      t.set = f.set;
      // The first child is the tuple and the rest are indices, hence the one subtracted here and
      // the loop below that starts at 1.
      size_t given = e->kids.size() - 1;
      if (given != f.dims.size())
        fault("The field " + q(e->text) + " of " + q(base.type) + " has " + std::to_string(f.dims.size()) +
                  " dimension" + (f.dims.size() == 1 ? "" : "s") + " but is given " + std::to_string(given) +
                  (given == 1 ? " index." : " indices."),
              e->line);
      // An array field's value is keyed by the elements of its dimensions.
      const DVal* at = &base.v.items()[k];
      for (size_t level = 1; level < e->kids.size(); ++level) {
        DVal index = eval(e->kids[level]).v;
        // Looked up afresh: the tuple is a copy, so its address says nothing.
        const DVal* hit = nullptr;
        for (const auto& [key, val] : at->entries())
          if (!hit && data_equal(key, index)) hit = &val;
        if (!hit)
          fault("The field " + q(e->text) + " of " + data_text(base.v) + " has no value for the index " +
                    data_text(index) + ".",
                e->line);
        at = hit;
      }
      // Copied out because `at` points into `base`, which ends with this call.
      t.v = *at;
      if (t.type == "float" && t.v.is_integer()) t.v = of_float(t.v.to_double()).v;
      return t;
    }
  std::string list;
  for (const TupleField& f : *fs) list += (list.empty() ? "" : ", ") + q(f.name);
  fault("The tuple type " + q(base.type) + " has no field " + q(e->text) + " (its fields: " + list + ").", e->line);
}

Typed Evaluator::binop(const ExprP& e) {
  const std::string& op = e->text;
  // Both operands are evaluated before the operator is looked at; the operators that may skip one
  // have node kinds of their own.
  Typed l = eval(e->kids[0]);
  Typed r = eval(e->kids[1]);
  if (op == "in") {
    if (!r.set) fault("'in' tests membership in a set, not in " + data_text(r.v) + ".", e->line);
    for (const DVal& x : r.v.items())
      if (data_equal(x, l.v)) return of_bool(true);
    return of_bool(false);
  }
  if (op == "union" || op == "inter" || op == "diff" || op == "symdiff") {
    if (!l.set || !r.set) fault("'" + op + "' combines two sets, not " + data_text(l.set ? r.v : l.v) + ".", e->line);
    // An empty set written in place has no type, so the other operand supplies it.
    SetBuilder b(l.type.empty() ? r.type : l.type);
    std::unordered_set<DVal, DValHash, DValEq> right(r.v.items().begin(), r.v.items().end());
    std::unordered_set<DVal, DValHash, DValEq> left(l.v.items().begin(), l.v.items().end());
    for (const DVal& x : l.v.items()) {
      bool in_r = right.count(x) != 0;
      // The left operand's order comes first, then what the right one adds: {1, 2, 3} symdiff {3,
      // 4} keeps 1 and 2 here and appends 4 in the loop below.
      if (op == "union" || (op == "inter" && in_r) || ((op == "diff" || op == "symdiff") && !in_r)) b.add(x);
    }
    if (op == "union" || op == "symdiff")
      for (const DVal& x : r.v.items())
        if (op == "union" || !left.count(x)) b.add(x);
    return b.out;
  }
  if (op == "==" || op == "!=") {
    // Stands before the numeric checks below, so values of any kind can be compared for equality,
    // sets and tuples included.
    bool eq = data_equal(l.v, r.v);
    return of_bool(op == "==" ? eq : !eq);
  }
  if (op == "<" || op == "<=" || op == ">" || op == ">=") {
    int c;
    // Two strings compare by their bytes, so "Z" comes before "a". A string against a number goes
    // to number() and is a fault.
    if (l.v.kind == DVal::Str && r.v.kind == DVal::Str) {
      c = l.v.s() < r.v.s() ? -1 : l.v.s() > r.v.s() ? 1 : 0;
    } else {
      double x = number(l, e->kids[0], "in a comparison"), y = number(r, e->kids[1], "in a comparison");
      c = x < y ? -1 : x > y ? 1 : 0;
    }
    bool res = op == "<" ? c < 0 : op == "<=" ? c <= 0 : op == ">" ? c > 0 : c >= 0;
    return of_bool(res);
  }
  // Joins two strings. With a number on one side the code falls through to number(), which refuses
  // the string.
  if (op == "+" && l.v.kind == DVal::Str && r.v.kind == DVal::Str) {
    Typed t = l;
    t.v.s() = l.v.s() + r.v.s();
    return t;
  }
  std::string where = "in '" + op + "'";
  double x = number(l, e->kids[0], where.c_str()), y = number(r, e->kids[1], where.c_str());
  bool ints = l.v.kind == DVal::Int && r.v.kind == DVal::Int;
  if (op == "div" || op == "mod" || op == "%") {
    if (!ints) fault("'" + op + "' takes integers, not " + data_text(l.v) + " and " + data_text(r.v) + ".", e->line);
    if (r.v.i == 0) fault("Division by zero in '" + op + "'.", e->line);
    // A divisor of -1 is handled apart because dividing the smallest 64-bit integer by it
    // overflows, which C++ leaves undefined, and so does the remainder. For other values the
    // quotient is the negated operand; the remainder is 0.
    if (r.v.i == -1) return of_int(op == "div" ? (l.v.i == std::numeric_limits<int64_t>::min() ? l.v.i : -l.v.i) : 0);
    // C++ division truncates toward zero: -7 div 2 is -3 and -7 mod 2 is -1.
    return of_int(op == "div" ? l.v.i / r.v.i : l.v.i % r.v.i);
  }
  if (op == "/") {
    if (y == 0) fault("Division by zero in a constant expression.", e->line);
    // The quotient is a Float even for two integers, so 6 / 3 cannot serve as a range bound; 6 div
    // 3 can.
    return of_float(x / y);
  }
  if (op == "^") return power(l, r, x, y, "'^'", e->line);
  if (ints) {
    int64_t out;
    // An operator other than + or - is taken as multiplication here, the others having returned
    // above. On overflow the result falls through to doubles.
    bool overflow = op == "+"   ? __builtin_add_overflow(l.v.i, r.v.i, &out)
                    : op == "-" ? __builtin_sub_overflow(l.v.i, r.v.i, &out)
                                : __builtin_mul_overflow(l.v.i, r.v.i, &out);
    if (!overflow) return of_int(out);
  }
  return of_float(op == "+" ? x + y : op == "-" ? x - y : x * y);
}

// pow(a, b) and a ^ b: a whole power of integers stays an integer while it
// fits in a double exactly.
Typed Evaluator::power(const Typed& a, const Typed& b, double x, double y, const char* name, int line) const {
  // Computed in doubles whatever the operands. NaN is refused, as for (-8) ^ 0.5, and so is
  // infinity from finite operands, as for 0 ^ -1; an operand that is infinite already may give an
  // infinite result.
  double r = std::pow(x, y);
  if (std::isnan(r))
    fault("A constant expression has no value: " + std::string(name) + " of " + data_text(a.v) + " and " +
              data_text(b.v) + " is undefined.",
          line);
  if (std::isinf(r) && std::isfinite(x) && std::isfinite(y))
    fault("A constant expression has no value: " + std::string(name) + " of " + data_text(a.v) + " and " +
              data_text(b.v) + " is infinite or too large.",
          line);
  // 9e15 lies just below 2^53, up to which a double holds every integer, so the cast loses
  // nothing: 2 ^ 10 is the Int 1024. A negative exponent stays a Float, as 2 ^ -1 is 0.5.
  if (a.v.kind == DVal::Int && b.v.kind == DVal::Int && y >= 0 && std::fabs(r) < 9e15)
    return of_int(static_cast<int64_t>(r));
  return of_float(r);
}

Typed Evaluator::call(const ExprP& e) {
  // Math.abs and the like come from execute blocks.
  bool math = e->text.rfind("Math.", 0) == 0;
  const std::string f = math ? e->text.substr(5) : e->text.str();
  std::vector<Typed> a;
  // Arguments are evaluated before the function is looked up, so a fault inside one is reported
  // ahead of an unknown name or a wrong count.
  for (const ExprP& k : e->kids) a.push_back(eval(k));
  // (those the model language has too are computed as it computes them, below)
  const ScriptMathFunction* mf = math ? find_script_math(f) : nullptr;
  if (math && !mf) fault("Unknown function " + q("Math." + f) + ".", e->line);
  // Functions marked `language` skip this block and go on below under the name without "Math.",
  // with the same results and messages as in the model.
  if (mf && !mf->language) {
    std::vector<double> x;
    for (size_t k = 0; k < a.size(); ++k) x.push_back(number(a[k], e->kids[k], ("in Math." + f).c_str()));
    if (x.size() < mf->min_args && mf->max_args == kAnyCount)
      fault("'Math." + f + "' needs at least one argument.", e->line);
    if (x.size() < mf->min_args || x.size() > mf->max_args)
      fault("'Math." + f + "' takes " + std::to_string(mf->min_args) + " argument" + (mf->min_args == 1 ? "" : "s") +
                ", not " + std::to_string(x.size()) + ".",
            e->line);
    if (f == "min" || f == "max") {
      size_t best = 0;
      for (size_t k = 1; k < x.size(); ++k)
        if (f == "min" ? x[k] < x[best] : x[k] > x[best]) best = k;
      // Returns the argument itself and not its double, so an integer stays an Int; of equal
      // values the first one wins.
      return a[best];
    }
    if (f == "round") {
      // Halves go up, toward +infinity: round(2.5) is 3, round(-2.5) is -2.
      if (a[0].v.kind == DVal::Int) return a[0];
      double r = std::floor(x[0]);
      // Compares the fraction instead of taking floor(x + 0.5): for 0.49999999999999994 that sum
      // rounds up to 1, while this gives 0.
      if (x[0] - r >= 0.5) r += 1;
      // 9e18 is below 2^63, about 9.22e18, so the cast is defined; larger results remain Float.
      if (std::fabs(r) < 9e18) return of_int(static_cast<int64_t>(r));
      return of_float(r);
    }
    if (f == "log" && x[0] <= 0) fault("'Math.log' of " + data_text(a[0].v) + " has no value.", e->line);
    // A name that matches none of these ends as NaN and is refused by the test below, as is a true
    // domain error such as asin(2).
    double r = f == "pow"     ? std::pow(x[0], x[1])
               : f == "exp"   ? std::exp(x[0])
               : f == "log"   ? std::log(x[0])
               : f == "sin"   ? std::sin(x[0])
               : f == "cos"   ? std::cos(x[0])
               : f == "tan"   ? std::tan(x[0])
               : f == "asin"  ? std::asin(x[0])
               : f == "acos"  ? std::acos(x[0])
               : f == "atan"  ? std::atan(x[0])
               : f == "atan2" ? std::atan2(x[0], x[1])
                              : std::nan("");
    if (std::isnan(r)) fault("'Math." + f + "' has no value for these arguments.", e->line);
    // A whole power of integers stays an integer, as the script's numbers print.
    if (f == "pow" && a[0].v.kind == DVal::Int && a[1].v.kind == DVal::Int && x[1] >= 0 && std::fabs(r) < 9e15)
      return of_int(static_cast<int64_t>(r));
    return of_float(r);
  }
  const BuiltinFunction* fn = find_builtin(f);
  // (aggregates and extremes are nodes of their own, never calls)
  if (!fn || fn->evaluation == Evaluation::Aggregate || fn->evaluation == Evaluation::Extreme)
    fault("Unknown function " + q(f) + ".", e->line);
  // The handlers below index `a` directly and rely on this count check.
  if (a.size() < fn->min_args || a.size() > fn->max_args)
    fault(q(f) + " takes " + std::to_string(fn->min_args) + " argument" + (fn->min_args == 1 ? "" : "s") + ", not " +
              std::to_string(a.size()) + ".",
          e->line);
  // Returns a reference into `a`, so the set is not copied again. The message says "first
  // argument" because the calls below all pass 0.
  auto need_set = [&](size_t k) -> const std::vector<DVal>& {
    if (!a[k].set) fault("The first argument of " + q(f) + " must be a set, not " + data_text(a[k].v) + ".", e->line);
    return a[k].v.items();
  };
  // An element carries the type of its set, which is what lets a field be read from the result, as
  // in first(S).name.
  auto element = [&](const DVal& x) {
    Typed t;
    t.v = x;
    t.type = a[0].type;
    return t;
  };
  // Scans in set order and gives a position from 0; a value that is absent is a fault, so callers
  // can use the result as an index.
  auto position = [&](const std::vector<DVal>& s, const DVal& x) -> size_t {
    for (size_t p = 0; p < s.size(); ++p)
      if (data_equal(s[p], x)) return p;
    fault(q(f) + ": " + data_text(x) + " is not an element of the set.", e->line);
  };
  switch (fn->evaluation) {
    case Evaluation::Power:
      return power(a[0], a[1], number(a[0], e->kids[0], "in pow"), number(a[1], e->kids[1], "in pow"), "'pow'",
                   e->line);
    case Evaluation::ExpLog: {
      double x = number(a[0], e->kids[0], ("in " + f).c_str());
      // Tested ahead of the call because std::log gives minus infinity at 0 and NaN below it.
      if (f == "log" && x <= 0)
        fault("A constant expression has no value: log(" + data_text(a[0].v) + ") is undefined.", e->line);
      double r = f == "exp" ? std::exp(x) : std::log(x);
      // Just exp can get here, as for exp(1000): the logarithm of a finite positive number is
      // finite. An infinite argument passes through.
      if (std::isinf(r) && std::isfinite(x))
        fault("A constant expression has no value: exp(" + data_text(a[0].v) + ") is infinite or too large.", e->line);
      return of_float(r);
    }
    case Evaluation::Root: {
      double x = number(a[0], e->kids[0], ("in " + f).c_str());
      if (x < 0) fault("A constant expression has no value: sqrt(" + data_text(a[0].v) + ") is undefined.", e->line);
      return of_float(std::sqrt(x));
    }
    case Evaluation::Abs: {
      double x = number(a[0], e->kids[0], ("in " + f).c_str());
      // The smallest 64-bit integer cannot be negated as an Int, so its absolute value is returned
      // as a Float.
      return a[0].v.kind == DVal::Int && a[0].v.i != std::numeric_limits<int64_t>::min()
                 ? of_int(a[0].v.i < 0 ? -a[0].v.i : a[0].v.i)
                 : of_float(std::fabs(x));
    }
    case Evaluation::Rounding: {
      double x = number(a[0], e->kids[0], ("in " + f).c_str());
      if (a[0].v.kind == DVal::Int) return a[0];
      // ftoi truncates toward zero, as trunc; round takes halves away from zero.
      double r = f == "floor"   ? std::floor(x)
                 : f == "ceil"  ? std::ceil(x)
                 : f == "round" ? std::round(x)
                                : std::trunc(x);
      // The result is an Int where it fits, so floor(2.7) can be a range bound. Halves differ from
      // the script's rounding: round(-2.5) is -3 here, and Math.round gives -2 where it is
      // computed above.
      if (std::fabs(r) < 9e18) return of_int(static_cast<int64_t>(r));
      // Too large or infinite: ftoi promises an integer and fails, while the others give the
      // Float.
      if (f == "ftoi") fault("'ftoi' of " + data_text(a[0].v) + " gives no integer.", e->line);
      return of_float(r);
    }
    case Evaluation::Card: return of_int(static_cast<int64_t>(need_set(0).size()));
    case Evaluation::AsSet: need_set(0); return a[0];
    case Evaluation::FirstLast: {
      const std::vector<DVal>& s = need_set(0);
      if (s.empty()) fault(q(f) + " of an empty set has no value.", e->line);
      return element(f == "first" ? s.front() : s.back());
    }
    case Evaluation::Ord: return of_int(static_cast<int64_t>(position(need_set(0), a[1].v)));
    case Evaluation::Item: need_set(0); return item(a, e->line);
    case Evaluation::Neighbour: {
      const std::vector<DVal>& s = need_set(0);
      int64_t step = 1;
      // The step may be negative, which reverses the direction: next(S, x, -1) is the element
      // before x.
      if (a.size() == 3) {
        if (a[2].v.kind != DVal::Int) fault(q(f) + ": the step must be an integer.", e->line);
        step = a[2].v.i;
      }
      int64_t p = static_cast<int64_t>(position(s, a[1].v));
      int64_t n = static_cast<int64_t>(s.size());
      int64_t to = 0;
      // The first letter tells next and nextc from prev and prevc. The sum is checked because the
      // step can be any 64-bit integer.
      if (f[0] == 'n' ? __builtin_add_overflow(p, step, &to) : __builtin_sub_overflow(p, step, &to))
        fault(q(f) + ": the step " + std::to_string(step) + " is out of the 64-bit range.", e->line);
      if (f.back() == 'c') {
        // In C++ the remainder takes the sign of `to`, hence the added n: prevc by 3 from position
        // 1 of 5 gives -2, then 3. n is not 0, as position() has found an element.
        to = ((to % n) + n) % n;
      } else if (to < 0 || to >= n) {
        fault(q(f) + ": " + data_text(a[1].v) + " has no " + (f == "next" ? "next" : "previous") +
                  " element in the set (use " + f + "c to wrap around).",
              e->line);
      }
      return element(s[static_cast<size_t>(to)]);
    }
    case Evaluation::Aggregate:
    case Evaluation::Extreme: break;
  }
  fault("Unknown function " + q(f) + ".", e->line);
}

// item(S, k): the element at position k; item(S, <k1, k2>) on a set of
// tuples: the element with that key (its key fields, or all of its fields
// where it declares none).
Typed Evaluator::item(const std::vector<Typed>& a, int line) const {
  const std::vector<DVal>& s = a[0].v.items();
  auto element = [&](const DVal& x) {
    Typed t;
    t.v = x;
    t.type = a[0].type;
    return t;
  };
  const std::vector<TupleField>* fs = names_.fields(a[0].type);
  // A tuple is read as a key when the set's type has known fields. Otherwise it falls through to
  // the position test and is refused there.
  if (a[1].v.kind == DVal::Tuple && fs) {
    std::vector<size_t> keys;
    std::string names;
    for (size_t k = 0; k < fs->size(); ++k)
      if ((*fs)[k].key) keys.push_back(k);
    // A type without declared keys is matched on all of its fields.
    if (keys.empty())
      for (size_t k = 0; k < fs->size(); ++k) keys.push_back(k);
    for (size_t k : keys) names += (names.empty() ? "" : ", ") + q((*fs)[k].name);
    const std::vector<DVal>& key = a[1].v.items();
    if (key.size() != keys.size())
      fault("item: the key " + data_text(a[1].v) + " has " + std::to_string(key.size()) + " value" +
                (key.size() == 1 ? "" : "s") + ", but the key of " + q(a[0].type) + " is " + names + ".",
            line);
    for (const DVal& x : s) {
      // Compares key fields in declared order. With fields a, b, c and keys a and c, `keys` is {0,
      // 2}, so <1, 9> finds the element <1, 5, 9>.
      bool same = true;
      for (size_t j = 0; j < keys.size() && same; ++j)
        same = keys[j] < x.items().size() && data_equal(x.items()[keys[j]], key[j]);
      if (same) return element(x);
    }
    fault("item: the set has no element whose key (" + names + ") is " + data_text(a[1].v) + ".", line);
  }
  // The sign is tested before the cast, which would turn -1 into a huge unsigned number.
  if (a[1].v.kind != DVal::Int || a[1].v.i < 0 || static_cast<size_t>(a[1].v.i) >= s.size())
    fault("item: the set has no element at position " + data_text(a[1].v) + " (positions start at 0).", line);
  return element(s[static_cast<size_t>(a[1].v.i)]);
}

Typed Evaluator::aggregate(const ExprP& e) {
  bool sum = e->kind == EK::Sum;
  Typed acc;
  bool have = false, ints = true;
  // The body runs with the indices bound, for the combinations that pass the filter. `acc` and
  // `have` carry the result from one run to the next.
  for_each(e->iters(), e->filter(), [&]() {
    Typed t = eval(e->kids[0]);
    number(t, e->kids[0], sum ? "in sum" : e->kind == EK::MinAgg ? "in min" : "in max");
    // Once a term is not an Int this stays false, so the rest of the sum is taken in doubles: 1,
    // 2, 0.5 gives 3, then 3.5.
    ints = ints && t.v.kind == DVal::Int;
    if (!have) {
      acc = t;
      have = true;
      return;
    }
    if (sum) {
      int64_t out;
      // Needs `acc` to be an Int as well: after an overflow it is a Float although all terms were
      // integers, and its v.i must not be read.
      if (ints && acc.v.kind == DVal::Int && !__builtin_add_overflow(acc.v.i, t.v.i, &out)) acc = of_int(out);
      else acc = of_float(acc.v.to_double() + t.v.to_double());
    } else if (e->kind == EK::MinAgg ? t.v.to_double() < acc.v.to_double() : t.v.to_double() > acc.v.to_double()) {
      acc = t;
    }
  });
  if (!have) {
    // An empty sum is the integer 0. The least or greatest of nothing has no such neutral value,
    // so min and max are faults.
    if (sum) return of_int(0);
    fault(std::string(e->kind == EK::MinAgg ? "min" : "max") + " over no elements has no value.", e->line);
  }
  return acc;
}

Typed Evaluator::comprehension(const ExprP& e) {
  // The node's text chooses the result: a set drops duplicates, a list keeps them, and anything
  // else builds a map from key and value pairs.
  if (e->text == "set") {
    SetBuilder b("");
    for_each(e->iters(), e->filter(), [&]() {
      Typed t = eval(e->kids[0]);
      if (b.out.type.empty()) b.out.type = t.type;
      b.add(t.v);
    });
    return b.out;
  }
  Typed out;
  if (e->text == "list") {
    out.v.kind = DVal::List;
    for_each(e->iters(), e->filter(), [&]() { out.v.items().push_back(eval(e->kids[0]).v); });
    return out;
  }
  out.v.kind = DVal::Map;
  // Maps a key to its index in the entries. An index stays right while the entries grow, where a
  // pointer could be left dangling.
  std::unordered_map<DVal, size_t, DValHash, DValEq> where;
  std::unordered_map<size_t, std::unordered_set<DVal, DValHash, DValEq>> inner;  // keys of a gathered row
  for_each(e->iters(), e->filter(), [&]() {
    DVal k = eval(e->kids[0]).v;
    DVal v = eval(e->kids[1]).v;
    // The size is read before the new entry is appended, so it is the index that entry will have.
    auto [at, fresh] = where.try_emplace(k, out.v.entries().size());
    if (fresh) {
      out.v.entries().emplace_back(std::move(k), std::move(v));
      return;
    }
    // [ t.d : [ t.c : t.v ] | t in S ]: the rows of one key gather.
    DVal& row = out.v.entries()[at->second].second;
    // A repeated key is allowed when both values are maps, which are then merged; with plain
    // values it is a duplicate.
    if (row.kind != DVal::Map || v.kind != DVal::Map)
      fault("The array comprehension gives the key " + data_text(k) + " twice.", e->line);
    auto [seen, first_time] = inner.try_emplace(at->second);
    // The key set of a row is built when its key comes up a second time, so rows that occur once
    // cost nothing extra.
    if (first_time)
      for (const auto& had : row.entries()) seen->second.insert(had.first);
    for (auto& entry : v.entries()) {
      // The inner key is copied into the set before the entry is moved below. Rows 1: #[ "a": 5 ]#
      // and 1: #[ "b": 6 ]# become one row with both keys; another "a" under 1 would be a fault.
      if (!seen->second.insert(entry.first).second)
        fault("The array comprehension gives the key " + data_text(k) + ", " + data_text(entry.first) + " twice.",
              e->line);
      row.entries().push_back(std::move(entry));
    }
  });
  return out;
}

}  // namespace tarvo::opl
