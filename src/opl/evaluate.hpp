// Compile-time evaluation of data expressions: comprehensions, set
// operations, set functions (card, ord, next, ...), aggregates and asserts
// over values known when the model is compiled. The checks fold their
// results into explicit data, so the back ends never see these forms.
#pragma once

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "opl/ast.hpp"
#include "opl/errors.hpp"

namespace tarvo::opl {

// powerset(S) is taken over sets of at most this many elements.
constexpr size_t kMaxPowersetElements = 16;
// The refusal of powerset(S) for a set S of `n` elements, too many.
std::string powerset_too_large(size_t n);

// A value and what it is: "int", "float", "string", "boolean", a tuple
// type name (tuples; empty when written as a literal), or for sets the
// element type with `set` true.
struct Typed {
  DVal v;
  std::string type;
  bool set = false;
};

// What a declared name stands for now.
struct Known {
  enum Cat { Value, Set, SetArray, Range, TupleType, Decision, Other } cat = Other;
  const Decl* decl = nullptr;
  const DVal* value = nullptr;  // Value, Set, SetArray: the data; Range: a Range value (nullptr when unknown)
};

// The checks' view of declarations, as the evaluator needs it.
class DataNames {
 public:
  virtual ~DataNames() = default;
  // Faults (SemanticFault) when the name is not declared.
  virtual Known known(const std::string& name, int line) const = 0;
  // The fields of a tuple type, or nullptr.
  virtual const std::vector<TupleField>* fields(const std::string& tuple_type) const = 0;
  // Whether the name is an index of the model around the expression (its
  // value comes only with each element it runs over).
  virtual bool index_in_scope(const std::string& /*name*/) const { return false; }
};

// Thrown when an expression reads a decision variable or decision
// expression: its value comes only with a solution.
struct ReadsDecision {
  std::string name;
  int line;
};

// Thrown when an expression reads a name with no value now (an index of
// a constraint, data missing).
struct NotKnownNow {
  std::string name;
  int line;
};

class Evaluator {
 public:
  explicit Evaluator(const DataNames& names) : names_(names) {}

  // Binds a name for the expressions evaluated after (an index of a
  // generic array, a model index fixed for one constraint).
  void bind(std::string name, Typed value) { env_.emplace_back(std::move(name), std::move(value)); }
  void unbind(size_t n) { env_.resize(env_.size() - n); }
  // Gives the latest binding of a name a new value (a script's own names).
  void rebind(const std::string& name, Typed value) {
    for (auto it = env_.rbegin(); it != env_.rend(); ++it)
      if (it->first == name) {
        it->second = std::move(value);
        return;
      }
    bind(name, std::move(value));
  }

  Typed eval(const ExprP& e);
  // The elements an iterator runs over, in order.
  Typed domain(const RangeSpec& r);
  // Runs `body` once per binding of `iters` that passes `filter`.
  template <class F>
  void for_each(const std::vector<Iter>& iters, const ExprP& filter, F&& body) {
    walk(iters, 0, filter, body);
  }
  // True or false, or a fault naming `what`.
  bool truth(const ExprP& e, const char* what);

 private:
  template <class F>
  void walk(const std::vector<Iter>& iters, size_t k, const ExprP& filter, F& body) {
    if (k == iters.size()) {
      if (!filter || truth(filter, "a filter")) body();
      return;
    }
    const Iter& it = iters[k];
    Typed d = domain(it.range);
    for (const DVal& x : d.v.items()) {
      poll_interrupt();
      pattern_matches_ = true;
      size_t n = bind_iter(it, x, d.type);
      if (pattern_matches_) walk(iters, k + 1, filter, body);
      unbind(n);
    }
  }
  size_t bind_iter(const Iter& it, const DVal& x, const std::string& type);

  [[noreturn]] void fault(const std::string& msg, int line) const;
  Typed name_value(const ExprP& e);
  Typed indexed(const ExprP& e);
  Typed field(const ExprP& e);
  Typed binop(const ExprP& e);
  Typed call(const ExprP& e);
  Typed item(const std::vector<Typed>& a, int line) const;
  Typed power(const Typed& a, const Typed& b, double x, double y, const char* name, int line) const;
  Typed aggregate(const ExprP& e);
  Typed comprehension(const ExprP& e);
  Typed range_set(int64_t lo, int64_t hi, int line);
  Typed powerset(const RangeSpec& r);
  std::vector<DVal> dim_elements(const Dim& dim, int line);
  double number(const Typed& t, const ExprP& at, const char* where);
  const Typed* bound(const std::string& name) const;

  size_t position_in(const Dim& dim, const DVal& index, int line);
  const DVal* entry_of(const DVal& map, const DVal& key);

  const DataNames& names_;
  std::vector<std::pair<std::string, Typed>> env_;
  bool pattern_matches_ = true;  // the element bound last matches its tuple pattern
  struct Positions {
    std::unordered_map<DVal, size_t, DValHash, DValEq> at;
    size_t count = 0;
  };
  std::unordered_map<const Dim*, Positions> positions_;
  std::unordered_map<const DVal*, std::unordered_map<DVal, const DVal*, DValHash, DValEq>> entries_;
};

}  // namespace tarvo::opl
