// The state of one run of the checks and what every job of them shares:
// what each declared name stands for, the indices in scope, the values and
// declarations the run adds, and the small types the jobs pass about.
// Nothing here outlives check_program; each job's functions take the state
// as their first argument.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/data_words.hpp"
#include "opl/ast.hpp"
#include "opl/errors.hpp"
#include "opl/evaluate.hpp"
#include "opl/script.hpp"

namespace tarvo::opl::sem {

constexpr size_t kMaxExpandedNodes = 2'000'000;

[[noreturn]] inline void fault(const std::string& msg, int line, Source s = Source::Model) {
  throw SemanticFault(msg, line, s);
}

inline bool builtin_type(std::string_view t) {
  return t == "int" || t == "int+" || t == "float" || t == "float+" || t == "string" || t == "boolean";
}

inline bool is_comparison_op(std::string_view op) {
  return op == "==" || op == "!=" || op == "<=" || op == ">=" || op == "<" || op == ">";
}

inline std::string q(std::string_view s) { return "'" + std::string(s) + "'"; }

// What an expression denotes, as far as the checks need it.
struct Ty {
  enum K { Num, Bool, Str, Tuple, Any } k = Any;
  std::string tuple;  // Tuple: the tuple type name
  bool dvar = false;  // mentions a decision variable
  ExprP alias;        // a name of a tuple pattern: the field of the element it stands for
  const Iter* iter = nullptr;  // an index of forall, sum, min or max: its iterator
};

Ty type_of_field(std::string_view t);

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
      if (v.kind == DVal::Float && std::floor(v.f) == v.f)
        return v.f >= static_cast<double>(lo) && v.f <= static_cast<double>(hi);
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

struct State;

// What the compile-time evaluator reads: the declarations checked so far.
class StateNames final : public DataNames {
 public:
  explicit StateNames(State& st) : st_(st) {}
  Known known(const std::string& name, int line) const override;
  const std::vector<TupleField>* fields(const std::string& type) const override;
  bool index_in_scope(const std::string& name) const override;

 private:
  State& st_;
};

// What the execute blocks that compute data write to.
class StateWrites final : public ScriptTarget {
 public:
  explicit StateWrites(State& st) : st_(st) {}
  void assign(const std::string& name, const std::vector<DVal>& indices, DVal value, int line) override;
  void change_set(const std::string& name, const std::vector<DVal>& indices, const std::string& how,
                  std::vector<DVal> args, int line) override;
  void notice(int line, std::string text) override;

 private:
  State& st_;
};

struct State {
  State(Model& m, DataFile& d, bool have_data_text) : model(m), data(d), have_data(have_data_text) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  Model& model;
  DataFile& data;
  bool have_data;
  std::unordered_map<std::string, Sym> syms;
  std::unordered_map<std::string, const Decl*> all_decls;
  std::unordered_map<std::string, DataEntry*> data_by_name;
  std::vector<std::pair<std::string, Ty>> scope;
  std::vector<Cons> bound_cons;                    // bounds of scalar variables, ahead of the model's constraints
  std::deque<DataEntry> inline_tuple_arrays;  // and arrays computed from indices (a deque: values are pointed at)
  std::deque<DVal> empty_sets;
  std::deque<Iter> dim_iters;  // the named dimensions of declarations, as iterators
  std::deque<Decl> hidden_decls;  // sets and tables computed from expressions; declared last
  std::vector<ParsedScript> scripts;  // execute blocks that compute data
  std::unordered_set<std::string> script_assigned;  // the model names they assign to
  std::unordered_set<std::string> script_filled;    // the model sets they add to or remove from
  // While one block runs: the sets it changed, each with the elements it
  // holds (looked up on every add), in the order first changed.
  std::vector<std::pair<std::string, DVal*>> changed_sets;
  std::unordered_map<const DVal*, std::unordered_set<DVal, DValHash, DValEq>> set_members;
  std::unordered_set<std::string> collection_types;  // tuple types with fields that hold arrays or sets
  std::unordered_set<std::string> decisions;  // the names of decision variables and expressions
  std::vector<Cons> failed_tests;  // data tests that do not hold, as 0 >= 1
  std::unordered_map<std::string, const Decl*> skipped;  // reporting declarations left out
  size_t expanded_nodes = 0;
  bool folding_value = false;  // checking a declaration's value, folded right after
  int fresh = 0;

  StateNames names{*this};
  StateWrites writes{*this};
};

// A node the checks write into the tree, placed where `line` and `pos` say.
ExprP node_at(EK kind, std::string text, int line, size_t pos, std::vector<ExprP> kids = {});
void set_height(Expr& e);

}  // namespace tarvo::opl::sem
