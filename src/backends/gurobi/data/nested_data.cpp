// Nested parameter data: a parameter of two or more dimensions given as maps
// and lists, one level per dimension, walked depth first into one map keyed
// by index tuples. A list entry takes the label of its position (the set's
// element when the level has as many entries as the set, else the range
// value or the position from 1); a map level keeps its keys.
#include <optional>
#include <stdexcept>

#include "backends/gurobi/name_set.hpp"
#include "backends/gurobi/data/section_run.hpp"
#include "common/builtins.hpp"
#include "common/interrupts.hpp"
#include "common/pyrepr.hpp"
#include "model/node_kinds.hpp"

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
    const Value* decl =
        run.find_decl(set_name, {node_kind::kTypedSet, node_kind::kTypedSetExternal, node_kind::kSetDeclaration,
                                 node_kind::kSetOfTuples, node_kind::kSetOfTuplesExternal});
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
  if (type_of(dim) == node_kind::kNamedRangeDimension && !dim.get("start") && !dim.get("end")) {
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
  if (t == node_kind::kNamedSetDimension) {
    level.labels = resolve_set_elems(run, dim.at("name"));
  } else if (t == node_kind::kNamedRangeDimension || t == node_kind::kRangeIndex) {
    // The label of a range's n-th entry is its n-th value whatever the
    // count: the values are not listed (a range may be as wide as 64 bits).
    if (auto b = range_of(run, dim)) level.start = b->first;
  }
  return level;
}

// Walks the data into one map. With distinct labels at every level every
// key is new, so the entries are printed straight into the line; otherwise
// they go through a map, where a repeated key keeps its place and takes the
// later value.
class Walk {
 public:
  // `leaf` rewrites each entry as it is stored (none: kept as given).
  Walk(const std::vector<Level>& levels, bool distinct, Value (*leaf)(const Value&) = nullptr)
      : levels_(levels), distinct_(distinct), leaf_(leaf) {
    if (distinct_) {
      label_texts_.resize(levels.size());
      for (size_t d = 0; d < levels.size(); ++d)
        if (levels[d].labels)
          for (const Value& l : *levels[d].labels) label_texts_[d].push_back(repr(l));
    } else {
      out_ = Value::new_map();
    }
  }

  void flatten(const Value& node, size_t dim) {
    // One level per dimension: a parameter of very many dimensions ends in
    // a RecursionError while the thread's stack still has room.
    NestingGuard guard(" while reading the data of a parameter");
    poll_signals();
    if (node.is_map()) {
      node.map().for_each([&](const Value& k, const Value& v) { step(v, dim, to_key(k), nullptr); });
    } else if (node.is_sequence()) {
      size_t n = node.items().size();
      for (size_t j = 0; j < n; ++j) label_step(node.items()[j], dim, j, n);
    } else {
      label_step(node, dim, 0, 1);
    }
  }
  size_t count() const { return distinct_ ? count_ : out_.map().size(); }
  void append_literal(std::string& out) const {
    if (!distinct_) return append_repr(out, out_);
    out += '{';
    out += body_;
    out += '}';
  }

 private:
  void label_step(const Value& entry, size_t dim, size_t j, size_t provided) {
    const Level& l = levels_[dim];
    if (l.labels && l.labels->size() == provided)
      return step(entry, dim, (*l.labels)[j], distinct_ ? &label_texts_[dim][j] : nullptr);
    int64_t label = static_cast<int64_t>(j) + 1;
    if (l.start && __builtin_add_overflow(*l.start, static_cast<int64_t>(j), &label))
      throw std::overflow_error("a data list runs past the end of its range");
    step(entry, dim, Value::integer(label), nullptr);
  }

  void step(const Value& entry, size_t dim, Value component, const std::string* text) {
    if (distinct_) prefix_text_.push_back(text ? *text : repr(component));
    else prefix_.push_back(std::move(component));
    if (dim + 1 == levels_.size()) store(entry);
    else flatten(entry, dim + 1);
    if (distinct_) prefix_text_.pop_back();
    else prefix_.pop_back();
  }

  void store(const Value& given) {
    const Value entry = leaf_ ? leaf_(given) : given;
    if (!distinct_) {
      out_.map().set(Value::tuple(prefix_), entry);
      return;
    }
    if (count_++) body_ += ", ";
    body_ += '(';
    for (size_t i = 0; i < prefix_text_.size(); ++i) {
      if (i) body_ += ", ";
      body_ += prefix_text_[i];
    }
    body_ += "): ";
    append_repr(body_, entry);
  }

  const std::vector<Level>& levels_;
  bool distinct_;
  Value (*leaf_)(const Value&);
  std::vector<Value> prefix_;
  Value out_;
  std::vector<std::vector<std::string>> label_texts_;
  std::vector<std::string> prefix_text_;
  std::string body_;
  size_t count_ = 0;
};

// Every label list hashable and free of repeats.
bool distinct_levels(const std::vector<Level>& levels) {
  bool distinct = true;
  bool hashable = protected_call([&] {
    for (const Level& l : levels) {
      if (!l.labels) continue;
      Value seen = Value::new_map();
      for (const Value& x : *l.labels) seen.map().set(x, Value());
      if (seen.map().size() != l.labels->size()) distinct = false;
    }
  });
  return hashable && distinct;
}

}  // namespace

namespace {

// Walks the data of a declaration of two or more dimensions into one map
// line; false (and nothing written) when the data does not fit.
bool keyed_by_labels(Run& run, const Value& name, const Value& val, const Value& decl,
                     Value (*leaf)(const Value&) = nullptr) {
  const Value* dv = decl.get("dimensions");
  if (dv && dv->is_none()) throw TypeError("object of type 'NoneType' has no len()");
  const std::vector<Value>& dims = dims_of(decl);
  if (dims.size() < 2) return false;
  std::vector<Level> levels;
  for (const Value& d : dims) levels.push_back(level_of(run, d));
  size_t entries = 0;
  bool walked = protected_call([&] {
    Walk walk(levels, distinct_levels(levels), leaf);
    walk.flatten(val, 0);
    entries = walk.count();
    if (!entries) return;
    std::string line = written_name(name) + " = ";
    walk.append_literal(line);
    run.line(std::move(line));
  });
  if (!walked || !entries) return false;
  run.s.dict_params->add(name_text(name));
  return true;
}

// A set held as the list of its elements; no set is an empty one.
Value set_as_list(const Value& set) {
  return set.is_none() || !set.truthy() ? Value::list() : Value::list(iterate_items(set));
}

}  // namespace

bool nested_form(Run& run, const Value& name, const Value& val, const Value& pdecl) {
  if (!keyed_by_labels(run, name, val, pdecl)) return false;
  run.already.insert(name_text(name));
  return true;
}

bool nested_set_array_form(Run& run, const Value& name, const Value& val, const Value& decl) {
  // Sets are written before the working copy exists: the index sets and
  // ranges are then read from the data as given.
  if (run.working.is_map()) return keyed_by_labels(run, name, val, decl, set_as_list);
  struct Given {
    Value& working;
    ~Given() { working = Value(); }
  } given{run.working};
  run.working = run.s.data_dict.is_map() ? run.s.data_dict : Value::new_map();
  return keyed_by_labels(run, name, val, decl, set_as_list);
}

}  // namespace tarvo::gurobi::data
