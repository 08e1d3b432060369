// Linear terms compiled once per loop instead of evaluated from the tree at
// every combination: the class callers compile and run.
//
// A loop body made only of numbers, loop variables, parameters that do not
// depend on the loop, entries of indexed parameters at loop values (`c[i][j]`,
// `distance[p][m]` over sets of texts), variables of any type (scalars, or
// blocks over integer ranges and sets of texts or integers indexed by loop
// variables), fields of loop variables over tuples and variables declared
// over a set of tuples at them (`a.cost * flow[a]`), sums over integer
// ranges (filtered by comparisons of such terms), over a named set of texts
// or integers (unfiltered) or over a set of tuples (filtered by a field
// equal to a number: `sum(a in arcs : a.i == n) flow[a]`), and + - *, a
// division by a form free of columns, unary minus and parentheses is turned
// once into a small tree of native nodes: names are resolved, the blocks
// found and the loop variables numbered. Running it for one combination
// gives exactly the coefficients, constant and order the tree walk gives,
// operation for operation, without touching a map or a column name (but
// the one name of a variable over tuples at a loop's element).
//
// Whatever the compiled form does not cover makes the compile fail (the
// caller keeps the tree walk); whatever a combination's values do not
// allow (an index outside its block, a loop value that is not a number, a
// product of two variables) makes that run decline, and the caller walks
// the tree for that combination, with its own results and messages.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "backends/scipy/compiled/loop_values.hpp"
#include "common/value.hpp"
#include "backends/scipy/pass_parts.hpp"

namespace tarvo::scipy {

struct CompiledNode;
struct TupleSum;

// A compiled expression. `form` runs it as the expression evaluator would
// (a linear form); `side` as one side of a linear constraint is read.
class CompiledTerms {
 public:
  ~CompiledTerms();
  CompiledTerms(CompiledTerms&&) noexcept;
  CompiledTerms& operator=(CompiledTerms&&) noexcept;

  // `iterators`: the names of the loop variables, in loop order (numbered
  // 0, 1, ...); `outer`: the environment around the loop. Nothing when the
  // expression has a part the compiled form does not cover.
  static std::optional<CompiledTerms> compile_form(const EvalParts& g, const Value& expr,
                                                   const std::vector<std::string>& iterators, const Value& outer);
  static std::optional<CompiledTerms> compile_side(const EvalParts& g, const Value& expr,
                                                   const std::vector<std::string>& iterators, const Value& outer);
  // A loop's filter: comparisons of such terms free of columns, joined by
  // && || ! (the truth as the evaluator decides it from numbers).
  static std::optional<CompiledTerms> compile_filter(const EvalParts& g, const Value& expr,
                                                     const std::vector<std::string>& iterators, const Value& outer);

  // False when this combination must take the tree walk.
  bool form(const EvalParts& g, SlotValues& slots, TermList& terms, double& constant) const;
  bool side(const EvalParts& g, SlotValues& slots, TermList& terms, double& constant) const;
  // A compiled filter's truth at this combination; false when the
  // combination must take the tree walk.
  bool holds(const EvalParts& g, SlotValues& slots, bool& keep) const;

 private:
  CompiledTerms();
  std::vector<CompiledNode> nodes_;
  int root_ = -1;
  // Scratch lists, one per node, reused from run to run.
  mutable std::vector<TermList> scratch_;
  mutable size_t sum_terms_ = 0;  // terms of the sums of the current run
  mutable size_t sum_visits_ = 0; // combinations their filters looked at
  size_t slots_ = 0;              // loop variables, those of the sums inside included
  struct Compiler;
  // The compile the three entries share; `root` compiles the tree's root.
  template <class Root>
  static std::optional<CompiledTerms> compile_root(const EvalParts& g, const std::vector<std::string>& iterators,
                                                   const Value& outer, Root root);
  void start(SlotValues& slots, TermList& terms, double& constant) const;
  bool run_form(const EvalParts& g, int n, SlotValues& s, TermList& out, double& constant) const;
  bool run_side(const EvalParts& g, int n, SlotValues& s, double sign, TermList& out, double& constant) const;
  bool run_sum(const EvalParts& g, const CompiledNode& n, size_t level, SlotValues& s, double sign, TermList& out,
               double& constant) const;
  bool run_tuple_sum(const EvalParts& g, TupleSum& t, SlotValues& s, double sign, TermList& out,
                     double& constant) const;
  bool read_element(const EvalParts& g, TupleSum& t, size_t p) const;
  bool truth_of(const EvalParts& g, int i, SlotValues& s, bool& out) const;
  bool filter_holds_at(const EvalParts& g, const CompiledNode& n, int level, SlotValues& s, bool& keep) const;
  bool pick(const EvalParts& g, const CompiledNode& n, size_t level, int64_t lo, int64_t hi, SlotValues& s, bool& found,
            int64_t& value) const;
  bool merge_form(const EvalParts& g, int i, SlotValues& s, double sign, TermList& out, double& constant) const;
  TermList& scratch(size_t node) const;
};

}  // namespace tarvo::scipy
