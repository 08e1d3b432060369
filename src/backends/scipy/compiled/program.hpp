// The compiled form of an expression: a small tree of native nodes in one
// vector (children by position), which the compiler (compile_*.cpp) makes
// and the runner (run_*.cpp) reads per combination.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "backends/scipy/column_index.hpp"
#include "backends/scipy/filter_matches.hpp"
#include "common/value.hpp"

namespace tarvo::scipy {

// Integers below this stay exact through the sums and differences of up to
// 64 of them, so an equality over them may be solved for one loop variable.
inline constexpr double kPickExact = 1099511627776.0;  // 2^40

// A sum over a set of tuples kept for the build, filtered by a field of the
// element equal to a number (`sum(a in T : a.f == e) v[a]`): the set's index
// under the field gives each combination's elements, and the body's terms
// are read once per element.
struct TupleSum {
  std::shared_ptr<const std::vector<Value>> domain;
  const FieldIndex* index = nullptr;
  std::shared_ptr<void> indexes;  // what holds `index`
  Value var;        // the iterator's name
  Value body;
  std::string body_name;  // the variable the body reads
  Value env;        // the loop's environment, the iterator bound in turn
  int other = -1;   // the compiled side of the equality free of the element
  // Per element: not read yet, read, or not readable here; shared by the
  // sums of one compile over the same set and variable.
  enum State : uint8_t { Unread, Read, Declined };
  struct Elements {
    std::vector<State> state;
    std::vector<std::vector<std::pair<int64_t, double>>> terms;  // by key
    std::vector<double> constants;
  };
  std::shared_ptr<Elements> read;
};

struct CompiledNode {
  enum Kind : uint8_t {
    Number,       // a number known when compiled
    Slot,         // a loop variable's value
    Column,       // a scalar variable
    BlockColumn,  // a variable of an integer-range block at loop values
    Param,        // an entry of an indexed parameter's data at loop values
    Add,
    Sub,
    Mul,
    Div,  // by a form free of columns (child b), as the evaluator divides
    Neg,
    Paren,
    Form,    // in a side: a part the evaluator reads (child a, compiled as a form)
    Sum,     // in a side: a sum over integer ranges of a form (child a)
    SumAdd,  // in a side: + or - with a sum on either side (children a, b)
    SumSub,
    Field,        // a field of a loop variable's tuple: its position in `fixed`
    TupleColumn,  // a variable over a set of tuples at a loop variable's tuple (named `name`)
    Cmp,  // a comparison of two forms (children a, b; `op`), as a filter reads it
    And,
    Or,
    Not,
  };
  // A loop variable of a sum: its slot and its range, each end fixed when
  // compiled or (slot >= 0) the value of an enclosing loop variable; or,
  // over a named set, the set's elements in the order the walk takes them.
  struct SumIter {
    int slot = -1;
    int64_t lo = 0, hi = -1;
    int lo_slot = -1, hi_slot = -1;
    std::shared_ptr<const std::vector<Value>> elements;
  };
  Kind kind = Number;
  double value = 0.0;
  int slot = -1;
  int64_t column = -1;
  const ColumnIndex::Block* block = nullptr;
  // BlockColumn, Param: per dimension a loop variable (its slot) or, for -1,
  // the fixed index in `fixed`.
  std::vector<int> dim_slots;
  std::vector<int64_t> fixed;
  // Param: the data entry, the first index of each dimension a list holds,
  // whether the entry is keyed by whole index tuples, and its name.
  Value data;
  std::vector<int64_t> starts;
  bool tuple_keys = false;
  std::string name;
  std::vector<SumIter> iters;
  int a = -1, b = -1;
  char op = 0;  // Cmp: '=' ==, '!' !=, '<' <, 'l' <=, '>' >, 'g' >=
  // Sum with a filter: the filter's conjuncts, each with the sum level whose
  // value completes it (-1: none of the sum's). When `settled`, a conjunct
  // is tested as soon as its level has a value and an equality may pick the
  // level's one value; otherwise the whole filter is tested per combination.
  std::vector<int> conjuncts, conjunct_level;
  bool settled = false;
  std::vector<int> outer_slots;  // the enclosing loop's variables the filter reads
  struct Pick {
    int conjunct = -1;  // an equality solved for the level's value
    int64_t coef = 0;   // the level variable's coefficient in left - right
  };
  std::vector<Pick> picks;  // per level
  std::vector<std::vector<int>> pick_slots;  // per level: the loop variables its equality reads
  std::shared_ptr<TupleSum> tuples;          // Sum over a set of tuples
};

}  // namespace tarvo::scipy
