/*
 * Checks a model held as arrays, regroups its row-wise matrix by columns, as the COLUMNS section
 * needs it, and prints a free-format MPS file. Each row is classified once, and that kind decides
 * its letter in ROWS, its right-hand side and whether it has a range. All checks on the arrays
 * come before the file is opened. Row starts and column indices are read only before the first
 * poll; the matrix values are read later, through positions saved while regrouping, so they must
 * stay unchanged until the columns are written.
 */
#include "model_files/mps_writer.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "model_files/by_columns.hpp"
#include "model_files/out_file.hpp"

namespace tarvo {
namespace {

// The order matters: the values index the table of row letters in `write_free_mps`.
enum class RowKind { E, L, G, Ranged, Free };

// Sorts a row by which of its bounds are infinite: [2, 2] is E, [-inf, 5] is L, [2, inf] is G, [2,
// 5] is Ranged. Only true infinities count, so 1e20 is an ordinary number here. NaN is tested
// first because the comparisons after it would let it through. `i` serves the messages only.
RowKind row_kind(double lo, double hi, size_t i) {
  if (std::isnan(lo) || std::isnan(hi)) throw std::invalid_argument("row " + std::to_string(i) + " has a NaN bound");
  if (lo > hi) throw std::invalid_argument("row " + std::to_string(i) + " has a lower bound above its upper bound");
  // [+inf, +inf] or [-inf, -inf]: no value of the row satisfies it.
  if ((std::isinf(lo) && lo > 0) || (std::isinf(hi) && hi < 0))
    throw std::invalid_argument("row " + std::to_string(i) + " has bounds that leave it no value");
  const bool lo_inf = std::isinf(lo), hi_inf = std::isinf(hi);
  if (lo_inf && hi_inf) return RowKind::Free;
  if (lo_inf) return RowKind::L;
  if (hi_inf) return RowKind::G;
  return lo == hi ? RowKind::E : RowKind::Ranged;
}

// Must run before any printing, as the number formatting would put an infinity or NaN into the
// file as a word.
void check_finite(const double* v, size_t n, const char* what) {
  for (size_t k = 0; k < n; ++k)
    if (!std::isfinite(v[k])) throw std::invalid_argument(std::string(what) + " has an entry that is not finite");
}

void check_column_bounds(const MpsModel& m) {
  for (size_t j = 0; j < m.num_cols; ++j) {
    const double lo = m.col_lower[j], hi = m.col_upper[j];
    if (std::isnan(lo) || std::isnan(hi))
      throw std::invalid_argument("column " + std::to_string(j) + " has a NaN bound");
    if ((std::isinf(lo) && lo > 0) || (std::isinf(hi) && hi < 0))
      throw std::invalid_argument("column " + std::to_string(j) + " has bounds that leave it no value");
  }
}

// The matrix by columns, rows ascending within each column: for each entry
// its row and its place among the rows' entries (the value is read there),
// numbered in `I`.
template <class I>
struct ByColumns {
  // Column j owns places start[j] to start[j + 1] - 1 of `row` and `at`; `start` has one entry
  // more than there are columns.
  std::vector<I> start, row, at;
};

// Both arrays get their full size first because the places do not arrive in order. Row starts {0,
// 2, 3} with columns {0, 2, 0} over three columns give start {0, 2, 2, 3}, row {0, 1, 0} and at
// {0, 2, 1}. The caller picks an `I` wide enough for the row numbers and entry positions.
template <class I>
ByColumns<I> columns_of(const MpsModel& m, size_t n, size_t rows, int64_t nnz) {
  ByColumns<I> c;
  c.row.resize(static_cast<size_t>(nnz));
  c.at.resize(static_cast<size_t>(nnz));
  c.start = by_columns<I>(m.start, m.index, rows, nnz, n, [&](I p, size_t i, int64_t k) {
    c.row[p] = static_cast<I>(i);
    c.at[p] = static_cast<I>(k);
  });
  return c;
}

// The COLUMNS section: each column's cost and entries, integer columns
// between markers.
template <class I, class Step>
void write_columns(Out& out, const MpsModel& m, const ByColumns<I>& c, Step step) {
  out << "COLUMNS\n";
  bool in_integer = false;
  // Called only where the kind changes, so neighbouring integer columns share one pair of markers.
  // A run still open after the last column is closed below the loop.
  auto marker = [&](bool integer) {
    out << (integer ? "    MARKER    'MARKER'                 'INTORG'\n"
                    : "    MARKER    'MARKER'                 'INTEND'\n");
    in_integer = integer;
  };
  for (size_t j = 0; j < m.num_cols; ++j) {
    step();
    const bool integer = m.integrality && m.integrality[j] != 0;
    if (integer != in_integer) marker(integer);
    const std::string_view name = m.col_names[j];
    const double cost = m.cost[j];
    bool any = false;
    if (cost != 0.0) {
      out << "    ";
      out.field(name).field("OBJ").number(cost) << '\n';
      any = true;
    }
    for (I k = c.start[j]; k < c.start[j + 1]; ++k) {
      out << "    ";
      out.field(name).field(m.row_names[static_cast<size_t>(c.row[k])]);
      // `at` leads back to the entry's place in the row-wise values, which saves a second copy of
      // them in column order.
      out.number(m.value[c.at[k]]) << '\n';
      any = true;
    }
    // A column that appears nowhere else still has to be named here.
    if (!any) {
      out << "    ";
      out.field(name).field("OBJ") << "0\n";
    }
  }
  if (in_integer) marker(false);
}

}  // namespace

void write_free_mps(const MpsModel& m, const std::string& path) {
  const size_t n = m.num_cols, rows = m.num_rows;
  if (m.col_names.size() != n) throw std::invalid_argument("column names do not match the columns");
  if (m.row_names.size() != rows) throw std::invalid_argument("row names do not match the rows");
  // A line break would start a line without the leading "* ", which a reader would take for data.
  for (const std::string& line : m.comments)
    if (line.find_first_of("\r\n") != std::string::npos)
      throw std::invalid_argument("a comment line must not hold a line break");
  const int64_t nnz = rows ? m.start[rows] : 0;
  if (rows && m.start[0] != 0) throw std::invalid_argument("row starts must begin at 0");
  for (size_t i = 0; i < rows; ++i)
    if (m.start[i + 1] < m.start[i]) throw std::invalid_argument("row starts must not decrease");
  // The regrouping uses these indices as array positions without testing them, so this has to come
  // before it.
  for (int64_t k = 0; k < nnz; ++k)
    if (m.index[k] < 0 || static_cast<size_t>(m.index[k]) >= n)
      throw std::invalid_argument("a matrix entry lies outside the columns");

  // (numbered in 32 bits where the entries and rows allow: half the memory)
  const bool narrow = static_cast<uint64_t>(nnz) <= std::numeric_limits<uint32_t>::max() &&
                      rows <= std::numeric_limits<uint32_t>::max();
  // Only one of the two is filled; the other stays empty.
  ByColumns<uint32_t> narrow_columns;
  ByColumns<uint64_t> wide_columns;
  if (narrow) narrow_columns = columns_of<uint32_t>(m, n, rows, nnz);
  else wide_columns = columns_of<uint64_t>(m, n, rows, nnz);

  std::vector<RowKind> kinds(rows);
  for (size_t i = 0; i < rows; ++i) kinds[i] = row_kind(m.row_lower[i], m.row_upper[i], i);
  check_finite(m.cost, n, "the cost vector");
  check_finite(m.value, static_cast<size_t>(nnz), "the matrix");
  check_column_bounds(m);
  // A range row [lo, hi] is written from whichever end gives the other one
  // back exactly: an L row reads as [rhs - R, rhs], a G row as [rhs, rhs + R].
  std::vector<char> ranged_from_lower(rows, 0);
  for (size_t i = 0; i < rows; ++i)
    if (kinds[i] == RowKind::Ranged) {
      // For [2, 5], r is 3 and 5 - 3 gives 2 back, so it is written from the upper end. For
      // [1e-20, 1], r rounds to 1: 1 - 1 loses the lower bound, but 1e-20 + 1 gives 1, so it is
      // written from the lower end. Where neither end is exact, the upper one is used.
      const double lo = m.row_lower[i], hi = m.row_upper[i], r = hi - lo;
      ranged_from_lower[i] = hi - r != lo && lo + r == hi;
    }

  Out out(path);
  out << "NAME        " << (m.name.empty() ? std::string_view("model") : std::string_view(m.name)) << '\n';
  for (const std::string& line : m.comments) out << "* " << line << '\n';
  out << "ROWS\n N  OBJ\n";
  auto step = [&m] {
    if (m.poll) m.poll();
  };
  for (size_t i = 0; i < rows; ++i) {
    step();
    // In the order of `RowKind`. A range row is an L row unless it is written from its lower end,
    // when it becomes a G row.
    static const char* const letters[] = {" E  ", " L  ", " G  ", " L  ", " N  "};
    out << (ranged_from_lower[i] ? " G  " : letters[static_cast<int>(kinds[i])]) << m.row_names[i] << '\n';
  }

  if (narrow) write_columns(out, m, narrow_columns, step);
  else write_columns(out, m, wide_columns, step);

  out << "RHS\n";
  for (size_t i = 0; i < rows; ++i) {
    step();
    // A right-hand side of 0 is the format's default and gets no line, so free rows, which keep
    // this 0, get none either.
    double rhs = 0.0;
    switch (kinds[i]) {
      case RowKind::E:
      case RowKind::G: rhs = m.row_lower[i]; break;
      case RowKind::L: rhs = m.row_upper[i]; break;
      case RowKind::Ranged: rhs = ranged_from_lower[i] ? m.row_lower[i] : m.row_upper[i]; break;
      case RowKind::Free: break;
    }
    if (rhs != 0.0) {
      out << "    ";
      out.field("RHS").field(m.row_names[i]).number(rhs) << '\n';
    }
  }
  // The heading appears only with the first range row. The width complements the end chosen for
  // RHS: [2, 5] has 5 there and 3 here.
  bool ranges = false;
  for (size_t i = 0; i < rows; ++i)
    if (kinds[i] == RowKind::Ranged) {
      if (!ranges) out << "RANGES\n";
      ranges = true;
      out << "    ";
      out.field("RNG").field(m.row_names[i]).number(m.row_upper[i] - m.row_lower[i]) << '\n';
    }

  out << "BOUNDS\n";
  for (size_t j = 0; j < n; ++j) {
    step();
    const double lo = m.col_lower[j], hi = m.col_upper[j];
    const bool integer = m.integrality && m.integrality[j] != 0;
    const std::string_view name = m.col_names[j];
    // Kinds that carry no number pass null, and the line then ends with the column's name.
    auto line = [&](const char* kind, const double* v) {
      out << ' ' << kind << ' ';
      out.field("BND");
      if (v) out.field(name).number(*v);
      else out << name;
      out << '\n';
    };
    const bool lo_inf = std::isinf(lo) && lo < 0, hi_inf = std::isinf(hi) && hi > 0;
    if (!lo_inf && !hi_inf && lo == hi) {
      line("FX", &lo);
    } else if (lo_inf && hi_inf) {
      line("FR", nullptr);
    } else if (lo_inf) {
      // The lower bound is freed before the upper one is given, so a reader never holds a negative
      // upper bound against the default lower bound of 0.
      line("MI", nullptr);
      line("UP", &hi);
    } else if (hi_inf) {
      // A continuous column on [0, inf] has the default bounds and needs no line. An integer one
      // gets both, since some readers give integer columns between markers an upper bound of 1
      // when none is stated.
      if (lo != 0.0 || integer) line("LO", &lo);
      if (integer) line("PL", nullptr);
    } else {
      // Upper first: a reader that takes a negative upper bound over a
      // default lower bound of 0 as a free lower bound is then corrected.
      line("UP", &hi);
      // A continuous [0, 5] needs only its UP line; an integer [0, 5] gets LO 0 as well.
      if (lo != 0.0 || integer || hi < 0.0) line("LO", &lo);
    }
  }
  out << "ENDATA\n";
  // Writes out what is still buffered and reports a failure; the destructor alone would do
  // neither.
  out.close();
}

}  // namespace tarvo
