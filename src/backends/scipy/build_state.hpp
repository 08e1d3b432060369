// The triplet build state of the constraint pass: rows and right-hand sides
// as one pass collects them (sparse_rows.cpp), and the switched and defining
// rows it settles when it ends.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/value.hpp"
#include "backends/scipy/sparse_rows.hpp"
#include "model/build_place.hpp"
#include "model/logic_links.hpp"

namespace tarvo::scipy {

// A less-or-equal row `s <= r` (or `s < r`) switched on by 0/1 columns: it
// must hold while every literal holds and is relaxed by big-M otherwise. Its
// M needs the bounds the whole model implies, so the row is only reserved
// while the pass runs and written when it ends (Generator::settle_switched_rows).
struct SwitchedRow {
  std::vector<std::pair<int64_t, double>> s;  // ascending columns
  double r = 0.0;
  bool strict = false;
  double step = 0.0;  // grid step of s (Affine::step), 0 off any grid
  std::vector<std::pair<int64_t, bool>> literals;  // (column, holds when the column is 1)
  int64_t row = 0;                                 // the less-or-equal row reserved for it
  // The truth column whose value it ties to the comparison (-1 for none):
  // `forward` rows hold while the column is 1, the others while it is 0.
  int64_t defines = -1;
  bool forward = true;
  Value comparison;  // the comparison, for messages (None when unknown)
  std::shared_ptr<const BuildPlace> place;
};

// A less-or-equal row of the pass that ties a truth column to its parts in
// one direction (see SwitchedRow::defines).
struct DefiningRow {
  int64_t row = 0;
  int64_t column = 0;
  bool forward = true;
};

// Entries appended row by row, held in blocks of pages of their own until
// the triplet vectors (gather_entries) or the rows themselves take them:
// growing never copies nor holds twice what is already there, and each
// block goes back to the system as soon as it is copied, so a large model's
// entries are held about once.
class EntryBlocks {
 public:
  EntryBlocks() = default;
  EntryBlocks(EntryBlocks&& other) noexcept { swap(other); }
  EntryBlocks& operator=(EntryBlocks&& other) noexcept {
    if (this != &other) {
      clear();
      swap(other);
    }
    return *this;
  }
  ~EntryBlocks() { clear(); }

  void push(int64_t col, double value) {
    if (col < 0 || col > kMostColumn) too_many_columns();
    if (blocks_.empty() || blocks_.back().size == blocks_.back().capacity) add_block();
    Block& b = blocks_.back();
    b.values[b.size] = value;
    b.cols[b.size++] = static_cast<uint32_t>(col);
    ++size_;
  }
  // Ends row `row`: the entries pushed since the last row ended are its own.
  void end_row(int64_t row) {
    if (size_ <= (ends_.empty() ? 0 : ends_.back())) return;
    if (stretches_.empty() ||
        row != stretches_.back().row + static_cast<int64_t>(ends_.size() - stretches_.back().first))
      stretches_.push_back(Stretch{ends_.size(), row});
    ends_.push_back(size_);
  }
  size_t size() const { return size_; }
  // Room for `rows` more rows' runs (see reserve_rows).
  void reserve_runs(size_t rows) {
    if (ends_.capacity() < ends_.size() + rows) ends_.reserve(ends_.size() + rows);
  }
  size_t bytes_held() const;
  // Whether every value passes `fits`.
  template <class Fits>
  bool all_values(Fits fits) const {
    for (const Block& b : blocks_)
      for (size_t k = 0; k < b.size; ++k)
        if (!fits(b.values[k])) return false;
    return true;
  }
  // Whether the entries are rows of [0, nrows) over [0, ncols) in compressed
  // order: rows ascending, columns strictly ascending within a row.
  bool in_row_order(size_t nrows, int64_t ncols) const;
  // Appends the entries, in order, to the three vectors and frees the blocks.
  void move_to(std::vector<int64_t>& rows, std::vector<int64_t>& cols, std::vector<double>& data);
  // The rows of entries in_row_order, freeing the blocks as they are copied.
  SparseRows take_rows(size_t nrows, int64_t ncols);
  void clear();

 private:
  // A block's values and then its columns, in one mapping of its own: 12
  // bytes an entry (columns are numbered in 32 bits, as the solvers do).
  struct Block {
    double* values;
    uint32_t* cols;
    size_t size, capacity;
  };
  static constexpr int64_t kMostColumn = 0xFFFFFFFFLL;
  [[noreturn]] static void too_many_columns();
  static void free_block(Block& b);
  // The rows' runs of entries: the end of each (entries up to the row's
  // last), and where rows stop following one another. A loop's rows mostly
  // do, so a run costs the 8 bytes of its end.
  struct Stretch {
    size_t first;  // runs from this one on are rows `row`, `row` + 1, ...
    int64_t row;
  };
  // Calls f(row, end) for every run in order; false where f stops it.
  template <class F>
  bool each_run(F&& f) const {
    for (size_t s = 0; s < stretches_.size(); ++s) {
      const size_t last = s + 1 < stretches_.size() ? stretches_[s + 1].first : ends_.size();
      int64_t row = stretches_[s].row;
      for (size_t i = stretches_[s].first; i < last; ++i, ++row)
        if (!f(row, ends_[i])) return false;
    }
    return true;
  }
  void forget_runs() {
    std::vector<size_t>().swap(ends_);
    std::vector<Stretch>().swap(stretches_);
  }
  void add_block();
  void swap(EntryBlocks& other) noexcept {
    blocks_.swap(other.blocks_);
    ends_.swap(other.ends_);
    stretches_.swap(other.stretches_);
    std::swap(size_, other.size_);
  }
  std::vector<Block> blocks_;
  std::vector<size_t> ends_;
  std::vector<Stretch> stretches_;
  size_t size_ = 0;
};

// Triplets and right-hand sides collected by one constraint pass. The
// entries of push_sparse_row wait in `pending_*` until gather_entries
// appends them to the triplet vectors, which every reader of those does first.
struct BuildState {
  std::vector<SwitchedRow> switched;
  std::vector<DefiningRow> defining;
  std::vector<int64_t> A_eq_rows, A_eq_cols;
  std::vector<double> A_eq_data;
  std::vector<Value> b_eq;
  std::vector<int64_t> A_ub_rows, A_ub_cols;
  std::vector<double> A_ub_data;
  std::vector<Value> b_ub;
  EntryBlocks pending_eq, pending_ub;
  int64_t eq_row_idx = 0;
  int64_t ub_row_idx = 0;
  // Rows and entries after which the memory left is looked at again.
  size_t next_room_check = size_t{1} << 20;
};

// Moves the pending entries to the triplet vectors.
void gather_entries(BuildState& state);
// Entries of both blocks, pending ones included.
size_t entry_count(const BuildState& state);

// Room for `rows` more rows of either sense, as a loop knows it will write
// them: the right-hand sides and the rows' runs then do not move as they
// grow (a move holds the old and the new copy at once). Room not written
// costs no memory.
void reserve_rows(BuildState& state, size_t rows);

// Appends one row (entries in ascending column order) with its right-hand side.
void push_sparse_row(BuildState& state, const std::vector<std::pair<int64_t, double>>& entries, Value rhs, bool eq);

// The link rows of a logical operator tying the truth column `result` to the
// columns of its operands, in less-or-equal form (an equality as its two
// halves), each recorded as the direction of the result it defines.
void push_link_rows(BuildState& state, const std::vector<LinkRow>& links, int64_t result,
                    const std::vector<int64_t>& operands);

struct ColumnModel;

// Appends a dense row (zero entries left out) under `sense` ("eq" or "ub").
void append_sparse_row(BuildState& state, const std::vector<double>& row, double rhs, const std::string& sense);
// Appends a row given as coefficients by column name or number (a negative
// number counts from the end) over the columns of `columns`: the same result
// as summing them into a dense row of the current width and appending that.
void append_sparse_coef_row(const ColumnModel& columns, BuildState& state, const Value& coef_by_var, double rhs,
                            const std::string& sense);

}  // namespace tarvo::scipy
