// Linear forms: coefficient maps and their Python view.
#include "backends/scipy/linear_form.hpp"

#include "common/pyconvert.hpp"

namespace py = pybind11;

namespace tarvo::scipy {

namespace {
constexpr size_t kIndexFrom = 8;
}

void CoefMap::index_all() {
  index_.clear();
  for (size_t i = 0; i < items_.size(); ++i) index_.emplace(items_[i].first, i);
}

const double* CoefMap::find(const std::string& name) const {
  if (items_.size() <= kIndexFrom) {
    for (const auto& [k, v] : items_)
      if (k == name) return &v;
    return nullptr;
  }
  auto it = index_.find(name);
  return it == index_.end() ? nullptr : &items_[it->second].second;
}

void CoefMap::set(const std::string& name, double coef) {
  if (const double* p = find(name)) {
    *const_cast<double*>(p) = coef;
    return;
  }
  items_.emplace_back(name, coef);
  if (items_.size() == kIndexFrom + 1) index_all();
  else if (items_.size() > kIndexFrom + 1) index_.emplace(name, items_.size() - 1);
}

void CoefMap::add(const std::string& name, double coef) {
  if (const double* p = find(name)) {
    *const_cast<double*>(p) += coef;
    return;
  }
  items_.emplace_back(name, coef);
  if (items_.size() == kIndexFrom + 1) index_all();
  else if (items_.size() > kIndexFrom + 1) index_.emplace(name, items_.size() - 1);
}

Value linear_form_value(const LinearForm& f) {
  Value first = f.coef_node;
  if (first.is_none()) {
    first = Value::new_map();
    for (const auto& [k, v] : f.coefs.items()) first.map().set(Value::str(k), Value::real(v));
  }
  return Value::tuple({first, f.constant});
}

py::object linear_form_to_python(const LinearForm& f) {
  py::object first;
  if (!f.coef_node.is_none()) {
    first = to_python(f.coef_node);
  } else {
    py::dict d;
    for (const auto& [k, v] : f.coefs.items()) d[py::str(k)] = py::float_(v);
    first = std::move(d);
  }
  return py::make_tuple(first, to_python(f.constant));
}

}  // namespace tarvo::scipy
