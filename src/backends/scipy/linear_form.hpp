// Linear forms: coefficients by column name plus a constant, the result of
// every expression evaluation.
#pragma once

#include <functional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <pybind11/pybind11.h>

#include "common/value.hpp"

namespace tarvo::scipy {

// Insertion-ordered map from column name to coefficient.
class CoefMap {
 public:
  bool empty() const { return items_.empty(); }
  size_t size() const { return items_.size(); }
  const std::vector<std::pair<std::string, double>>& items() const { return items_; }
  const double* find(const std::string& name) const;
  void set(const std::string& name, double coef);
  void add(const std::string& name, double coef);

 private:
  void index_all();
  std::vector<std::pair<std::string, double>> items_;
  std::unordered_map<std::string, size_t> index_;  // kept once the map grows past a few entries
};

struct LinearForm {
  CoefMap coefs;
  Value constant = Value::real(0.0);
  // Set instead of `coefs` when the coefficient part is a node (an aux_var).
  Value coef_node;

  bool ground() const { return coefs.empty() && coef_node.is_none(); }
};

// A form with no columns: the constant alone.
inline LinearForm constant_form(Value v) {
  LinearForm f;
  f.constant = std::move(v);
  return f;
}

// (coefficients, constant) as a native pair, for messages.
Value linear_form_value(const LinearForm& f);
// (coefficients, constant) as the Python pair callers see.
pybind11::object linear_form_to_python(const LinearForm& f);

}  // namespace tarvo::scipy
