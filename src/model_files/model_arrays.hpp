// A model held as arrays, as the LP/MPS exporter prepares it for the file
// writers: costs, column bounds and kinds, a row-wise sparse matrix and row
// bounds.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo {

// Names held in one text, each ending where the next begins: a model of
// millions of columns does not hold a string for each.
class NameTable {
 public:
  void push_back(std::string_view name) {
    text_.append(name);
    ends_.push_back(text_.size());
  }
  void reserve(size_t names, size_t chars) {
    ends_.reserve(names);
    text_.reserve(chars);
  }
  size_t size() const { return ends_.size(); }
  std::string_view operator[](size_t i) const {
    const size_t begin = i ? ends_[i - 1] : 0;
    return std::string_view(text_).substr(begin, ends_[i] - begin);
  }

 private:
  std::string text_;
  std::vector<size_t> ends_;
};

struct ModelArrays {
  NameTable col_names;
  std::vector<std::string> row_names;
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
