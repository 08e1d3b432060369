// Rows written out one by one, as programs write models
// (`c7: 3 * x[17] + 5 * x[4] >= 9;`): a top-level comparison (<=, >=, ==,
// <, >) whose sides are sums of numbers and cells at integer indices of
// indexed decision variables, under signs, parentheses and constant
// factors, with at least one cell. Such a row is read once for the bounds
// pass and written straight from its nodes, with the same numbers and the
// same text the general readings give it; any other row (or a part of one
// not of this form) takes the general readings.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/value.hpp"
#include "backends/gurobi/passes.hpp"

namespace tarvo::gurobi {

// A row read as left - right: its columns' coefficients in the order of
// their names (as the general reading keeps them), the node each column was
// read from, and the constants of the two sides.
struct ReadRow {
  struct Term {
    std::string_view name;
    double coef;
    const Value* node;
  };
  std::vector<Term> terms;
  double left = 0.0, right = 0.0;
};

// The written-out rows of one model, each read once (in one walk of its
// nodes) and kept by its place in the model's list of constraints: its
// columns for the bounds pass, its sides' texts for the script. Column
// names, and what each variable family allows, are worked out once.
class PlainRows {
 public:
  PlainRows(const Inputs& in, const Columns& cols);
  ~PlainRows();
  PlainRows(const PlainRows&) = delete;
  PlainRows& operator=(const PlainRows&) = delete;

  // Reads the constraint `c` at place `at`; true (and kept) where it is a
  // written-out row. Such a row holds no truth.
  bool take(const Value& c, size_t at);
  // The row kept for `c` at `at` as left - right, with its relation; false
  // where none is (or another constraint stands there now). The names stay
  // valid while this store lives.
  bool read(const Value& c, size_t at, ReadRow& out, std::string_view& op) const;
  // The script's texts of the kept row's sides (`left op right`).
  bool texts(const Value& c, size_t at, std::string_view& left, std::string_view& right, std::string_view& op) const;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// The reference readings: while on, every row takes the general readings
// (test hook); returns the previous setting.
bool use_general_rows(bool on);

}  // namespace tarvo::gurobi
