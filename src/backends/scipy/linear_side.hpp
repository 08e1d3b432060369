// One side of a linear constraint as coefficients by column name or number,
// and the linear forms' coefficients read one by one.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/value.hpp"
#include "backends/scipy/linear_form.hpp"
#include "model/node_kinds.hpp"

namespace tarvo::scipy {

// Coefficients of one side of a linear constraint. A key is a column name,
// or a column number for the operand beside a sum; entries keep the order
// in which they arrived and an absent key reads as 0.0.
class SideCoefs {
 public:
  struct Entry {
    bool by_column = false;
    int64_t column = 0;
    std::string name;
    double coef = 0.0;
    // Where the name stands in the column index, when known (-1 if not):
    // its column is read there without looking the name up.
    int64_t position = -1;
  };
  void add_name(const std::string& name, double coef, int64_t position = -1);
  void add_column(int64_t column, double coef);
  void add_entry(const Entry& e, double factor);
  const std::vector<Entry>& entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }

 private:
  std::vector<Entry> entries_;
  void index_entries();
  bool indexed_ = false;
  std::unordered_map<std::string, size_t> by_name_;
  std::unordered_map<int64_t, size_t> by_column_;
};
struct LinearSide {
  SideCoefs coefs;
  double constant = 0.0;
};
enum class VectorOp { Add, Subtract, Overwrite };

// Each (column name, coefficient) of a linear form. An aux_var node in place
// of the coefficients stands for its column with coefficient 1.
template <class F>
void for_each_coef(const LinearForm& f, F&& fn) {
  if (f.coef_node.is_none()) {
    for (const auto& [name, coef] : f.coefs.items()) fn(name, coef);
    return;
  }
  const Value* kind = f.coef_node.get("type");
  const Value* name = f.coef_node.get("name");
  if (!kind || !kind->is_str() || kind->as_str() != node_kind::kAuxVar || !name || !name->is_str())
    throw SemanticError("Semantic Error: Unsupported coefficient part of a linear form type: " +
                        f.coef_node.type_name());
  fn(name->as_str(), 1.0);
}

}  // namespace tarvo::scipy
