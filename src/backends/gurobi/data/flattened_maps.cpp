// Flattened maps: a parameter of two or more dimensions given as nested lists
// becomes a map from label tuples (range values, set elements) to values.
// Data that does not fit is left for the later forms without a word. Large
// data is printed straight into the line when the labels are distinct, so
// the keys are too.
#include <optional>

#include "backends/gurobi/name_set.hpp"
#include "backends/gurobi/data/section_run.hpp"
#include "common/builtins.hpp"
#include "common/interrupts.hpp"
#include "common/pyrepr.hpp"
#include "model/node_kinds.hpp"

namespace tarvo::gurobi::data {

Value to_key(const Value& x) {
  if (!x.is_sequence()) return x;
  NestingGuard guard("while reading a set element");
  std::vector<Value> items;
  items.reserve(x.items().size());
  for (const Value& item : x.items()) items.push_back(to_key(item));
  return Value::tuple(std::move(items));
}

Value normalize_set_elems(const Value& obj) {
  if (obj.is_none()) return Value::list();
  const Value* elems = &obj;
  if (obj.is_map()) {
    // An element record, or a record holding its elements under "value"
    // as the set reader reads it.
    if (const Value* e = obj.get("elements")) elems = e;
    else if (const Value* v = obj.get("value")) elems = v;
  }
  if (elems->is_none()) return Value::list();
  std::vector<Value> out;
  for (const Value& e : iterate_items(*elems)) out.push_back(to_key(e));
  return Value::list(std::move(out));
}

namespace {

// The labels of one dimension, or nothing when it has none.
std::optional<std::vector<Value>> labels_of(Run& run, const Value& dim) {
  std::string_view t = type_of(dim);
  if (t == node_kind::kNamedRangeDimension || t == node_kind::kRangeIndex) {
    std::pair<int64_t, int64_t> b;
    if (t == node_kind::kNamedRangeDimension && !dim.get("start") && !dim.get("end")) {
      // A range declared elsewhere (in the data, say): its declared bounds.
      b = get_range_bounds(run, dim);
    } else {
      b = {eval_bound(dim.at("start"), run.working, false), eval_bound(dim.at("end"), run.working, false)};
    }
    std::vector<Value> labels;
    for (int64_t v = b.first; v <= b.second; ++v) {
      labels.push_back(Value::integer(v));
      if (v == b.second) break;
    }
    return labels;
  }
  if (t == node_kind::kNamedSetDimension) {
    const Value* entry = run.working.map().find(dim.at("name"));
    return normalize_set_elems(entry ? *entry : Value()).items();
  }
  return std::nullopt;
}

// Builds the flattened map of `val`, or gives up (false) on data that does
// not fit its labels.
class Flattener {
 public:
  Flattener(const std::vector<std::vector<Value>>& labels, bool distinct)
      : labels_(labels), distinct_(distinct), pos_(labels.size()) {
    if (distinct_) {
      texts_.resize(labels.size());
      for (size_t i = 0; i < labels.size(); ++i)
        for (const Value& l : labels[i]) texts_[i].push_back(repr(l));
    } else {
      map_ = Value::new_map();
    }
  }

  bool run(const Value& val) { return walk(val, 0); }
  size_t count() const { return distinct_ ? count_ : map_.map().size(); }
  void append_literal(std::string& out) const {
    if (distinct_) {
      out += '{';
      out += body_;
      out += '}';
    } else {
      append_repr(out, map_);
    }
  }

 private:
  bool walk(const Value& arr, size_t depth) {
    for (size_t i = 0; i < arr.items().size(); ++i) {
      const Value& item = arr.items()[i];
      if (depth >= pos_.size()) return false;  // a leaf deeper than the dimensions
      pos_[depth] = i;
      if (item.is_sequence()) {
        if (!walk(item, depth + 1)) return false;
      } else if (!leaf(item, depth + 1)) {
        return false;
      }
    }
    return true;
  }

  bool leaf(const Value& value, size_t depth) {
    if (depth != labels_.size()) return false;
    for (size_t d = 0; d < depth; ++d)
      if (pos_[d] >= labels_[d].size()) return false;
    poll_signals();
    if (distinct_) {
      if (count_) body_ += ", ";
      body_ += '(';
      for (size_t d = 0; d < depth; ++d) {
        if (d) body_ += ", ";
        body_ += texts_[d][pos_[d]];
      }
      body_ += "): ";
      append_repr(body_, value);
      ++count_;
    } else {
      std::vector<Value> key;
      for (size_t d = 0; d < depth; ++d) key.push_back(labels_[d][pos_[d]]);
      map_.map().set(Value::tuple(std::move(key)), value);
    }
    return true;
  }

  const std::vector<std::vector<Value>>& labels_;
  bool distinct_;
  std::vector<size_t> pos_;
  std::vector<std::vector<std::string>> texts_;
  std::string body_;
  size_t count_ = 0;
  Value map_;
};

// Every label list hashable and free of repeats: then every position has a
// key of its own.
bool distinct_labels(const std::vector<std::vector<Value>>& labels) {
  bool distinct = true;
  protected_call([&] {
    for (const auto& list : labels) {
      Value seen = Value::new_map();
      for (const Value& l : list) seen.map().set(l, Value());
      if (seen.map().size() != list.size()) distinct = false;
    }
  }) ||
      (distinct = false);
  return distinct;
}

}  // namespace

void flattened_maps(Run& run) {
  run.pref.map().for_each([&](const Value& name, const Value& val) {
    const Value* pdecl = run.param_decls.map().find(name);
    if (!pdecl || !val.is_sequence()) return;
    const std::vector<Value>& dims = dims_of(*pdecl);
    if (dims.size() < 2) return;
    std::vector<std::vector<Value>> labels;
    bool fits = protected_call([&] {
      for (const Value& d : dims) {
        auto l = labels_of(run, d);
        if (!l) throw PlainError("no labels");
        labels.push_back(std::move(*l));
      }
    });
    if (!fits) return;
    Flattener flat(labels, distinct_labels(labels));
    if (!flat.run(val)) return;
    std::string line = written_name(name) + " = ";
    flat.append_literal(line);
    run.line(std::move(line));
    run.info("Emitting flattened dict for '%s' with %d entries", name, flat.count());
    run.s.dict_params->add(name_text(name));
    run.already.insert(name_text(name));
  });
}

}  // namespace tarvo::gurobi::data
