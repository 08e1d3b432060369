// The script as one growing text: each added line is indented by the level
// in force and remembered by where it starts, so the lines can be listed
// and the whole script read without joining anything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::gurobi {

class ScriptBuffer {
 public:
  int64_t indent_level = 0;  // four spaces each

  // Appends `line` behind four spaces per level (only the first line of a
  // text holding line breaks gets them).
  void add(std::string_view line) {
    if (!starts_.empty()) text_ += '\n';
    starts_.push_back(text_.size());
    if (indent_level > 0) text_.append(static_cast<size_t>(indent_level) * 4, ' ');
    text_ += line;
  }
  size_t size() const { return starts_.size(); }
  std::string_view line(size_t i) const {
    size_t end = i + 1 < starts_.size() ? starts_[i + 1] - 1 : text_.size();
    return std::string_view(text_).substr(starts_[i], end - starts_[i]);
  }
  // Every line so far, joined by line breaks.
  const std::string& text() const { return text_; }
  // Puts the unindented `line` before line `at` (after the last line when
  // there is none), moving the later lines down.
  void insert(size_t at, std::string_view line) {
    if (at >= starts_.size()) {
      const int64_t level = indent_level;
      indent_level = 0;
      add(line);
      indent_level = level;
      return;
    }
    std::string piece(line);
    piece += '\n';
    text_.insert(starts_[at], piece);
    starts_.insert(starts_.begin() + static_cast<std::ptrdiff_t>(at), starts_[at]);
    for (size_t i = at + 1; i < starts_.size(); ++i) starts_[i] += piece.size();
  }
  // Drops every line from line `n` on (a statement given up part way).
  void truncate(size_t n) {
    if (n >= starts_.size()) return;
    text_.resize(n ? starts_[n] - 1 : 0);
    starts_.resize(n);
  }
  // Replaces the lines (a caller assigned the list).
  void assign(const std::vector<std::string>& lines) {
    text_.clear();
    starts_.clear();
    int64_t level = indent_level;
    indent_level = 0;
    for (const std::string& l : lines) add(l);
    indent_level = level;
  }

 private:
  std::string text_;
  std::vector<size_t> starts_;
};

}  // namespace tarvo::gurobi
