// Intervals: of decision variables (declared, collected and row-implied
// bounds), of loop variables and data, of linear expressions
// (logic/interval_bounds.cpp); of cells read one by one
// (logic/cell_bounds.cpp); the bounds the model's linear rows imply
// (logic/row_bounds.cpp); the forms of a difference of two sides read as
// one linear row, a row cut down where a huge coefficient would spoil it
// among them (logic/linear_form.cpp); comparisons an infinite constant
// decides (logic/infinite_constants.cpp).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/value.hpp"
#include "model/big_m.hpp"
#include "model/implication_regions.hpp"
#include "model/interval.hpp"
#include "backends/gurobi/passes.hpp"

namespace tarvo::gurobi {

class PlainRows;

std::optional<Interval> loop_variable_interval(const BoundParts& g, const Value& name);
std::optional<Interval> data_interval(const BoundParts& g, const Value& name);
// The least magnitude other than 0 among the numbers of a data value given
// by name (infinite where every one is 0); none where it holds anything but
// finite numbers.
std::optional<double> least_data_magnitude(const BoundParts& g, const Value& name);
std::optional<Interval> range_interval(const BoundParts& g, const Value& range);
// The ends of a range written in place or declared by name, or else the
// name of the set (or range) the data gives; nothing for any other range.
struct RangeNodes {
  const Value* start = nullptr;
  const Value* end = nullptr;
  const Value* name = nullptr;
};
RangeNodes range_nodes(const Inputs& in, const Value& range);
bool is_loop_variable(const LoopScope& loops, const Value& name);
Interval var_bounds_safe(const BoundParts& g, const Value& var_node);
// The interval of an expression; none when it cannot be read.
std::optional<Interval> linear_bounds_safe(const BoundParts& g, const Value& node);
std::optional<Interval> bounds_rec(const BoundParts& g, const Value& node);
Interval name_bounds(const BoundParts& g, const Value& node);
// A variable's bounds its declaration and the constraints on it alone state
// (none the rows imply): what a row may be cut over that the rows' bounds
// may come from.
Interval stated_bounds(const BoundParts& g, const Value& node);
// `type_bounds` narrowed by the bounds the constraints on the node's
// variable alone state (collected for the whole family).
Interval with_collected(const BoundParts& g, const Value& node, const Interval& type_bounds);
bool collected_bound_covers(Columns& cols, const Inputs& in, const Value& base, bool upper);

// The interval the rows imply for every cell a cell with loop indices may be
// (`u[m]["a"]` is any cell of u whose second index is "a"): the widest of
// theirs, where the family's index sets are known; none otherwise.
std::optional<Interval> cell_hull(const BoundParts& g, const Value& node);
// The values a loop's range (or a dimension of a declaration) runs over,
// where the model or the data states them as numbers or texts; none
// otherwise.
std::optional<std::vector<Value>> loop_domain(const BoundParts& g, const Value& range);
// The tuples of a set of tuples the data or its declaration gives (each
// once, its fields numbers or texts), for a loop over it; none for any
// other range.
std::optional<std::vector<Value>> tuple_domain(const BoundParts& g, const Value& range);

// The value an index written as a literal holds (a number, a text); none
// for any other index.
std::optional<Value> index_value(const Value& dim);

// The number a cell of data holds, where its indices are literals (a
// loop's values written in) and the data gives it; none otherwise.
std::optional<double> data_cell(const BoundParts& g, const Value& node);

// Whether a tree holds a truth: a comparison inside an expression, logic,
// an implication, a truth literal.
bool holds_truths(const Value& node);
// Works out the row-implied bounds (and the truths the rows fix) from the
// constraints, before the first row is written; `plain` marks (by position)
// the constraints known to hold no truth, `written` holds those read as
// written-out rows (plain_rows.hpp).
void propagate_row_bounds(const BoundParts& g, const Value& constraints, const std::vector<char>& plain = {},
                          const PlainRows* written = nullptr);
// The half-line left - right <= t (>= t where `at_least`) as the row
// `text <= rhs` with a huge coefficient on an integer column cut down
// (model/dominant_coefficient.hpp), and how far the row's text can exceed
// rhs over the bounds (none when unbounded); none where the sides are not
// linear over scalar variables and cells (a cell a loop indexes is a column
// of its own), or the rule does not apply.
struct CutRow {
  std::string text;
  double rhs = 0.0;
  std::optional<double> reach;
};
// `margin`: how far past t the difference may be read as still meeting it,
// where its values lie on a grid (half a step: 0.001*a - 1000000*y +
// 3999999.99975 is 0.00075 on the grid at a = 1, y = 4, and a hair less in
// doubles). `strict`: the half-line strictly past t over continuous values:
// the column's bound where every value of the other terms keeps it
// strictly, else, where they keep a part, in the units of its gap
// (switched::gap_scale) and short of rhs by the gap read there (5e8*y +
// 0.000001*ten < 1000000000.0000015 leaves 1e-6*ten < 1.55e-6 at y = 2,
// where 16 units in the last place of 1e9 are 3.6e-6). `must_hold`: the
// half-line is a row every point keeps, cut over the bounds stated alone (as
// a strict one is), and put in the units of its gap where the other terms
// keep a part.
std::optional<CutRow> cut_dominant_row(const EmitParts& g, const Value& left, const Value& right, bool at_least,
                                       double t, double margin = 0.0, bool strict = false, bool must_hold = false);

// left - right as k plus multiples of `step`, where it is linear over
// whole-number variables and cells of constant index with coefficients on a
// decimal grid (model/big_m.hpp); none otherwise.
struct GridForm {
  double step = 0.0;
  double constant = 0.0;
  std::vector<double> coefficients;
};
std::optional<GridForm> grid_form(const BoundParts& g, const Value& left, const Value& right);
// The terms of left - right with whether each variable takes whole numbers
// (model/big_m.hpp); empty where the difference is not linear.
std::vector<switched::GapTerm> gap_terms(const BoundParts& g, const Value& left, const Value& right);
// The unit of the strict gap of left - right (switched::gap_unit): from its
// terms, or where a coefficient is data the loops index (`c[i]*t[i] >
// 4.5*c[i]` in a forall), the least magnitude the data's interval over the
// loops leaves it; 1 where neither reads.
double strict_gap_unit(const BoundParts& g, const Value& left, const Value& right);
// Below this a continuous column's coefficient spreads Gurobi's row
// tolerance (1e-6 in the row's own units) past a thousandth of the
// column's units.
inline constexpr double kTinyCoefficient = 1e-3;
// Whether left - right has coefficients the data gives in a loop (no terms
// of constant coefficient can be read) and the data's interval over the
// loops leaves a continuous column's coefficient below kTinyCoefficient:
// such a row is put in the units of its gap at each instance as the script
// runs (`_tarvo_gap_units`), where the coefficients are numbers.
bool tiny_data_coefficients(const BoundParts& g, const Value& left, const Value& right);
// Whether a comparison over continuous values (`continuous`) has its strict
// gap read at each instance as the script runs: its coefficients are data
// a loop gives (no terms of constant coefficient can be read), and a gap
// read for the whole loop is no instance's where the data is tiny at one
// element and of either sign over it (`c[i]*t[i] != 4.5*c[i]` over c of
// -1e-6 and 2).
bool gap_by_instance(const BoundParts& g, const Value& left, const Value& right, bool continuous);
// The script's row `difference sense side` put in the units of its gap at
// each instance (`_tarvo_gap_units`); `strict`: side is a strict gap, read
// there again.
std::string gap_units_row(const std::string& difference, std::string_view sense, const std::string& side,
                          bool strict = false);
// The constant of left - right where it is linear; none otherwise.
std::optional<double> difference_constant(const BoundParts& g, const Value& left, const Value& right);

// The interval of left - right read as one linear form, the terms of each
// variable or cell merged first (`-z + z` is 0, not -2..2); none where a
// side is not linear over scalar variables and cells of constant index.
std::optional<Interval> linear_interval(const BoundParts& g, const Value& left, const Value& right);

// left - right as coefficient * x + constant over one scalar variable or
// cell of constant index x: x's key (as the row bounds name it), its
// bounds, and whether it takes whole numbers; none otherwise.
using OneColumn = implication_regions::OneColumn;
std::optional<OneColumn> one_column_form(const BoundParts& g, const Value& left, const Value& right);

// The truth of `left op right` where an infinite constant decides it; none
// where the comparison needs rows.
std::optional<bool> decided_by_infinity(const Inputs& in, const Value& left, const std::string& op, const Value& right);

}  // namespace tarvo::gurobi
