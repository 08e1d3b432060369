// A matrix given by rows, taken by columns: a counting sort, linear in the
// entries, rows ascending within each column.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarvo {

// For the `nnz` entries of `rows` rows (`start`, `index`; every column in
// [0, n)), calls place(p, i, k) for entry k of row i at its place p in column
// order, and returns where each column's entries start (n + 1 of them, the
// last `nnz`), numbered in `I`. Each column's start is its fill point while
// the entries go in and ends as the next column's start, so the starts shift
// back by one after (no second array of the columns' size).
template <class I, class Place>
std::vector<I> by_columns(const int64_t* start, const int64_t* index, size_t rows, int64_t nnz, size_t n,
                          Place&& place) {
  std::vector<I> starts(n + 1, 0);
  for (int64_t k = 0; k < nnz; ++k) ++starts[static_cast<size_t>(index[k]) + 1];
  for (size_t j = 0; j < n; ++j) starts[j + 1] += starts[j];
  for (size_t i = 0; i < rows; ++i)
    for (int64_t k = start[i]; k < start[i + 1]; ++k) place(starts[static_cast<size_t>(index[k])]++, i, k);
  for (size_t j = n; j > 0; --j) starts[j] = starts[j - 1];
  starts[0] = 0;
  return starts;
}

}  // namespace tarvo
