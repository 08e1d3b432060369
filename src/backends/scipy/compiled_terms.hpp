// Linear terms compiled once per loop instead of evaluated from the tree at
// every combination.
//
// A loop body made only of numbers, loop variables, parameters that do not
// depend on the loop, entries of indexed parameters at loop values (`c[i][j]`),
// variables of any type (scalars, or integer-range blocks indexed by loop
// variables), fields of loop variables over tuples and variables declared
// over a set of tuples at them (`a.cost * flow[a]`), sums over integer
// ranges (filtered by comparisons of such terms) or over a set of tuples
// (filtered by a field equal to a number: `sum(a in arcs : a.i == n)
// flow[a]`), and + - * unary minus and parentheses is turned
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

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/value.hpp"

namespace tarvo::scipy {

class Generator;
struct BuildState;

// The values of the loop variables of one combination, read once; the
// loop variables of sums inside follow them.
struct SlotValues {
  std::vector<double> number;
  std::vector<int64_t> integer;
  std::vector<char> is_int, is_number;
  // The loop's own values as they are (tuples read by field or as an
  // index); null for the variables of the sums inside.
  std::vector<const Value*> raw;
  // Reads `values` (the iterator values in loop order).
  void read(const std::vector<Value>& values);
  void set_int(size_t k, int64_t v) {
    integer[k] = v;
    number[k] = static_cast<double>(v);
    is_int[k] = is_number[k] = 1;
    raw[k] = nullptr;
  }
  void make_room(size_t n);
};

// The key of a term: its column, and whether the side keeps it under the
// column's number (beside a sum) or under its name. The two kinds add up
// separately within a side, and only in the row.
inline int64_t name_key(int64_t column) { return column * 2; }
inline int64_t number_key(int64_t column) { return column * 2 + 1; }
inline int64_t key_column(int64_t key) { return key >> 1; }

// Coefficients by key in order of arrival, summed per key.
class TermList {
 public:
  std::vector<std::pair<int64_t, double>> entries;
  void clear();
  // Adds `coef` to the column's entry, or appends one (stored as 0.0 + coef
  // when `normalise`, as a side's coefficient map stores a fresh entry).
  void add(int64_t column, double coef, bool normalise);
  // Appends a column known to be absent.
  void append(int64_t column, double coef) { entries.emplace_back(column, coef); }

 private:
  size_t find(int64_t column);
  std::unordered_map<int64_t, size_t> index_;
  bool indexed_ = false;
};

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
  static std::optional<CompiledTerms> compile_form(Generator& g, const Value& expr,
                                                   const std::vector<std::string>& iterators, const Value& outer);
  static std::optional<CompiledTerms> compile_side(Generator& g, const Value& expr,
                                                   const std::vector<std::string>& iterators, const Value& outer);
  // A loop's filter: comparisons of such terms free of columns, joined by
  // && || ! (the truth as the evaluator decides it from numbers).
  static std::optional<CompiledTerms> compile_filter(Generator& g, const Value& expr,
                                                     const std::vector<std::string>& iterators, const Value& outer);

  // False when this combination must take the tree walk.
  bool form(const Generator& g, SlotValues& slots, TermList& terms, double& constant) const;
  bool side(const Generator& g, SlotValues& slots, TermList& terms, double& constant) const;
  // A compiled filter's truth at this combination; false when the
  // combination must take the tree walk.
  bool holds(const Generator& g, SlotValues& slots, bool& keep) const;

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
  static std::optional<CompiledTerms> compile_root(Generator& g, const std::vector<std::string>& iterators,
                                                   const Value& outer, Root root);
  void start(SlotValues& slots, TermList& terms, double& constant) const;
  bool run_form(const Generator& g, int n, SlotValues& s, TermList& out, double& constant) const;
  bool run_side(const Generator& g, int n, SlotValues& s, double sign, TermList& out, double& constant) const;
  bool run_sum(const Generator& g, const CompiledNode& n, size_t level, SlotValues& s, double sign, TermList& out,
               double& constant) const;
  bool run_tuple_sum(const Generator& g, TupleSum& t, SlotValues& s, double sign, TermList& out,
                     double& constant) const;
  bool read_element(Generator& g, TupleSum& t, size_t p) const;
  bool truth_of(const Generator& g, int i, SlotValues& s, bool& out) const;
  bool filter_holds_at(const Generator& g, const CompiledNode& n, int level, SlotValues& s, bool& keep) const;
  bool pick(const Generator& g, const CompiledNode& n, size_t level, int64_t lo, int64_t hi, SlotValues& s,
            bool& found, int64_t& value) const;
  bool merge_form(const Generator& g, int i, SlotValues& s, double sign, TermList& out, double& constant) const;
  TermList& scratch(size_t node) const;
};

// One comparison of a loop body compiled as a general linear row: both sides
// compiled and nothing about the comparison that another encoding would
// claim. `emit` writes the row of one combination, exactly as the general
// linear row would, or returns false (nothing written) for the caller to
// dispatch the constraint as usual.
class CompiledRow {
 public:
  static std::optional<CompiledRow> compile(Generator& g, const Value& constr, const std::vector<std::string>& iterators,
                                            const Value& outer);
  bool emit(Generator& g, BuildState& state, SlotValues& slots);

 private:
  CompiledRow(CompiledTerms l, CompiledTerms r, char op) : left_(std::move(l)), right_(std::move(r)), op_(op) {}
  CompiledTerms left_, right_;
  char op_;  // '=' (==), '<' (<=), '>' (>=)
  TermList lhs_, rhs_;
  std::vector<std::pair<int64_t, double>> row_;
};

// The row of a comparison `op` ('=' ==, '<' <=, '>' >=) between two sides
// read as a compiled row reads them, pushed as the general row would push
// it; false, having pushed nothing, where the general row must decide
// (a column outside the problem, a value the solvers cannot take, a huge
// coefficient). `row` is room for the entries.
bool push_side_row(const Generator& g, BuildState& state, const TermList& lhs, double lc, const TermList& rhs,
                   double rc, char op, std::vector<std::pair<int64_t, double>>& row);

// Whether loops may be compiled in this build: not while the run logs every
// step or lookups are replaced on the instance.
bool may_compile_loops(const Generator& g);

// The plain loop variable names of a list of iterators, or nothing when one
// is a tuple pattern or a name repeats.
std::optional<std::vector<std::string>> plain_iterator_names(const Value& iterators);

}  // namespace tarvo::scipy
