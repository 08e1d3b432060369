// Constraints written out one by one (`c7: 3 * x[17] + 5 * x[4] >= 9;`, as
// programs write models), read straight from the text into flat arrays
// rather than a tree of nodes each: a model of a million such rows is mostly
// these. The compiler reads them (src/opl/row_scan.cpp), the SciPy back end
// builds its rows from them, and every other reader of a model gets the
// nodes they stand for (src/model/written_rows.hpp).
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tarvo {

// A number literal of a row: an integer or a float, as the parser reads it.
struct RowNumber {
  bool is_float = false;
  union {
    int64_t i = 0;
    double f;
  };
};

struct RowBlock {
  enum class TermKind : uint8_t { Number, Product, Cell };  // 5, 5 * x[1], x[1]
  struct Term {
    TermKind kind = TermKind::Number;
    char op = 0;  // the operator before it on its side: '+', '-', or 0 for the first
    RowNumber number;  // Number, Product: the coefficient
    uint32_t name = 0;  // Product, Cell: the variable, an entry of `names`
    uint32_t first_index = 0, arity = 0;  // Product, Cell: its indices in `indices`
  };
  struct Row {
    uint32_t first_term = 0, left_terms = 0, right_terms = 0;
    char op = 0;  // '<' for <=, '>' for >=, '=' for ==
    int line = 0;  // of the statement's first token
    uint32_t begin = 0, end = 0;  // the statement's bytes in the model text
    uint32_t label_at = 0, label_size = 0;  // in `labels`; none when empty
  };

  RowBlock() = default;
  RowBlock(const RowBlock&) = delete;  // `ids_` views its own names
  RowBlock& operator=(const RowBlock&) = delete;

  std::vector<Row> rows;
  std::vector<Term> terms;
  std::vector<int64_t> indices;
  std::deque<std::string> names;  // of variables, each once (a deque: the table views them)
  std::string labels;  // the rows' labels one after the other (nearly every row has its own)

  std::string_view label(const Row& row) const { return std::string_view(labels).substr(row.label_at, row.label_size); }

  // The entry of `names` for `s`.
  uint32_t name_id(std::string_view s) {
    // (rows mostly name the variable the term before named)
    if (last_ < names.size() && names[last_] == s) return last_;
    auto it = ids_.find(s);
    if (it != ids_.end()) return last_ = it->second;
    names.emplace_back(s);
    last_ = static_cast<uint32_t>(names.size() - 1);
    ids_.emplace(names.back(), last_);
    return last_;
  }

 private:
  std::unordered_map<std::string_view, uint32_t> ids_;
  uint32_t last_ = 0;
};

}  // namespace tarvo
