// Linear forms: coefficient maps and the native pair for messages.
#include "backends/scipy/linear_form.hpp"

namespace tarvo::scipy {

namespace {
// Up to 8 entries a name is found by scanning; the ninth entry brings in the hash index.
constexpr size_t kIndexFrom = 8;
}

void CoefMap::index_all() {
  index_.clear();
  for (size_t i = 0; i < items_.size(); ++i) index_.emplace(items_[i].first, i);
}

// The pointer leads into items_, so a later set or add that appends an entry may leave it
// dangling.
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
  // At 9 entries the index is built over all of them, the new one included; later entries are
  // indexed one at a time.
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
  // A node in place of the coefficients goes out as it stands; otherwise a map is built.
  if (first.is_none()) {
    first = Value::new_map();
    for (const auto& [k, v] : f.coefs.items()) first.map().set(Value::str(k), Value::real(v));
  }
  return Value::tuple({first, f.constant});
}

}  // namespace tarvo::scipy
