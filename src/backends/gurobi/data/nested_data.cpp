// Nested parameter data: a parameter of two or more dimensions given as maps
// and lists, one level per dimension, walked depth first into one map keyed
// by index tuples. A list entry takes the label of its position (the set's
// element when the level has as many entries as the set, else the range
// value or the position from 1); a map level keeps its keys.
#include <optional>

#include "backends/gurobi/data/section_run.hpp"
#include "common/builtins.hpp"
#include "common/interrupts.hpp"
#include "common/pyrepr.hpp"

namespace tarvo::gurobi::data {

namespace {

struct Level {
  std::optional<std::vector<Value>> labels;
  std::optional<int64_t> start;
};

std::optional<std::vector<Value>> resolve_set_elems(Run& run, const Value& set_name) {
  const Value* entry = run.working.map().find(set_name);
  Value elems = entry ? *entry : Value();
  if (elems.is_none()) {
    const Value* decl = run.find_decl(
        set_name, {"typed_set", "typed_set_external", "set_declaration", "set_of_tuples", "set_of_tuples_external"});
    if (decl) {
      const Value* v = decl->get("value");
      elems = v ? *v : Value();
    }
  }
  if (elems.is_none()) return std::nullopt;
  return normalize_set_elems(elems).items();
}

// The bounds of a range dimension: its own, or, for a range declared
// elsewhere, the declaration's or the range data's; none when nothing gives
// them.
std::optional<std::pair<int64_t, int64_t>> range_of(Run& run, const Value& dim) {
  if (type_of(dim) == "named_range_dimension" && !dim.get("start") && !dim.get("end")) {
    try {
      return get_range_bounds(run, dim);
    } catch (const SemanticError&) {
      return std::nullopt;
    }
  }
  const Value& s = dim.at("start");
  const Value& e = dim.at("end");
  return std::make_pair(eval_bound(s, run.working, false), eval_bound(e, run.working, false));
}

Level level_of(Run& run, const Value& dim) {
  Level level;
  std::string_view t = type_of(dim);
  if (t == "named_set_dimension") {
    level.labels = resolve_set_elems(run, dim.at("name"));
  } else if (t == "named_range_dimension" || t == "range_index") {
    if (auto b = range_of(run, dim)) {
      std::vector<Value> labels;
      for (int64_t v = b->first; v <= b->second; ++v) {
        labels.push_back(Value::integer(v));
        if (v == b->second) break;
      }
      level.labels = std::move(labels);
      level.start = b->first;
    }
  }
  return level;
}

class Walk {
 public:
  Walk(const std::vector<Level>& levels) : levels_(levels), out_(Value::new_map()) {}

  void flatten(const Value& node, size_t dim) {
    poll_signals();
    if (node.is_map()) {
      node.map().for_each([&](const Value& k, const Value& v) { step(v, dim, to_key(k)); });
    } else if (node.is_sequence()) {
      size_t n = node.items().size();
      for (size_t j = 0; j < n; ++j) step(node.items()[j], dim, label(dim, j, n));
    } else {
      step(node, dim, label(dim, 0, 1));
    }
  }
  const Value& result() const { return out_; }

 private:
  void step(const Value& entry, size_t dim, Value component) {
    prefix_.push_back(std::move(component));
    if (dim + 1 == levels_.size()) out_.map().set(Value::tuple(prefix_), entry);
    else flatten(entry, dim + 1);
    prefix_.pop_back();
  }

  Value label(size_t dim, size_t j, size_t provided) const {
    const Level& l = levels_[dim];
    if (l.labels && l.labels->size() == provided) return (*l.labels)[j];
    if (l.start) return Value::integer(*l.start + static_cast<int64_t>(j));
    return Value::integer(static_cast<int64_t>(j) + 1);
  }

  const std::vector<Level>& levels_;
  std::vector<Value> prefix_;
  Value out_;
};

}  // namespace

bool nested_form(Run& run, const Value& name, const Value& val, const Value& pdecl) {
  const Value* dv = pdecl.get("dimensions");
  if (dv && dv->is_none()) throw pybind11::type_error("object of type 'NoneType' has no len()");
  const std::vector<Value>& dims = dims_of(pdecl);
  if (dims.size() < 2) return false;
  std::vector<Level> levels;
  for (const Value& d : dims) levels.push_back(level_of(run, d));
  Value result;
  bool walked = protected_call([&] {
    Walk walk(levels);
    walk.flatten(val, 0);
    result = walk.result();
    if (result.map().empty()) return;
    std::string line = name_text(name) + " = ";
    append_repr(line, result);
    run.line(std::move(line));
  });
  if (!walked || result.is_none() || result.map().empty()) return false;
  run.s.dict_params->add(name_text(name));
  run.already.insert(name_text(name));
  return true;
}

}  // namespace tarvo::gurobi::data
