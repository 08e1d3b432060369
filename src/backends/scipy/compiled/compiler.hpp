// The compiler of loop bodies (compile_*.cpp): it resolves the names of an
// expression, numbers the loop variables and appends the nodes of the
// compiled form (program.hpp); any part it does not cover ends the compile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backends/scipy/compiled/program.hpp"
#include "backends/scipy/compiled/terms.hpp"
#include "common/value.hpp"
#include "backends/scipy/eval_parts.hpp"
#include "model/name_refs.hpp"

namespace tarvo::scipy {

struct CompiledTerms::Compiler {
  EvalParts g;
  std::vector<std::string> iterators;  // the loop's, then those of the sums being compiled
  const Value& outer;
  std::vector<CompiledNode>& nodes;
  int depth = 0;
  size_t slots = 0;
  size_t loop_slots = 0;  // the loop's own variables: slots below this
  std::vector<std::shared_ptr<TupleSum>> tuple_sums{};
  size_t visits = 0;  // nodes looked at: a tree that contains itself ends the compile

  int add(CompiledNode n) {
    nodes.push_back(std::move(n));
    return static_cast<int>(nodes.size()) - 1;
  }
  static std::optional<double> plain_number(const Value& v) {
    if (v.is_int() || v.is_float()) return v.to_double();
    return std::nullopt;
  }
  // The innermost loop variable of that name.
  int slot_of(const std::string& name) const {
    for (size_t k = iterators.size(); k-- > 0;)
      if (iterators[k] == name) return static_cast<int>(k);
    return -1;
  }
  // Whether a node mentions one of the loop variables; a node too big (or
  // one that contains itself) counts as mentioning one.
  bool mentions_slot(const Value& node) const;
  bool mentions_slot(const Value& node, size_t& budget) const;
  // A variable declared once, of that kind. Integer and boolean columns are
  // read as any other in arithmetic; the comparisons the 0/1 encodings
  // claim are kept from compiled rows by CompiledRow::compile.
  bool declared_variable(const std::string& name, std::string_view kind) const;

  // A name that is not a loop variable, read as what its node says it
  // stands for, as both readers resolve it.
  enum class NameAs { Fail, Number, Column };
  NameAs resolve_name(const std::string& name, name_refs::RefersTo ref, double& number, int64_t& column,
                      bool side_root);

  int leaf_name(const Value& node, bool side_root);

  // The loop variable (of the loop itself, whose values are kept as they
  // are) a name node or index names; -1 for anything else.
  int loop_slot(const Value* name) const;

  // a.f, a loop variable over tuples of a declared type: the field's
  // position in the type, read from the value at each combination.
  int tuple_field(const Value& node);

  // v[a], v declared once over a set of tuples and a a loop variable: the
  // column under the name the element prints.
  int tuple_column(const Value& node);

  // x[i][j] with loop variables (or values fixed around the loop) as indices,
  // x a block of integer ranges declared as an indexed variable.
  int block_column(const Value& node);

  // One index of `node`: a loop variable (its slot) or an integer fixed around the loop.
  bool index_of(const Value& dim, int& slot, int64_t& fixed) const;

  // Whether every entry down `depth` levels of lists is a list, and the
  // last level's entries numbers: such data is never read as key/value pairs.
  static bool numeric_lists(const Value& v, size_t depth, size_t& budget);

  // c[i][j], a parameter of the data indexed by loop variables: its entry is
  // read as the lookup reads it (lists from the first index of their range,
  // maps by key); a combination it does not find takes the tree walk.
  int param_entry(const Value& node, bool side_root);

  struct Depth {
    int& d;
    explicit Depth(int& x) : d(x) { ++d; }
    ~Depth() { --d; }
  };
  static constexpr int kMaxDepth = 64;
  static constexpr size_t kMaxVisits = 100000;
  static constexpr size_t kMaxConjuncts = 64;
  // An equality picks a value only when it stays exact in floating point:
  // at most this many numbers and loop values, each below kPickExact.
  static constexpr size_t kAffineLeaves = 64;

  // The evaluator's reading of `node`.
  int form(const Value& node);

  // One end of a sum's range: fixed, or an enclosing loop variable.
  bool range_end(const Value* e, int64_t& fixed, int& slot);

  // Whether the subtree of compiled node `i` holds a column.
  bool reads_columns(int i) const;
  // Whether the subtree reads nothing but numbers and loop values: its
  // value is then defined at every combination, and a combination it
  // rejects may be skipped without being looked at.
  bool settled(int i) const;
  void note_slots(int i, std::vector<int>& out) const;
  // The coefficient of loop variable `slot` in a sum of numbers and loop
  // variables; nothing for any other shape, or one too long to stay exact.
  std::optional<int64_t> affine(int i, int slot, size_t& leaves) const;

  // A filter's truth as the evaluator decides it from numbers: comparisons
  // of forms free of columns, joined by && || !.
  int truth(const Value& node);
  static void conjuncts_of(const Value& node, std::vector<const Value*>& out);

  // The filter of a sum whose iterators are `n.iters` (their slots from
  // `first_slot` on): its conjuncts, the level each needs, and the
  // equalities that pick a level's value.
  bool sum_filter(const Value& filter, CompiledNode& n, size_t first_slot);

  // sum(a in T : a.f == e) v[a], T a set of tuples kept for the build and v
  // a variable declared over T (see TupleSum).
  int tuple_sum(const Value& node);

  // The elements of a named set of texts or integers (never of tuples) a
  // sum runs over, shared for the build; null where the walk's may differ.
  std::shared_ptr<const std::vector<Value>> set_elements(const Value& range);

  // sum(i in a..b, j in R : filter) body, or sum(s in S) body over a named set S.
  int sum(const Value& node);

  // The side reader's reading of `node`.
  int side(const Value& node, bool root);
};

}  // namespace tarvo::scipy
