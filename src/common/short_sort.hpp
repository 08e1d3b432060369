// Sorting the few terms of one row. std::stable_sort asks the allocator for
// a buffer at every call; a build sorts each of millions of rows of two or
// three terms, so short ranges are sorted in place instead.
#pragma once

#include <algorithm>
#include <iterator>
#include <utility>

namespace tarvo {

// Sorts [first, last) as std::stable_sort does (equal elements keep their
// order), without a buffer where the range is short.
template <class It, class Less>
void stable_sort_short(It first, It last, Less less) {
  constexpr std::ptrdiff_t kShort = 32;
  if (last - first > kShort) return std::stable_sort(first, last, less);
  if (last - first < 2) return;
  // (insertion: an element moves only past those strictly greater)
  for (It i = std::next(first); i != last; ++i) {
    if (!less(*i, *std::prev(i))) continue;
    auto held = std::move(*i);
    It j = i;
    do {
      *j = std::move(*std::prev(j));
      --j;
    } while (j != first && less(held, *std::prev(j)));
    *j = std::move(held);
  }
}

}  // namespace tarvo
