// A model held as arrays, as the LP/MPS exporter prepares it for the file
// writers: costs, column bounds and kinds, a row-wise sparse matrix and row
// bounds.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace tarvo {

// Names held in one text, each ending where the next begins: a model of
// millions of columns does not hold a string for each. The text and ends
// may be another's (`view`), which then outlive the table; names pushed
// after a view follow its names.
class NameTable {
 public:
  void push_back(std::string_view name) {
    if (viewed_ != nullptr) {
      tail_.emplace_back(name);
      return;
    }
    text_.append(name);
    ends_.push_back(static_cast<int64_t>(text_.size()));
  }
  void reserve(size_t names, size_t chars) {
    ends_.reserve(names);
    text_.reserve(chars);
  }
  // The `count` names of `text` ending at ends[0], ends[1], ... (uint32_t or
  // int64_t): ascending, none past the text (the caller checks).
  template <class End>
  void view(std::string_view text, const End* ends, size_t count) {
    static_assert(std::is_same_v<End, uint32_t> || std::is_same_v<End, int64_t>);
    text_.clear();
    ends_.clear();
    tail_.clear();
    viewed_text_ = text;
    viewed_ = ends;
    narrow_ = std::is_same_v<End, uint32_t>;
    viewed_count_ = count;
  }
  size_t size() const { return (viewed_ != nullptr ? viewed_count_ : ends_.size()) + tail_.size(); }
  std::string_view operator[](size_t i) const {
    if (viewed_ == nullptr) return at(text_, ends_.data(), i);
    if (i >= viewed_count_) return tail_[i - viewed_count_];
    return narrow_ ? at(viewed_text_, static_cast<const uint32_t*>(viewed_), i)
                   : at(viewed_text_, static_cast<const int64_t*>(viewed_), i);
  }

 private:
  template <class End>
  static std::string_view at(std::string_view text, const End* ends, size_t i) {
    const auto begin = static_cast<size_t>(i ? ends[i - 1] : 0);
    return text.substr(begin, static_cast<size_t>(ends[i]) - begin);
  }

  std::string text_;
  std::vector<int64_t> ends_;
  std::string_view viewed_text_;
  const void* viewed_ = nullptr;
  bool narrow_ = false;
  size_t viewed_count_ = 0;
  std::vector<std::string> tail_;
};

// The rows' names as runs: a name of its own, or a prefix numbered from 0
// for `count` rows (r_ub_0, r_ub_1, ...), spelt out as each is written: a
// model of millions of rows holds no string for each.
class RowNames {
 public:
  void push_back(std::string name) {
    runs_.push_back(Run{std::move(name), -1, size_});
    ++size_;
  }
  void push_run(std::string prefix, int64_t count) {
    if (count <= 0) return;
    runs_.push_back(Run{std::move(prefix), count, size_});
    size_ += static_cast<size_t>(count);
  }
  size_t size() const { return size_; }
  // The name of row i (< size()).
  std::string operator[](size_t i) const {
    const Run& run =
        *(std::upper_bound(runs_.begin(), runs_.end(), i, [](size_t row, const Run& r) { return row < r.first; }) - 1);
    if (run.count < 0) return run.name;
    return run.name + std::to_string(i - run.first);
  }

 private:
  struct Run {
    std::string name;
    int64_t count;  // -1 for a name of its own
    size_t first;   // its first row
  };
  std::vector<Run> runs_;
  size_t size_ = 0;
};

struct ModelArrays {
  NameTable col_names;
  RowNames row_names;
  const double* cost = nullptr;
  const double* col_lower = nullptr;
  const double* col_upper = nullptr;
  const int32_t* integrality = nullptr;  // 1 for an integer column; may be null
  const int64_t* start = nullptr;        // rows + 1 entries
  const int64_t* index = nullptr;
  const double* value = nullptr;
  const double* row_lower = nullptr;
  const double* row_upper = nullptr;
  size_t num_cols = 0, num_rows = 0;
  // Called at every row and column written (may throw to stop the writing).
  void (*poll)() = nullptr;
};

}  // namespace tarvo
