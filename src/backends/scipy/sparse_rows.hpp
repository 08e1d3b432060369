// Sparse rows: the compressed row store behind A_eq/A_ub, which Python reads
// as dense rows. The triplets a constraint pass collects are in build_state.hpp.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "common/value.hpp"

namespace tarvo::scipy {

// Rows in compressed form; Python sees a sequence of dense rows over `ncols`.
struct SparseRows {
  int64_t ncols = 0;
  std::vector<int64_t> indptr{0};
  std::vector<int64_t> indices;
  std::vector<double> data;
  // Counts the changes made through the members below (what a Python view
  // of the rows makes), so that a reader that let the lock go sees them.
  uint64_t version = 0;

  size_t nrows() const { return indptr.size() - 1; }
  size_t nnz() const { return data.size(); }
  void clear(int64_t cols) {
    ++version;
    ncols = cols;
    indptr.assign(1, 0);
    indices.clear();
    data.clear();
  }
  // Entries must be in ascending column order.
  void append_row(const std::vector<std::pair<int64_t, double>>& entries);
  std::vector<double> dense_row(size_t r) const;
  double at(size_t r, int64_t col) const;
  // Writes one entry of row r (0 <= col < ncols); an entry set to zero is
  // dropped, so the rows stay as the appenders would have stored them.
  void set(size_t r, int64_t col, double v);
  // Replaces row r by the entries (ascending columns, zeros left out).
  void replace_row(size_t r, const std::vector<std::pair<int64_t, double>>& entries);
};

// Rows of a given number of rows and columns from unordered triplets
// (duplicates add up), built by counting then filling.
SparseRows rows_from_triplets(size_t nrows, int64_t ncols, const std::vector<int64_t>& rows,
                              const std::vector<int64_t>& cols, const std::vector<double>& data);

// Whether the triplets are the entries of rows [0, nrows) over [0, ncols)
// already in compressed order: rows ascending, columns strictly ascending
// within a row.
bool triplets_in_row_order(size_t nrows, int64_t ncols, const std::vector<int64_t>& rows,
                           const std::vector<int64_t>& cols, const std::vector<double>& data);
// The rows of triplets in that order, as rows_from_triplets would make them,
// taking over the columns and values instead of copying them (all three are
// left empty): a large problem holds its entries once.
SparseRows rows_taking_triplets(size_t nrows, int64_t ncols, std::vector<int64_t>& rows, std::vector<int64_t>& cols,
                                std::vector<double>& data);

}  // namespace tarvo::scipy
