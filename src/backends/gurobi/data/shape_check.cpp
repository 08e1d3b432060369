// The shape check of list data: each level of a parameter's nested lists
// against the length of its declared dimension, where the section can know
// it (an inline range, a set with data). A [key, row] pair list over a set
// and a range is checked row by row.
#include <optional>
#include <string>
#include <type_traits>

#include "backends/gurobi/host.hpp"
#include "backends/gurobi/data/section_run.hpp"
#include "common/builtins.hpp"
#include "common/pyrepr.hpp"
#include "model/range_bounds.hpp"
#include "model/node_kinds.hpp"

namespace tarvo::gurobi::data {

namespace {

class ShapeCheck {
 public:
  ShapeCheck(Run& run, const std::vector<Value>& dims, const Value& data, const Value& name)
      : run_(run), dims_(dims), data_(data), name_(name), expected_(dims.size()), debug_(run.s.log.debug_on()) {}

  void check(const Value& pd, size_t dim) {
    if (dim == dims_.size()) {
      if (debug_) debug("shape %s: reached scalar at dim %d", name_text(name_), dim);
      return;
    }
    const Value& d = dims_[dim];
    std::optional<int64_t> want = expected(dim);
    if (debug_) {
      const Value* t = d.get("type");
      const Value* n = d.get("name");
      std::string actual = pd.is_sequence() ? std::to_string(pd.items().size()) : std::string("scalar");
      debug("shape %s: dim %d expected_len=%s actual=%s dim_type=%s dim_name=%s", name_text(name_), dim + 1,
            want ? std::to_string(*want) : std::string("None"), actual, t ? str(*t) : "None", n ? str(*n) : "None");
    }
    if (!want) return;
    size_t remaining = dims_.size() - dim;
    if (!pd.is_sequence()) {
      if (debug_)
        debug("shape error %s: expected %dD array, got scalar at dim %d", name_text(name_), remaining, dim + 1);
      throw SemanticError("Parameter '" + name_text(name_) + "' expected a " + std::to_string(remaining) +
                          "D array, got scalar at dimension " + std::to_string(dim + 1) + ".");
    }
    const auto& items = pd.items();
    if (static_cast<int64_t>(items.size()) != *want) {
      std::string dname = d.get("name") ? str(*d.get("name")) : "None";
      if (debug_)
        debug("shape error %s: data length %d does not match declared dimension '%s' length %d at dim %d",
              name_text(name_), items.size(), dname, *want, dim + 1);
      throw SemanticError("Parameter '" + name_text(name_) + "' data length " + std::to_string(items.size()) +
                          " does not match declared dimension '" + dname + "' of length " + std::to_string(*want) +
                          " at dimension " + std::to_string(dim + 1) + ".");
    }
    if (remaining > 1)
      for (const Value& entry : items) check(entry, dim + 1);
  }

  // [key, row] pairs over a set and a range (the pair form the last pass
  // writes): each row is checked against the range.
  bool pair_rows(const Value& pd) {
    if (dims_.size() != 2 || type_of(dims_[0]) != node_kind::kNamedSetDimension ||
        type_of(dims_[1]) != node_kind::kNamedRangeDimension || !pd.is_list() || pd.items().empty())
      return false;
    for (const Value& item : pd.items())
      if (!item.is_sequence() || item.items().size() != 2 || !item.items()[1].is_sequence()) return false;
    for (const Value& item : pd.items()) check(item.items()[1], 1);
    return true;
  }

 private:
  // The length a level must have; computed once per level.
  std::optional<int64_t> expected(size_t dim) {
    if (expected_[dim]) return *expected_[dim];
    const Value& d = dims_[dim];
    std::optional<int64_t> len;
    std::string_view t = type_of(d);
    if (!d.is_map()) d.at("type");  // the lookup's own error
    if (t == node_kind::kNamedRangeDimension) {
      const Value* decl = run_.find_decl(d.at("name"), {node_kind::kRangeInline});
      if (decl) {
        int64_t s = eval_bound(decl->at("start"), data_, true);
        int64_t e = eval_bound(decl->at("end"), data_, true);
        len = range_size(s, e);
      }
    } else if (t == node_kind::kNamedSetDimension) {
      const Value* set_obj = data_.map().find(d.at("name"));
      if (set_obj && !set_obj->is_none()) {
        const Value* inner = nullptr;
        if (set_obj->is_map()) {
          inner = set_obj->get("elements");
          if (!inner) inner = set_obj->get("value");  // a record of the set's elements, as the set reader reads it
        }
        len = static_cast<int64_t>(py_len(inner ? *inner : *set_obj));
      }
    }
    expected_[dim] = len;
    return len;
  }

  static std::string text(const std::string& s) { return s; }
  template <class N>
    requires std::is_integral_v<N>
  static std::string text(N n) {
    return std::to_string(n);
  }
  template <class... A>
  void debug(const char* fmt, const A&... args) {
    run_.s.log.debug(log_text(fmt, {text(args)...}));
  }

  Run& run_;
  const std::vector<Value>& dims_;
  const Value& data_;
  const Value& name_;
  std::vector<std::optional<std::optional<int64_t>>> expected_;
  bool debug_;
};

}  // namespace

void check_shape(Run& run, const Value& param_data, const std::vector<Value>& dims, const Value& data,
                 const Value& param_name) {
  ShapeCheck check(run, dims, data, param_name);
  if (check.pair_rows(param_data)) return;
  check.check(param_data, 0);
}

}  // namespace tarvo::gurobi::data
