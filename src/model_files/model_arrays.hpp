// A model held as arrays, as the LP/MPS exporter prepares it for the file
// writers: costs, column bounds and kinds, a row-wise sparse matrix and row
// bounds.
#pragma once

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
