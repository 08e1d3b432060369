// Sparse row store, triplet assembly and the two row appenders.
#include "backends/scipy/build_state.hpp"
#include "backends/scipy/sparse_rows.hpp"
#include "common/short_sort.hpp"

#include <algorithm>
#include <cmath>
#include <new>
#include <stdexcept>

#if defined(__unix__) || defined(__APPLE__)
#include <sys/mman.h>
#endif

#include "common/interrupts.hpp"
#include "backends/scipy/state/column_lookup.hpp"
#include "backends/scipy/size_limits.hpp"

namespace tarvo::scipy {

namespace {
// Collects constraint rows and turns them into compressed sparse rows. The appenders reduce dense
// rows, coefficient maps and link rows to column-value pairs, and push_sparse_row files these in
// the equality or the less-or-equal blocks. From there entries go either into triplet vectors
// through gather_entries or straight into a SparseRows through take_rows. Triplets become rows by
// sorting, or by handing over their storage when already in order. In a SparseRows, indptr[r] to
// indptr[r + 1] bounds row r in both indices and data, so each edit must keep the three in step.
constexpr double kDropBelow = 1e-12;
}

// Entries are stored in the order given, without sorting or merging. Columns must come in
// ascending order if set is to be used on the row later, as it searches by halving.
void SparseRows::append_row(const std::vector<std::pair<int64_t, double>>& entries) {
  ++version;
  for (const auto& [col, v] : entries) {
    indices.push_back(col);
    data.push_back(v);
  }
  indptr.push_back(static_cast<int64_t>(data.size()));
}

std::vector<double> SparseRows::dense_row(size_t r) const {
  std::vector<double> row(static_cast<size_t>(ncols), 0.0);
  // Columns outside 0..ncols-1 are left out, and of two entries for one column the later one
  // stays.
  for (int64_t k = indptr[r]; k < indptr[r + 1]; ++k)
    if (indices[k] >= 0 && indices[k] < ncols) row[indices[k]] = data[k];
  return row;
}

// A plain scan, so it needs no column order; an absent entry reads as 0.0.
double SparseRows::at(size_t r, int64_t col) const {
  for (int64_t k = indptr[r]; k < indptr[r + 1]; ++k)
    if (indices[k] == col) return data[k];
  return 0.0;
}

void SparseRows::set(size_t r, int64_t col, double v) {
  // The version rises even when the call turns out to change nothing.
  ++version;
  auto first = indices.begin() + indptr[r], last = indices.begin() + indptr[r + 1];
  // The position found serves twice: as the entry's place when the column is present, and as the
  // insertion point that keeps the row ascending when it is not.
  auto it = std::lower_bound(first, last, col);
  const size_t k = static_cast<size_t>(it - indices.begin());
  const bool present = it != last && *it == col;
  // Only a nonzero over an existing entry leaves the structure alone. Writing 0.0 to an existing
  // entry falls through and removes it, so set stores no explicit zeros.
  if (present && v != 0.0) {
    data[k] = v;
    return;
  }
  if (!present && v == 0.0) return;
  // An entry comes or goes: the rows after r shift by one.
  if (present) {
    indices.erase(indices.begin() + k);
    data.erase(data.begin() + k);
  } else {
    indices.insert(indices.begin() + k, col);
    data.insert(data.begin() + k, v);
  }
  const int64_t shift = present ? -1 : 1;
  // The boundaries after row r move with the entries: with indptr {0, 2, 5}, an insertion into row
  // 0 gives {0, 3, 6}.
  for (size_t i = r + 1; i < indptr.size(); ++i) indptr[i] += shift;
}

void SparseRows::replace_row(size_t r, const std::vector<std::pair<int64_t, double>>& entries) {
  ++version;
  const int64_t begin = indptr[r], end = indptr[r + 1];
  // The change in the row's length, negative when it gets shorter: three entries replaced by one
  // give -2, which every later boundary then takes on.
  const int64_t shift = static_cast<int64_t>(entries.size()) - (end - begin);
  indices.erase(indices.begin() + begin, indices.begin() + end);
  data.erase(data.begin() + begin, data.begin() + end);
  // The pairs are split first so that each array takes its new part in a single insertion.
  std::vector<int64_t> cols;
  std::vector<double> values;
  for (const auto& [col, v] : entries) {
    cols.push_back(col);
    values.push_back(v);
  }
  indices.insert(indices.begin() + begin, cols.begin(), cols.end());
  data.insert(data.begin() + begin, values.begin(), values.end());
  for (size_t i = r + 1; i < indptr.size(); ++i) indptr[i] += shift;
}

SparseRows rows_from_triplets(size_t nrows, int64_t ncols, const std::vector<int64_t>& rows,
                              const std::vector<int64_t>& cols, const std::vector<double>& data) {
  SparseRows out;
  out.ncols = ncols;
  out.indptr.assign(nrows + 1, 0);
  // Vectors of unequal length are read only as far as the shortest one goes.
  size_t n = std::min({rows.size(), cols.size(), data.size()});
  // Counts go one place past their row, so that the running sum turns them into row starts: rows
  // {0, 2, 2} of three give {0, 1, 0, 2}, then {0, 1, 1, 3}.
  for (size_t k = 0; k < n; ++k)
    if (rows[k] >= 0 && static_cast<size_t>(rows[k]) < nrows && cols[k] >= 0 && cols[k] < ncols)
      ++out.indptr[rows[k] + 1];
  for (size_t r = 0; r < nrows; ++r) out.indptr[r + 1] += out.indptr[r];
  // One write cursor per row, starting at the row's first slot. The filling loop must skip exactly
  // the triplets the counting loop skipped, or a cursor would run into the next row.
  std::vector<int64_t> next(out.indptr.begin(), out.indptr.end() - 1);
  std::vector<std::pair<int64_t, double>> slots(static_cast<size_t>(out.indptr[nrows]));
  for (size_t k = 0; k < n; ++k)
    if (rows[k] >= 0 && static_cast<size_t>(rows[k]) < nrows && cols[k] >= 0 && cols[k] < ncols)
      slots[next[rows[k]]++] = {cols[k], data[k]};
  // Sort each row by column; a later triplet at the same place overwrites an earlier one.
  std::vector<int64_t> new_ptr(nrows + 1, 0);
  for (size_t r = 0; r < nrows; ++r) {
    auto first = slots.begin() + out.indptr[r], last = slots.begin() + out.indptr[r + 1];
    // The sort must be stable: equal columns keep their input order, and the last of them is the
    // one kept below.
    stable_sort_short(first, last, [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto it = first; it != last; ++it) {
      // Values at the same place are not added up: (3, 1.0) followed by (3, 4.0) leaves 4.0.
      if (it + 1 != last && (it + 1)->first == it->first) continue;
      out.indices.push_back(it->first);
      out.data.push_back(it->second);
    }
    // Dropped duplicates shorten rows, so the boundaries are taken anew from what was really
    // written.
    new_ptr[r + 1] = static_cast<int64_t>(out.data.size());
  }
  out.indptr = std::move(new_ptr);
  return out;
}

// Tells whether rows_taking_triplets may be used: equal lengths, indices in range, rows never
// falling and columns strictly rising within a row. A duplicate place fails; empty vectors pass.
bool triplets_in_row_order(size_t nrows, int64_t ncols, const std::vector<int64_t>& rows,
                           const std::vector<int64_t>& cols, const std::vector<double>& data) {
  const size_t n = rows.size();
  if (cols.size() != n || data.size() != n) return false;
  for (size_t k = 0; k < n; ++k) {
    if (rows[k] < 0 || static_cast<size_t>(rows[k]) >= nrows || cols[k] < 0 || cols[k] >= ncols) return false;
    if (k > 0 && (rows[k] < rows[k - 1] || (rows[k] == rows[k - 1] && cols[k] <= cols[k - 1]))) return false;
  }
  return true;
}

// Checks nothing itself: the triplets must satisfy triplets_in_row_order, since row numbers index
// indptr directly and the columns and values are taken over in their present order. All three
// input vectors end up empty.
SparseRows rows_taking_triplets(size_t nrows, int64_t ncols, std::vector<int64_t>& rows, std::vector<int64_t>& cols,
                                std::vector<double>& data) {
  SparseRows out;
  out.ncols = ncols;
  out.indptr.assign(nrows + 1, 0);
  for (int64_t r : rows) ++out.indptr[static_cast<size_t>(r) + 1];
  for (size_t r = 0; r < nrows; ++r) out.indptr[r + 1] += out.indptr[r];
  // The row numbers live on in indptr. Swapping with an empty vector gives the storage back, which
  // clear() alone would not do.
  std::vector<int64_t>().swap(rows);
  // No room beyond the entries: each vector is moved to one of its size
  // while the other two are already given back or taken over.
  cols.shrink_to_fit();
  out.indices = std::move(cols);
  data.shrink_to_fit();
  out.data = std::move(data);
  // A moved-from vector is valid but its contents are unspecified; clearing makes it surely empty
  // for the caller.
  cols.clear();
  data.clear();
  return out;
}

namespace {

constexpr size_t kFirstBlock = size_t{1} << 11, kLargestBlock = size_t{1} << 17;

// Pages straight from the system: unmapped, they leave the process at once,
// where a freed heap block may stay counted in it.
void* map_pages(size_t bytes) {
#if defined(__unix__) || defined(__APPLE__)
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // mmap reports failure with MAP_FAILED, not null; it is turned into the exception operator new
  // would throw.
  if (p == MAP_FAILED) throw std::bad_alloc();
  return p;
#else
  return ::operator new(bytes);
#endif
}

// The size must be the one given to map_pages, as the system unmaps by length.
void unmap_pages(void* p, size_t bytes) {
#if defined(__unix__) || defined(__APPLE__)
  munmap(p, bytes);
#else
  (void)bytes;
  ::operator delete(p);
#endif
}

}  // namespace

constexpr size_t kEntryBytes = sizeof(double) + sizeof(uint32_t);

void EntryBlocks::add_block() {
  // Capacities double from 2048 entries up to 131072, so small models stay small and large ones
  // need few mappings.
  const size_t capacity = blocks_.empty() ? kFirstBlock : std::min(blocks_.back().capacity * 2, kLargestBlock);
  // Room in the list is made before the pages are mapped: the push_back below then cannot throw
  // and leave a mapping without an owner.
  blocks_.reserve(blocks_.size() + 1);
  auto* values = static_cast<double*>(map_pages(capacity * kEntryBytes));
  // Both arrays share one mapping, the values first and the column numbers right after them. The
  // wider type at the front keeps both aligned.
  blocks_.push_back(Block{values, reinterpret_cast<uint32_t*>(values + capacity), 0, capacity});
}

void EntryBlocks::too_many_columns() {
  throw std::overflow_error("the model has more columns than a row's entries can number (4294967295)");
}

// The null pointer marks a block already given back, so clear() may pass over blocks that move_to
// or take_rows released.
void EntryBlocks::free_block(Block& b) {
  if (b.values) unmap_pages(b.values, b.capacity * kEntryBytes);
  b.values = nullptr;
  b.cols = nullptr;
}

size_t EntryBlocks::bytes_held() const {
  // Capacities are counted rather than sizes, since unfilled room is held as well.
  size_t bytes = ends_.capacity() * sizeof(size_t) + stretches_.capacity() * sizeof(Stretch);
  for (const Block& b : blocks_) bytes += b.capacity * kEntryBytes;
  return bytes;
}

bool EntryBlocks::in_row_order(size_t nrows, int64_t ncols) const {
  // The walk keeps k as the position over all entries, and block with at as the same position
  // inside the blocks; they must advance together.
  size_t k = 0, block = 0, at = 0;
  int64_t last_row = -1;
  return each_run([&](int64_t row, size_t end) {
    // Row numbers must strictly rise but may leave gaps: 0, 2, 5 passes for nrows 6.
    if (row <= last_row || static_cast<size_t>(row) >= nrows) return false;
    last_row = row;
    for (int64_t last_col = -1; k < end; ++k, ++at) {
      // Moving on just before a read, not after one, keeps the index from stepping past the last
      // block at the end.
      if (at == blocks_[block].size) ++block, at = 0;
      const int64_t col = blocks_[block].cols[at];
      if (col <= last_col || col >= ncols) return false;
      last_col = col;
    }
    return true;
  });
}

// Appends every entry as a triplet behind what the vectors already hold, then leaves the blocks
// empty.
void EntryBlocks::move_to(std::vector<int64_t>& rows, std::vector<int64_t>& cols, std::vector<double>& data) {
  // Room reserved but not yet written costs no memory: the vectors grow in
  // the process as the blocks leave it (by half again where entries are
  // already there, as a vector grows).
  auto make_room = [n = size_](auto& v) {
    // An empty vector gets exactly what it needs, a filled one at least half again its capacity:
    // 100 full places and 10 new entries give 150. Repeated calls then do not reallocate each
    // time.
    if (v.capacity() < v.size() + n) v.reserve(v.empty() ? n : std::max(v.size() + n, v.capacity() + v.capacity() / 2));
  };
  make_room(rows);
  make_room(cols);
  make_room(data);
  size_t block = 0, at = 0, k = 0;
  each_run([&](int64_t row, size_t end) {
    for (; k < end; ++k, ++at) {
      // A block is released once the next entry is wanted from the one after it; the last one is
      // left to clear().
      if (at == blocks_[block].size) free_block(blocks_[block++]), at = 0;
      rows.push_back(row);
      cols.push_back(blocks_[block].cols[at]);
      data.push_back(blocks_[block].values[at]);
    }
    return true;
  });
  clear();
}

// Needs the order that in_row_order checks: entries are copied just as they lie in the blocks,
// while the boundaries come from the row numbers.
SparseRows EntryBlocks::take_rows(size_t nrows, int64_t ncols) {
  SparseRows out;
  out.ncols = ncols;
  out.indptr.assign(nrows + 1, 0);
  size_t begin = 0;
  each_run([&](int64_t row, size_t end) {
    // Each run's length is assigned, not added, so a row may have only one run. Run ends 2 and 5
    // for rows 0 and 2 of three give {0, 2, 0, 3}, summed to {0, 2, 2, 5}.
    out.indptr[static_cast<size_t>(row) + 1] = static_cast<int64_t>(end - begin);
    begin = end;
    return true;
  });
  for (size_t r = 0; r < nrows; ++r) out.indptr[r + 1] += out.indptr[r];
  // (the runs are read: they go before the entries are copied)
  forget_runs();
  out.indices.reserve(size_);
  out.data.reserve(size_);
  for (Block& b : blocks_) {
    for (size_t i = 0; i < b.size; ++i) {
      out.indices.push_back(b.cols[i]);
      out.data.push_back(b.values[i]);
    }
    // Releasing each block right after its copy keeps the entries from being held twice in full.
    free_block(b);
  }
  clear();
  return out;
}

void EntryBlocks::clear() {
  for (Block& b : blocks_) free_block(b);
  blocks_.clear();
  forget_runs();
  size_ = 0;
}

// Afterwards the triplet vectors hold all entries and both pending stores are empty. Right-hand
// sides are not touched, as push_sparse_row has already put them in b_eq and b_ub.
void gather_entries(BuildState& state) {
  state.pending_eq.move_to(state.A_eq_rows, state.A_eq_cols, state.A_eq_data);
  state.pending_ub.move_to(state.A_ub_rows, state.A_ub_cols, state.A_ub_data);
}

size_t entry_count(const BuildState& state) {
  // Gathered and pending entries are both counted, so gather_entries does not change the total.
  return state.A_eq_data.size() + state.A_ub_data.size() + state.pending_eq.size() + state.pending_ub.size();
}

namespace {

bool sense_is_eq(const std::string& sense) {
  if (sense == "eq") return true;
  if (sense == "ub") return false;
  throw ValueError("Unsupported sparse row sense: " + sense);
}

}  // namespace

void reserve_rows(BuildState& state, size_t rows) {
  // Which kind the coming rows will be is not known here, so both kinds get room for all of them.
  for (std::vector<Value>* b : {&state.b_eq, &state.b_ub})
    if (b->capacity() < b->size() + rows) b->reserve(b->size() + rows);
  state.pending_eq.reserve_runs(rows);
  state.pending_ub.reserve_runs(rows);
}

// The other appenders end here. Equality and less-or-equal rows are numbered separately, each by
// its own counter, and the row number matches the right-hand side's position only while both
// advance together.
void push_sparse_row(BuildState& state, const std::vector<std::pair<int64_t, double>>& entries, Value rhs, bool eq) {
  poll_signals();
  int64_t& counter = eq ? state.eq_row_idx : state.ub_row_idx;
  int64_t r = counter;
  EntryBlocks& pending = eq ? state.pending_eq : state.pending_ub;
  for (const auto& [col, v] : entries)
    if (std::fabs(v) > kDropBelow) pending.push(col, v);
  // The row is ended even when all its entries were too small to keep: an empty row still has its
  // number and right-hand side.
  pending.end_row(r);
  (eq ? state.b_eq : state.b_ub).push_back(std::move(rhs));
  ++counter;
  // Rows made by loops inside loops are only known as they come: now and
  // then the memory left is compared with what the rows hold, before their
  // storage grows past it.
  const size_t nnz = entry_count(state);
  const size_t nrows = state.b_eq.size() + state.b_ub.size();
  // Summing the capacities is put off until about a million (2^20) further entries and rows have
  // come.
  if (nnz + nrows >= state.next_room_check) {
    state.next_room_check = nnz + nrows + (size_t{1} << 20);
    const size_t held = (state.A_eq_rows.capacity() + state.A_eq_cols.capacity() + state.A_ub_rows.capacity() +
                         state.A_ub_cols.capacity()) *
                            sizeof(int64_t) +
                        (state.A_eq_data.capacity() + state.A_ub_data.capacity()) * sizeof(double) +
                        state.pending_eq.bytes_held() + state.pending_ub.bytes_held() +
                        (state.b_eq.capacity() + state.b_ub.capacity()) * sizeof(Value);
    check_room_for_rows(nrows, nnz, held);
  }
}

// Writes link rows in less-or-equal form only: Le gives one row, Ge one negated row, and any other
// sense both. Each link must carry a coefficient for every operand, matched by position.
void push_link_rows(BuildState& state, const std::vector<LinkRow>& links, int64_t result,
                    const std::vector<int64_t>& operands) {
  // One less-or-equal row, `sign` times the link row; a column named twice adds up.
  auto push = [&](const LinkRow& link, double sign, bool forward) {
    std::vector<std::pair<int64_t, double>> entries{{result, sign * link.result}};
    for (size_t i = 0; i < operands.size(); ++i)
      if (link.operands[i] != 0.0) entries.emplace_back(operands[i], sign * link.operands[i]);
    // Sorting brings equal columns together, so that comparing with the last merged entry is
    // enough to add them up.
    stable_sort_short(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::pair<int64_t, double>> merged;
    for (const auto& [col, v] : entries) {
      if (!merged.empty() && merged.back().first == col) merged.back().second += v;
      else merged.emplace_back(col, v);
    }
    // 0.0 - rhs: a zero right-hand side stays +0.0.
    push_sparse_row(state, merged, Value::real(sign > 0 ? link.rhs : 0.0 - link.rhs), false);
    // push_sparse_row has already stepped the counter, so the row just written is one below it.
    state.defining.push_back(DefiningRow{state.ub_row_idx - 1, result, forward});
  };
  // With the result's coefficient 1, the less-or-equal half bounds it from
  // above (what it being 1 makes hold), the other half from below.
  for (const LinkRow& link : links) {
    if (link.sense != LinkSense::Ge) push(link, 1.0, true);
    // Negation turns a greater-or-equal row round: r - x >= 0 is stored as -r + x <= 0.
    if (link.sense != LinkSense::Le) push(link, -1.0, false);
  }
}

void append_sparse_row(BuildState& state, const std::vector<double>& row, double rhs, const std::string& sense) {
  // An unsupported sense throws here, before the state is changed.
  bool eq = sense_is_eq(sense);
  std::vector<std::pair<int64_t, double>> entries;
  // The position in the vector is the column, so the entries come out ascending and distinct and
  // need no sorting or merging.
  for (size_t i = 0; i < row.size(); ++i)
    if (row[i] != 0.0) entries.emplace_back(static_cast<int64_t>(i), row[i]);
  push_sparse_row(state, entries, Value::real(rhs), eq);
}

// Same result as summing the coefficients into a dense row of the current
// width and appending that, at the cost of the row's own entries only.
void append_sparse_coef_row(const ColumnModel& columns, BuildState& state, const Value& coef_by_var, double rhs,
                            const std::string& sense) {
  int64_t width = static_cast<int64_t>(column_count(columns));
  std::vector<std::pair<int64_t, double>> entries;
  coef_by_var.map().for_each([&](const Value& key, const Value& coef) {
    int64_t col;
    // Integral keys count from the end when negative, as Python indices do: with 5 columns, -1
    // means column 4.
    if (key.is_integral()) {
      col = key.as_int();
      if (col < 0) col += width;
    } else {
      // Names without a column, and keys that are neither integral nor text, are passed over
      // without an error.
      const int64_t* p = key.is_str() ? find_column(columns, key.as_str()) : nullptr;
      if (!p) return;
      col = *p;
    }
    // Tested after the wrap: with 5 columns, -6 becomes -1 and is refused, as is 5.
    if (col < 0 || col >= width) throw IndexError("list index out of range");
    entries.emplace_back(col, coef.to_double());
  });
  stable_sort_short(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::pair<int64_t, double>> merged;
  for (const auto& [col, v] : entries) {
    // Different keys can mean the same column, such as 4 and -1 with 5 columns, or a name and its
    // index; their coefficients add up. Starting from 0.0 turns a lone -0.0 into +0.0, as a dense
    // sum would.
    if (!merged.empty() && merged.back().first == col) merged.back().second += v;
    else merged.emplace_back(col, 0.0 + v);
  }
  bool eq = sense_is_eq(sense);
  push_sparse_row(state, merged, Value::real(rhs), eq);
}

}  // namespace tarvo::scipy
