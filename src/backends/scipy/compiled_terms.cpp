// Linear terms compiled once per loop (see compiled_terms.hpp). Every step
// below repeats, in the same order and with the same floating-point
// operations, what the tree walk does for the same node: the side reader
// (accumulate_sum_to_dict) and the expression evaluator's arithmetic.
#include "backends/scipy/compiled_terms.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <string_view>
#include <unordered_set>

#include "backends/scipy/error_kinds.hpp"
#include "backends/scipy/filter_matches.hpp"
#include "backends/scipy/iterators.hpp"
#include "backends/scipy/linear_side.hpp"
#include "backends/scipy/constraints/linear_sums.hpp"
#include "common/value.hpp"
#include "backends/scipy/logging.hpp"
#include "common/solver_numbers.hpp"
#include "backends/scipy/state/columns.hpp"
#include "backends/scipy/column_index.hpp"
#include "backends/scipy/state/model_input.hpp"
#include "backends/scipy/state/domain_tables.hpp"
#include "backends/scipy/build_state.hpp"
#include "backends/scipy/operand_evaluation.hpp"
#include "backends/scipy/index_evaluation.hpp"
#include "backends/scipy/lookups.hpp"
#include "backends/scipy/constraints/constraint_pass.hpp"
#include "backends/scipy/constraints/dispatch_helpers.hpp"
#include "common/interrupts.hpp"
#include "common/builtins.hpp"
#include "common/pyrepr.hpp"
#include "model/build_place.hpp"
#include "model/nodes.hpp"
#include "model/range_bounds.hpp"
#include "model/node_kinds.hpp"

namespace tarvo::scipy {

using nodes::kind_of;

// Integers below this stay exact through the sums and differences of up to
// 64 of them, so an equality over them may be solved for one loop variable.
constexpr double kPickExact = 1099511627776.0;  // 2^40

// A sum over a set of tuples kept for the build, filtered by a field of the
// element equal to a number (`sum(a in T : a.f == e) v[a]`): the set's index
// under the field gives each combination's elements, and the body's terms
// are read once per element.
struct TupleSum {
  std::shared_ptr<const std::vector<Value>> domain;
  const FieldIndex* index = nullptr;
  std::shared_ptr<void> indexes;  // what holds `index`
  Value var;        // the iterator's name
  Value body;
  std::string body_name;  // the variable the body reads
  Value env;        // the loop's environment, the iterator bound in turn
  int other = -1;   // the compiled side of the equality free of the element
  // Per element: not read yet, read, or not readable here; shared by the
  // sums of one compile over the same set and variable.
  enum State : uint8_t { Unread, Read, Declined };
  struct Elements {
    std::vector<State> state;
    std::vector<std::vector<std::pair<int64_t, double>>> terms;  // by key
    std::vector<double> constants;
  };
  std::shared_ptr<Elements> read;
};

struct CompiledNode {
  enum Kind : uint8_t {
    Number,       // a number known when compiled
    Slot,         // a loop variable's value
    Column,       // a scalar variable
    BlockColumn,  // a variable of an integer-range block at loop values
    Param,        // an entry of an indexed parameter's data at loop values
    Add,
    Sub,
    Mul,
    Neg,
    Paren,
    Form,    // in a side: a part the evaluator reads (child a, compiled as a form)
    Sum,     // in a side: a sum over integer ranges of a form (child a)
    SumAdd,  // in a side: + or - with a sum on either side (children a, b)
    SumSub,
    Field,        // a field of a loop variable's tuple: its position in `fixed`
    TupleColumn,  // a variable over a set of tuples at a loop variable's tuple (named `name`)
    Cmp,  // a comparison of two forms (children a, b; `op`), as a filter reads it
    And,
    Or,
    Not,
  };
  // A loop variable of a sum: its slot and its range, each end fixed when
  // compiled or (slot >= 0) the value of an enclosing loop variable.
  struct SumIter {
    int slot = -1;
    int64_t lo = 0, hi = -1;
    int lo_slot = -1, hi_slot = -1;
  };
  Kind kind = Number;
  double value = 0.0;
  int slot = -1;
  int64_t column = -1;
  const ColumnIndex::Block* block = nullptr;
  // BlockColumn, Param: per dimension a loop variable (its slot) or, for -1,
  // the fixed index in `fixed`.
  std::vector<int> dim_slots;
  std::vector<int64_t> fixed;
  // Param: the data entry, the first index of each dimension a list holds,
  // whether the entry is keyed by whole index tuples, and its name.
  Value data;
  std::vector<int64_t> starts;
  bool tuple_keys = false;
  std::string name;
  std::vector<SumIter> iters;
  int a = -1, b = -1;
  char op = 0;  // Cmp: '=' ==, '!' !=, '<' <, 'l' <=, '>' >, 'g' >=
  // Sum with a filter: the filter's conjuncts, each with the sum level whose
  // value completes it (-1: none of the sum's). When `settled`, a conjunct
  // is tested as soon as its level has a value and an equality may pick the
  // level's one value; otherwise the whole filter is tested per combination.
  std::vector<int> conjuncts, conjunct_level;
  bool settled = false;
  std::vector<int> outer_slots;  // the enclosing loop's variables the filter reads
  struct Pick {
    int conjunct = -1;  // an equality solved for the level's value
    int64_t coef = 0;   // the level variable's coefficient in left - right
  };
  std::vector<Pick> picks;  // per level
  std::vector<std::vector<int>> pick_slots;  // per level: the loop variables its equality reads
  std::shared_ptr<TupleSum> tuples;          // Sum over a set of tuples
};

// ---- loop values and term lists -----------------------------------------------------------

void SlotValues::read(const std::vector<Value>& values) {
  const size_t n = values.size();
  make_room(n);
  for (size_t k = 0; k < n; ++k) {
    const Value& v = values[k];
    is_int[k] = v.is_int();
    is_number[k] = v.is_int() || v.is_float();
    integer[k] = v.is_int() ? v.as_int() : 0;
    number[k] = is_number[k] ? v.to_double() : 0.0;
    raw[k] = &v;
  }
}

void SlotValues::make_room(size_t n) {
  if (number.size() >= n) return;
  number.resize(n);
  integer.resize(n);
  is_int.resize(n);
  is_number.resize(n);
  raw.resize(n);
}

// Short lists are searched; longer ones get an index, as a side's map does.
constexpr size_t kScanEntries = 16;

void TermList::clear() {
  entries.clear();
  if (indexed_) {
    index_.clear();
    indexed_ = false;
  }
}

size_t TermList::find(int64_t column) {
  if (!indexed_) {
    for (size_t k = 0; k < entries.size(); ++k)
      if (entries[k].first == column) return k;
    return SIZE_MAX;
  }
  auto it = index_.find(column);
  return it == index_.end() ? SIZE_MAX : it->second;
}

void TermList::add(int64_t column, double coef, bool normalise) {
  size_t k = find(column);
  if (k != SIZE_MAX) {
    entries[k].second += coef;
    return;
  }
  entries.emplace_back(column, normalise ? 0.0 + coef : coef);
  if (indexed_) {
    index_.emplace(column, entries.size() - 1);
  } else if (entries.size() > kScanEntries) {
    for (size_t i = 0; i < entries.size(); ++i) index_.emplace(entries[i].first, i);
    indexed_ = true;
  }
}

// ---- compiling ------------------------------------------------------------------------------

bool may_compile_loops(const Generator& g) { return !module_log(g).debug_on() && !param_lookup_replaced(g); }

std::optional<std::vector<std::string>> plain_iterator_names(const Value& iterators) {
  if (!iterators.is_sequence()) return std::nullopt;
  std::vector<std::string> names;
  std::unordered_set<std::string_view> seen;
  for (const Value& it : iterators.items()) {
    const Value* v = it.is_map() ? it.get("iterator") : nullptr;
    if (!v || !v->is_str() || !seen.insert(v->as_str()).second) return std::nullopt;
    names.push_back(v->as_str());
  }
  return names;
}

struct CompiledTerms::Compiler {
  Generator& g;
  std::vector<std::string> iterators;  // the loop's, then those of the sums being compiled
  const Value& outer;
  std::vector<CompiledNode>& nodes;
  int depth = 0;
  size_t slots = 0;
  size_t loop_slots = 0;  // the loop's own variables: slots below this
  std::vector<std::shared_ptr<TupleSum>> tuple_sums{};
  size_t visits = 0;  // nodes looked at: a tree that contains itself ends the compile

  int add(CompiledNode n) {
    nodes.push_back(std::move(n));
    return static_cast<int>(nodes.size()) - 1;
  }
  static std::optional<double> plain_number(const Value& v) {
    if (v.is_int() || v.is_float()) return v.to_double();
    return std::nullopt;
  }
  // The innermost loop variable of that name.
  int slot_of(const std::string& name) const {
    for (size_t k = iterators.size(); k-- > 0;)
      if (iterators[k] == name) return static_cast<int>(k);
    return -1;
  }
  // Whether a node mentions one of the loop variables; a node too big (or
  // one that contains itself) counts as mentioning one.
  bool mentions_slot(const Value& node) const {
    size_t budget = 4096;
    return mentions_slot(node, budget);
  }
  bool mentions_slot(const Value& node, size_t& budget) const {
    if (budget == 0) return true;
    --budget;
    if (node.is_sequence()) {
      for (const Value& item : node.items())
        if (mentions_slot(item, budget)) return true;
      return false;
    }
    if (!node.is_map()) return false;
    bool found = false;
    node.map().for_each([&](const Value& key, const Value& v) {
      if (found) return;
      if (v.is_str() && key.is_str() && (key.as_str() == "value" || key.as_str() == "name"))
        found = slot_of(v.as_str()) >= 0;
      else if (v.is_map() || v.is_sequence())
        found = mentions_slot(v, budget);
    });
    return found;
  }
  // A variable declared once, of that kind. Integer and boolean columns are
  // read as any other in arithmetic; the comparisons the 0/1 encodings
  // claim are kept from compiled rows by CompiledRow::compile.
  bool declared_variable(const std::string& name, std::string_view kind) const {
    std::vector<Value> found = model_input(g).decls.find_all(Value::str(name), nullptr);
    if (found.size() != 1 || kind_of(found[0]) != kind) return false;
    const Value* t = found[0].get("var_type");
    return t && t->is_str();
  }

  // A name that is not a loop variable, as both readers resolve it.
  enum class NameAs { Fail, Number, Column };
  NameAs resolve_name(const std::string& name, double& number, int64_t& column, bool side_root) {
    if (const Value* bound = outer.is_map() ? outer.map().find(Value::str(name)) : nullptr) {
      std::optional<double> v = plain_number(*bound);
      if (!v) return NameAs::Fail;
      number = *v;
      return NameAs::Number;
    }
    if (const int64_t* col = column_model(g).var_indices->find(name)) {
      if (!declared_variable(name, node_kind::kDvar)) return NameAs::Fail;
      column = *col;
      return NameAs::Column;
    }
    // A side that is a parameter without data is refused by the dispatcher.
    if (side_root && is_unbound_param_node(g, nodes::new_node({{"type", Value::str(std::string(node_kind::kName))}, {"value", Value::str(name)}})))
      return NameAs::Fail;
    try {
      LookupResult r = lookup_var_or_param(g, Value::str(name), nullptr, outer, false);
      if (r.is_variable || r.is_symbolic) return NameAs::Fail;
      std::optional<double> v = plain_number(r.value);
      if (!v) return NameAs::Fail;
      number = *v;
      return NameAs::Number;
    } catch (const std::exception&) {
      return NameAs::Fail;
    }
  }

  int leaf_name(const Value& node, bool side_root) {
    const Value* v = node.get("value");
    if (!v || !v->is_str()) return -1;
    CompiledNode n;
    if (int s = slot_of(v->as_str()); s >= 0) {
      n.kind = CompiledNode::Slot;
      n.slot = s;
      return add(std::move(n));
    }
    switch (resolve_name(v->as_str(), n.value, n.column, side_root)) {
      case NameAs::Fail: return -1;
      case NameAs::Number: n.kind = CompiledNode::Number; break;
      case NameAs::Column: n.kind = CompiledNode::Column; break;
    }
    return add(std::move(n));
  }

  // The loop variable (of the loop itself, whose values are kept as they
  // are) a name node or index names; -1 for anything else.
  int loop_slot(const Value* name) const {
    if (!name || !name->is_str()) return -1;
    int s = slot_of(name->as_str());
    return s >= 0 && static_cast<size_t>(s) < loop_slots ? s : -1;
  }

  // a.f, a loop variable over tuples of a declared type: the field's
  // position in the type, read from the value at each combination.
  int tuple_field(const Value& node) {
    const Value* base = node.get("base");
    const Value* field = node.get("field");
    if (!base || !base->is_map() || base->node_type() != node_kind::kName || !field || !field->is_str()) return -1;
    const Value* type = base->get("sem_type");
    int s = loop_slot(base->get("value"));
    if (s < 0 || !type || !type->truthy() || !model_input(g).tuple_types || !model_input(g).tuple_types->is_map()) return -1;
    const Value* fields = model_input(g).tuple_types->map().find(*type);
    if (!fields || !fields->is_sequence()) return -1;
    const auto& fs = fields->items();
    for (size_t i = 0; i < fs.size(); ++i) {
      const Value* name = fs[i].is_map() ? fs[i].get("name") : nullptr;
      if (!name || !name->is_str() || name->as_str() != field->as_str()) continue;
      CompiledNode n;
      n.kind = CompiledNode::Field;
      n.slot = s;
      n.fixed.push_back(static_cast<int64_t>(i));
      return add(std::move(n));
    }
    return -1;
  }

  // v[a], v declared once over a set of tuples and a a loop variable: the
  // column under the name the element prints.
  int tuple_column(const Value& node) {
    const Value* name = node.get("name");
    const Value* dims = node.get("dimensions");
    if (!name || !name->is_str() || !dims || !dims->is_sequence() || dims->items().size() != 1) return -1;
    const Value& dim = dims->items()[0];
    std::string_view dk = dim.is_map() ? dim.node_type() : std::string_view();
    int s = loop_slot(dk == node_kind::kNameReferenceIndex ? dim.get("name") : dk == node_kind::kName ? dim.get("value") : nullptr);
    if (s < 0 || slot_of(name->as_str()) >= 0) return -1;
    std::vector<Value> decls = model_input(g).decls.find_all(*name, nullptr);
    if (decls.size() != 1 || kind_of(decls[0]) != node_kind::kDvarIndexed) return -1;
    const Value* vdims = decls[0].get("dimensions");
    if (!vdims || !vdims->is_sequence() || vdims->items().size() != 1) return -1;
    const Value& vd = vdims->items()[0];
    if (!vd.is_map() || vd.node_type() != node_kind::kNamedSetDimension) return -1;
    std::vector<Value> sets = model_input(g).decls.find_all(vd.get_or("name", Value()), nullptr);
    if (sets.size() != 1) return -1;
    std::string_view st = kind_of(sets[0]);
    if (st != node_kind::kSetOfTuples && st != node_kind::kSetOfTuplesExternal) return -1;
    CompiledNode n;
    n.kind = CompiledNode::TupleColumn;
    n.slot = s;
    n.name = name->as_str();
    return add(std::move(n));
  }

  // x[i][j] with loop variables (or values fixed around the loop) as indices,
  // x a block of integer ranges declared as an indexed variable.
  int block_column(const Value& node) {
    const Value* name = node.get("name");
    if (!name || !name->is_str()) return -1;
    const ColumnIndex::Block* block = column_model(g).var_indices->block(name->as_str());
    if (!block) {
      int t = tuple_column(node);
      return t >= 0 ? t : param_entry(node, false);
    }
    if (!declared_variable(name->as_str(), node_kind::kDvarIndexed)) return -1;
    const Value* dims = node.get("dimensions");
    if (!dims || !dims->is_sequence() || dims->items().empty() || dims->items().size() > 8 ||
        dims->items().size() != block->lo.size())
      return -1;
    CompiledNode n;
    n.kind = CompiledNode::BlockColumn;
    n.block = block;
    for (const Value& dim : dims->items()) {
      if (!dim.is_map()) return -1;
      std::string_view k = dim.node_type();
      if (k == node_kind::kNumberLiteralIndex) {  // x[17], as written out rows have it
        const Value* v = dim.get("value");
        if (!v || !v->is_int()) return -1;
        n.dim_slots.push_back(-1);
        n.fixed.push_back(v->as_int());
        continue;
      }
      const Value* it = k == node_kind::kNameReferenceIndex ? dim.get("name") : k == node_kind::kName ? dim.get("value") : nullptr;
      if (!it || !it->is_str()) return -1;
      if (int s = slot_of(it->as_str()); s >= 0) {
        n.dim_slots.push_back(s);
        n.fixed.push_back(0);
        continue;
      }
      const Value* bound = outer.is_map() ? outer.map().find(*it) : nullptr;
      if (!bound || !bound->is_int()) return -1;
      n.dim_slots.push_back(-1);
      n.fixed.push_back(bound->as_int());
    }
    return add(std::move(n));
  }

  // One index of `node`: a loop variable (its slot) or an integer fixed around the loop.
  bool index_of(const Value& dim, int& slot, int64_t& fixed) const {
    if (!dim.is_map()) return false;
    std::string_view k = dim.node_type();
    const Value* it = k == node_kind::kNameReferenceIndex ? dim.get("name") : k == node_kind::kName ? dim.get("value") : nullptr;
    if (!it || !it->is_str()) return false;
    if (int s = slot_of(it->as_str()); s >= 0) {
      slot = s;
      fixed = 0;
      return true;
    }
    const Value* bound = outer.is_map() ? outer.map().find(*it) : nullptr;
    if (!bound || !bound->is_int()) return false;
    slot = -1;
    fixed = bound->as_int();
    return true;
  }

  // Whether every entry down `depth` levels of lists is a list, and the
  // last level's entries numbers: such data is never read as key/value pairs.
  static bool numeric_lists(const Value& v, size_t depth, size_t& budget) {
    if (!v.is_list()) return false;
    for (const Value& e : v.items()) {
      if (budget-- == 0) return false;
      if (depth == 1 ? !(e.is_int() || e.is_float()) : !numeric_lists(e, depth - 1, budget)) return false;
    }
    return true;
  }

  // c[i][j], a parameter of the data indexed by loop variables: its entry is
  // read as the lookup reads it (lists from the first index of their range,
  // maps by key); a combination it does not find takes the tree walk.
  int param_entry(const Value& node, bool side_root) {
    const Value* name = node.get("name");
    const Value* dims = node.get("dimensions");
    if (!name || !name->is_str() || !dims || !dims->is_sequence() || dims->items().empty() ||
        dims->items().size() > 8)
      return -1;
    const std::string& n = name->as_str();
    if (slot_of(n) >= 0 || column_model(g).var_indices->find(n) || begins_column_name(g, n)) return -1;
    if (side_root && is_unbound_param_node(g, node)) return -1;
    std::vector<Value> found = model_input(g).decls.find_all(*name, nullptr);
    if (found.size() != 1) return -1;
    const Value& decl = found[0];
    std::string_view dt = kind_of(decl);
    if (dt.rfind("parameter", 0) != 0) return -1;
    const Value* ddims = decl.get("dimensions");
    const size_t nd = dims->items().size();
    if (!ddims || !ddims->is_sequence() || ddims->items().size() != nd) return -1;
    CompiledNode c;
    c.kind = CompiledNode::Param;
    c.name = n;
    for (const Value& dim : dims->items()) {
      int slot;
      int64_t fixed;
      if (!index_of(dim, slot, fixed)) return -1;
      c.dim_slots.push_back(slot);
      c.fixed.push_back(fixed);
    }
    // A list's first index, as the lookup takes it from the declaration.
    for (const Value& dim : ddims->items()) {
      int64_t start = 1;
      std::string_view k = dim.is_map() ? dim.node_type() : std::string_view();
      if (k == node_kind::kNamedSetDimension) {
        // Over a set of tuples the lookup goes by tuple.
        const Value* set = model_input(g).decls.find(dim.get_or("name", Value()), nullptr);
        if (!set) return -1;
        std::string_view st = kind_of(*set);
        if (st == node_kind::kSetOfTuples || st == node_kind::kSetOfTuplesExternal) return -1;
      }
      try {
        if (k == node_kind::kRangeIndex) {
          start = bound_to_int(range_bound(dim.at("start"), model_input(g).data_dict));
        } else if (k == node_kind::kNamedRangeDimension) {
          static const Value inline_range = Value::str(std::string(node_kind::kRangeInline));
          const Value* rng = model_input(g).decls.find(dim.get_or("name", Value()), &inline_range);
          if (rng) start = bound_to_int(range_bound(rng->at("start"), model_input(g).data_dict));
        }
      } catch (const std::exception&) {
        start = 1;
      }
      c.starts.push_back(start);
    }
    const Value* entry = model_input(g).data_dict.is_map() ? model_input(g).data_dict.map().find(std::string_view(n + "__map")) : nullptr;
    if (!entry && model_input(g).data_dict.is_map()) entry = model_input(g).data_dict.map().find(*name);
    if (!entry) return -1;
    if (entry->is_list()) {
      size_t budget = size_t{1} << 26;
      if (!numeric_lists(*entry, nd, budget)) return -1;
    } else if (entry->is_map()) {
      bool tuple_keys = false;
      entry->map().for_each([&](const Value& k, const Value&) { tuple_keys = tuple_keys || k.is_tuple(); });
      c.tuple_keys = tuple_keys;
    } else {
      return -1;
    }
    c.data = *entry;
    return add(std::move(c));
  }

  struct Depth {
    int& d;
    explicit Depth(int& x) : d(x) { ++d; }
    ~Depth() { --d; }
  };
  static constexpr int kMaxDepth = 64;
  static constexpr size_t kMaxVisits = 100000;
  static constexpr size_t kMaxConjuncts = 64;
  // An equality picks a value only when it stays exact in floating point:
  // at most this many numbers and loop values, each below kPickExact.
  static constexpr size_t kAffineLeaves = 64;

  // The evaluator's reading of `node`.
  int form(const Value& node) {
    Depth guard(depth);
    if (depth > kMaxDepth || ++visits > kMaxVisits || !node.is_map()) return -1;
    std::string_view kind = kind_of(node);
    if (kind == node_kind::kNumber) {
      std::optional<double> v = plain_number(node.get_or("value", Value()));
      if (!v) return -1;
      CompiledNode n;
      n.value = *v;
      return add(std::move(n));
    }
    if (kind == node_kind::kName) return leaf_name(node, false);
    if (kind == node_kind::kIndexedName) return block_column(node);
    if (kind == node_kind::kFieldAccess) return tuple_field(node);
    if (kind == node_kind::kParens || kind == node_kind::kUminus) {
      const Value* inner = node.get(kind == node_kind::kUminus ? "value" : "expression");
      if (!inner) return -1;
      int a = form(*inner);
      if (a < 0) return -1;
      CompiledNode n;
      n.kind = kind == node_kind::kUminus ? CompiledNode::Neg : CompiledNode::Paren;
      n.a = a;
      return add(std::move(n));
    }
    if (kind == node_kind::kBinop) {
      const Value* op = node.get("op");
      const Value* l = node.get("left");
      const Value* r = node.get("right");
      if (!op || !op->is_str() || !l || !r) return -1;
      const std::string& o = op->as_str();
      if (o != "+" && o != "-" && o != "*") return -1;
      int a = form(*l);
      if (a < 0) return -1;
      int b = form(*r);
      if (b < 0) return -1;
      CompiledNode n;
      n.kind = o == "+" ? CompiledNode::Add : o == "-" ? CompiledNode::Sub : CompiledNode::Mul;
      n.a = a;
      n.b = b;
      return add(std::move(n));
    }
    return -1;
  }

  // One end of a sum's range: fixed, or an enclosing loop variable.
  bool range_end(const Value* e, int64_t& fixed, int& slot) {
    if (!e || !e->is_map()) return false;
    if (kind_of(*e) == node_kind::kName) {
      const Value* v = e->get("value");
      if (v && v->is_str()) {
        if (int k = slot_of(v->as_str()); k >= 0) {
          slot = k;
          return true;
        }
      }
    }
    if (mentions_slot(*e)) return false;
    try {
      fixed = range_bound_dynamic(*e, outer, model_input(g).data_dict, model_input(g).decls);
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }

  // Whether the subtree of compiled node `i` holds a column.
  bool reads_columns(int i) const {
    const CompiledNode& n = nodes[static_cast<size_t>(i)];
    if (n.kind == CompiledNode::Column || n.kind == CompiledNode::BlockColumn || n.kind == CompiledNode::TupleColumn)
      return true;
    return (n.a >= 0 && reads_columns(n.a)) || (n.b >= 0 && reads_columns(n.b));
  }
  // Whether the subtree reads nothing but numbers and loop values: its
  // value is then defined at every combination, and a combination it
  // rejects may be skipped without being looked at.
  bool settled(int i) const {
    const CompiledNode& n = nodes[static_cast<size_t>(i)];
    switch (n.kind) {
      case CompiledNode::Number:
      case CompiledNode::Slot:
        return true;
      case CompiledNode::Add:
      case CompiledNode::Sub:
      case CompiledNode::Mul:
      case CompiledNode::Cmp:
      case CompiledNode::And:
      case CompiledNode::Or:
        return settled(n.a) && settled(n.b);
      case CompiledNode::Neg:
      case CompiledNode::Paren:
      case CompiledNode::Not:
        return settled(n.a);
      default:
        return false;
    }
  }
  void note_slots(int i, std::vector<int>& out) const {
    const CompiledNode& n = nodes[static_cast<size_t>(i)];
    if (n.kind == CompiledNode::Slot || n.kind == CompiledNode::Field || n.kind == CompiledNode::TupleColumn)
      out.push_back(n.slot);
    for (int k : n.dim_slots)
      if (k >= 0) out.push_back(k);
    if (n.a >= 0) note_slots(n.a, out);
    if (n.b >= 0) note_slots(n.b, out);
  }
  // The coefficient of loop variable `slot` in a sum of numbers and loop
  // variables; nothing for any other shape, or one too long to stay exact.
  std::optional<int64_t> affine(int i, int slot, size_t& leaves) const {
    const CompiledNode& n = nodes[static_cast<size_t>(i)];
    switch (n.kind) {
      case CompiledNode::Number:
        if (++leaves > kAffineLeaves || !(std::fabs(n.value) < kPickExact) || n.value != std::floor(n.value))
          return std::nullopt;
        return 0;
      case CompiledNode::Slot:
        if (++leaves > kAffineLeaves) return std::nullopt;
        return n.slot == slot ? 1 : 0;
      case CompiledNode::Add:
      case CompiledNode::Sub: {
        auto x = affine(n.a, slot, leaves);
        auto y = x ? affine(n.b, slot, leaves) : std::nullopt;
        if (!y) return std::nullopt;
        return n.kind == CompiledNode::Add ? *x + *y : *x - *y;
      }
      case CompiledNode::Neg: {
        auto x = affine(n.a, slot, leaves);
        if (!x) return std::nullopt;
        return -*x;
      }
      case CompiledNode::Paren:
        return affine(n.a, slot, leaves);
      default:
        return std::nullopt;
    }
  }

  // A filter's truth as the evaluator decides it from numbers: comparisons
  // of forms free of columns, joined by && || !.
  int truth(const Value& node) {
    Depth guard(depth);
    if (depth > kMaxDepth || ++visits > kMaxVisits || !node.is_map()) return -1;
    std::string_view kind = kind_of(node);
    CompiledNode n;
    if (kind == node_kind::kParens) {
      const Value* e = node.get("expression");
      return e ? truth(*e) : -1;
    }
    if (kind == node_kind::kAnd || kind == node_kind::kOr) {
      const Value* l = node.get("left");
      const Value* r = node.get("right");
      if (!l || !r) return -1;
      n.kind = kind == node_kind::kAnd ? CompiledNode::And : CompiledNode::Or;
      if ((n.a = truth(*l)) < 0 || (n.b = truth(*r)) < 0) return -1;
      return add(std::move(n));
    }
    if (kind == node_kind::kNot) {
      const Value* v = node.get("value");
      if (!v || (n.a = truth(*v)) < 0) return -1;
      n.kind = CompiledNode::Not;
      return add(std::move(n));
    }
    if (kind != node_kind::kBinop) return -1;
    const Value* op = node.get("op");
    const Value* l = node.get("left");
    const Value* r = node.get("right");
    if (!op || !op->is_str() || !l || !r) return -1;
    const std::string& o = op->as_str();
    n.op = o == "==" ? '=' : o == "!=" ? '!' : o == "<" ? '<' : o == "<=" ? 'l' : o == ">" ? '>' : o == ">=" ? 'g' : 0;
    if (!n.op) return -1;
    if ((n.a = form(*l)) < 0 || (n.b = form(*r)) < 0) return -1;
    // A filter over decision variables is refused by the tree walk.
    if (reads_columns(n.a) || reads_columns(n.b)) return -1;
    n.kind = CompiledNode::Cmp;
    return add(std::move(n));
  }
  static void conjuncts_of(const Value& node, std::vector<const Value*>& out) {
    std::string_view kind = node.is_map() ? kind_of(node) : std::string_view();
    const Value* inner = kind == node_kind::kParens ? node.get("expression") : nullptr;
    if (inner && out.size() < kMaxConjuncts) return conjuncts_of(*inner, out);
    if (kind == node_kind::kAnd && out.size() < kMaxConjuncts) {
      const Value* l = node.get("left");
      const Value* r = node.get("right");
      if (l && r) {
        conjuncts_of(*l, out);
        conjuncts_of(*r, out);
        return;
      }
    }
    out.push_back(&node);
  }

  // The filter of a sum whose iterators are `n.iters` (their slots from
  // `first_slot` on): its conjuncts, the level each needs, and the
  // equalities that pick a level's value.
  bool sum_filter(const Value& filter, CompiledNode& n, size_t first_slot) {
    std::vector<const Value*> parts;
    conjuncts_of(filter, parts);
    n.settled = true;
    for (const Value* part : parts) {
      int c = truth(*part);
      if (c < 0) return false;
      n.conjuncts.push_back(c);
      n.settled = n.settled && settled(c);
    }
    n.picks.assign(n.iters.size(), CompiledNode::Pick{});
    n.pick_slots.assign(n.iters.size(), {});
    for (int c : n.conjuncts) {
      std::vector<int> slots;
      note_slots(c, slots);
      int level = -1;
      for (int k : slots) {
        if (static_cast<size_t>(k) < first_slot) {
          if (std::find(n.outer_slots.begin(), n.outer_slots.end(), k) == n.outer_slots.end()) n.outer_slots.push_back(k);
          continue;
        }
        for (size_t L = 0; L < n.iters.size(); ++L)
          if (n.iters[L].slot == k) level = std::max(level, static_cast<int>(L));
      }
      n.conjunct_level.push_back(level);
    }
    if (!n.settled) return true;
    for (size_t c = 0; c < n.conjuncts.size(); ++c) {
      const int level = n.conjunct_level[c];
      const CompiledNode& cmp = nodes[static_cast<size_t>(n.conjuncts[c])];
      if (level < 0 || cmp.kind != CompiledNode::Cmp || cmp.op != '=' || n.picks[static_cast<size_t>(level)].conjunct >= 0)
        continue;
      size_t leaves = 0;
      const int slot = n.iters[static_cast<size_t>(level)].slot;
      std::optional<int64_t> x = affine(cmp.a, slot, leaves);
      std::optional<int64_t> y = x ? affine(cmp.b, slot, leaves) : std::nullopt;
      if (!y || *x == *y) continue;
      n.picks[static_cast<size_t>(level)] = CompiledNode::Pick{static_cast<int>(c), *x - *y};
      note_slots(n.conjuncts[c], n.pick_slots[static_cast<size_t>(level)]);
    }
    return true;
  }

  // sum(a in T : a.f == e) v[a], T a set of tuples kept for the build and v
  // a variable declared over T (see TupleSum).
  int tuple_sum(const Value& node) {
    const Value* its = node.get("iterators");
    const Value* body = node.get("expression");
    const Value* filter = node.get("index_constraint");
    if (!domain_tables(g).domains_settled || !its || !its->is_sequence() || its->items().size() != 1 || !body || !filter ||
        filter->is_none())
      return -1;
    const Value& it = its->items()[0];
    const Value* var = it.is_map() ? it.get("iterator") : nullptr;
    const Value* range = it.is_map() ? it.get("range") : nullptr;
    if (!var || !var->is_str() || !range || !range->is_map() || kind_of(*range) != node_kind::kNamedSet) return -1;
    const Value* set_name = range->get("name");
    if (!set_name || !set_name->is_str() || slot_of(set_name->as_str()) >= 0) return -1;
    std::vector<Value> sets = model_input(g).decls.find_all(*set_name, nullptr);
    if (sets.size() != 1) return -1;
    std::string_view st = kind_of(sets[0]);
    if (st != node_kind::kSetOfTuples && st != node_kind::kSetOfTuplesExternal) return -1;
    // The body: the variable at the element, declared over the same set.
    if (kind_of(*body) != node_kind::kIndexedName) return -1;
    const Value* vname = body->get("name");
    const Value* dims = body->get("dimensions");
    if (!vname || !vname->is_str() || !dims || !dims->is_sequence() || dims->items().size() != 1) return -1;
    const Value& dim = dims->items()[0];
    std::string_view dk = dim.is_map() ? dim.node_type() : std::string_view();
    const Value* at = dk == node_kind::kNameReferenceIndex ? dim.get("name") : dk == node_kind::kName ? dim.get("value") : nullptr;
    if (!at || !at->is_str() || at->as_str() != var->as_str()) return -1;
    if (slot_of(vname->as_str()) >= 0 || column_model(g).var_indices->block(vname->as_str())) return -1;
    std::vector<Value> decls = model_input(g).decls.find_all(*vname, nullptr);
    if (decls.size() != 1 || kind_of(decls[0]) != node_kind::kDvarIndexed) return -1;
    const Value* vdims = decls[0].get("dimensions");
    if (!vdims || !vdims->is_sequence() || vdims->items().size() != 1) return -1;
    const Value& vd = vdims->items()[0];
    if (!vd.is_map() || vd.node_type() != node_kind::kNamedSetDimension) return -1;
    const Value* over = vd.get("name");
    if (!over || !over->is_str() || over->as_str() != set_name->as_str()) return -1;
    // The filter: a field of the element equal to a number free of it.
    std::optional<FilterMatch> plan = plan_filter_match(*filter, *var);
    if (!plan || plan->kind != FilterMatch::Kind::Field) return -1;
    auto t = std::make_shared<TupleSum>();
    t->other = form(plan->other);
    if (t->other < 0 || reads_columns(t->other)) return -1;
    t->var = *var;
    t->body = *body;
    t->body_name = vname->as_str();
    t->env = outer.is_map() ? copy_map(outer) : Value::new_map();
    try {
      t->domain = shared_domain(g, *set_name, true);
      if (t->domain) t->index = field_index(g, *plan, t->env, t->domain);
      t->indexes = domain_tables(g).filter_indexes_;
    } catch (...) {
      if (!is_ordinary_error(std::current_exception())) throw;
      clear_fault_place();
      return -1;
    }
    if (!t->domain || !t->index || t->index->texts) return -1;
    const size_t n = t->domain->size();
    for (const auto& earlier : tuple_sums)
      if (earlier->domain == t->domain && earlier->body_name == t->body_name) t->read = earlier->read;
    if (!t->read) {
      t->read = std::make_shared<TupleSum::Elements>();
      t->read->state.assign(n, TupleSum::Unread);
      t->read->terms.resize(n);
      t->read->constants.assign(n, 0.0);
    }
    tuple_sums.push_back(t);
    CompiledNode c;
    c.kind = CompiledNode::Sum;
    c.tuples = std::move(t);
    return add(std::move(c));
  }

  // sum(i in a..b, j in R : filter) body.
  int sum(const Value& node) {
    const Value* filter = node.get("index_constraint");
    if (filter && filter->is_none()) filter = nullptr;
    const Value* its = node.get("iterators");
    const Value* body = node.get("expression");
    if (!its || !its->is_sequence() || its->items().empty() || !body) return -1;
    CompiledNode n;
    n.kind = CompiledNode::Sum;
    const size_t depth_before = iterators.size();
    for (const Value& it : its->items()) {
      const Value* name = it.is_map() ? it.get("iterator") : nullptr;
      const Value* range = it.is_map() ? it.get("range") : nullptr;
      if (!name || !name->is_str() || !range || !range->is_map()) return -1;
      CompiledNode::SumIter si;
      std::string_view rk = kind_of(*range);
      if (rk == node_kind::kRangeSpecifier) {
        if (!range_end(range->get("start"), si.lo, si.lo_slot) || !range_end(range->get("end"), si.hi, si.hi_slot))
          return -1;
      } else if (rk == node_kind::kNamedRange) {
        const Value* rname = range->get("name");
        if (!rname) return -1;
        std::optional<std::pair<int64_t, int64_t>> bounds;
        try {
          bounds = named_range_bounds(*rname, model_input(g).data_dict, model_input(g).decls);
        } catch (const std::exception&) {
          return -1;
        }
        if (!bounds) return -1;
        si.lo = bounds->first;
        si.hi = bounds->second;
      } else {
        return -1;
      }
      si.slot = static_cast<int>(iterators.size());
      iterators.push_back(name->as_str());
      slots = std::max(slots, iterators.size());
      n.iters.push_back(si);
    }
    n.a = form(*body);
    if (n.a >= 0 && filter && !sum_filter(*filter, n, depth_before)) n.a = -1;
    iterators.resize(depth_before);
    if (n.a < 0) return -1;
    return add(std::move(n));
  }

  // The side reader's reading of `node`.
  int side(const Value& node, bool root) {
    Depth guard(depth);
    if (depth > kMaxDepth || ++visits > kMaxVisits || !node.is_map()) return -1;
    std::string_view kind = kind_of(node);
    if (kind == node_kind::kSum) {
      const size_t before = iterators.size();
      int n = sum(node);
      iterators.resize(before);
      return n >= 0 ? n : tuple_sum(node);
    }
    if (kind == node_kind::kNumber) return form(node);
    if (kind == node_kind::kName) return leaf_name(node, root);
    if (kind == node_kind::kIndexedName) {
      const Value* name = node.get("name");
      if (root && name && name->is_str() && !column_model(g).var_indices->block(name->as_str())) return param_entry(node, true);
      return block_column(node);
    }
    const Value* op = kind == node_kind::kBinop ? node.get("op") : nullptr;
    if (op && op->is_str() && (op->as_str() == "+" || op->as_str() == "-")) {
      const Value* l = node.get("left");
      const Value* r = node.get("right");
      if (!l || !r) return -1;
      const bool sums = kind_of(*l) == node_kind::kSum || kind_of(*r) == node_kind::kSum;
      // Beside a sum, the other operand is the evaluator's.
      int a = sums && kind_of(*l) != node_kind::kSum ? form(*l) : side(*l, false);
      if (a < 0) return -1;
      int b = sums && kind_of(*r) != node_kind::kSum ? form(*r) : side(*r, false);
      if (b < 0) return -1;
      CompiledNode n;
      if (sums) n.kind = op->as_str() == "+" ? CompiledNode::SumAdd : CompiledNode::SumSub;
      else n.kind = op->as_str() == "+" ? CompiledNode::Add : CompiledNode::Sub;
      n.a = a;
      n.b = b;
      return add(std::move(n));
    }
    if (kind == node_kind::kParens) {
      const Value* inner = node.get("expression");
      int a = inner ? side(*inner, false) : -1;
      if (a < 0) return -1;
      CompiledNode n;
      n.kind = CompiledNode::Paren;
      n.a = a;
      return add(std::move(n));
    }
    int a = form(node);
    if (a < 0) return -1;
    CompiledNode n;
    n.kind = CompiledNode::Form;
    n.a = a;
    return add(std::move(n));
  }
};

CompiledTerms::CompiledTerms() = default;
CompiledTerms::~CompiledTerms() = default;
CompiledTerms::CompiledTerms(CompiledTerms&&) noexcept = default;
CompiledTerms& CompiledTerms::operator=(CompiledTerms&&) noexcept = default;

template <class Root>
std::optional<CompiledTerms> CompiledTerms::compile_root(Generator& g, const std::vector<std::string>& iterators,
                                                         const Value& outer, Root root) {
  CompiledTerms t;
  Compiler c{g, iterators, outer, t.nodes_};
  c.slots = c.loop_slots = iterators.size();
  t.root_ = root(c);
  if (t.root_ < 0) return std::nullopt;
  t.slots_ = c.slots;
  t.scratch_.resize(t.nodes_.size());
  ensure_evaluator(g);
  return t;
}

std::optional<CompiledTerms> CompiledTerms::compile_form(Generator& g, const Value& expr,
                                                         const std::vector<std::string>& iterators, const Value& outer) {
  return compile_root(g, iterators, outer, [&](Compiler& c) { return c.form(expr); });
}

std::optional<CompiledTerms> CompiledTerms::compile_side(Generator& g, const Value& expr,
                                                         const std::vector<std::string>& iterators, const Value& outer) {
  return compile_root(g, iterators, outer, [&](Compiler& c) { return c.side(expr, true); });
}

std::optional<CompiledTerms> CompiledTerms::compile_filter(Generator& g, const Value& expr,
                                                           const std::vector<std::string>& iterators,
                                                           const Value& outer) {
  return compile_root(g, iterators, outer, [&](Compiler& c) { return c.truth(expr); });
}

TermList& CompiledTerms::scratch(size_t n) const {
  TermList& t = scratch_[n];
  t.clear();
  return t;
}

// ---- running ----------------------------------------------------------------------------------

namespace {

// The indices of a block or parameter node at this combination: fixed ones
// and loop values; false where a loop value is not an integer.
bool indices_at(const CompiledNode& n, const SlotValues& s, int64_t* idx) {
  for (size_t d = 0; d < n.dim_slots.size(); ++d) {
    const int k = n.dim_slots[d];
    if (k < 0) {
      idx[d] = n.fixed[d];
    } else {
      if (!s.is_int[static_cast<size_t>(k)]) return false;
      idx[d] = s.integer[static_cast<size_t>(k)];
    }
  }
  return true;
}

// Column of a block variable at this combination's indices, when inside the block.
bool block_column_of(const Generator& g, const CompiledNode& n, const SlotValues& s, int64_t& column) {
  int64_t idx[8];
  const size_t dims = n.dim_slots.size();
  if (!indices_at(n, s, idx)) return false;
  std::optional<size_t> pos = ColumnIndex::position_in(*n.block, idx, dims);
  if (!pos || *pos >= column_model(g).var_indices->size()) return false;
  column = column_model(g).var_indices->column_at(*pos);
  return true;
}

// The number in a parameter's data at this combination's indices, when the
// data holds one there as the lookup would find it.
bool param_value_of(const Generator& g, const CompiledNode& n, const SlotValues& s, double& out) {
  int64_t idx[8];
  const size_t dims = n.dim_slots.size();
  if (!indices_at(n, s, idx)) return false;
  // A column made since the compile may answer to the name.
  if (begins_column_name(g, n.name)) return false;
  const Value* v = &n.data;
  if (n.tuple_keys) {
    std::vector<Value> key;
    key.reserve(dims);
    for (size_t d = 0; d < dims; ++d) key.push_back(Value::integer(idx[d]));
    v = v->map().find(Value::tuple(std::move(key)));
    if (!v) return false;
  } else {
    for (size_t d = 0; d < dims; ++d) {
      if (v->is_map()) {
        v = v->map().find(Value::integer(idx[d]));
        if (!v) return false;
      } else if (v->is_list()) {
        const auto& items = v->items();
        const int64_t at = idx[d] - n.starts[d];
        if (at < 0 || static_cast<uint64_t>(at) >= items.size()) return false;
        v = &items[static_cast<size_t>(at)];
      } else {
        return false;
      }
    }
  }
  if (!v->is_int() && !v->is_float()) return false;
  out = v->to_double();
  return true;
}

// Column of a variable over tuples at this combination's tuple, under the
// name the evaluator spells first (`v[<repr of the tuple>]`).
bool tuple_column_of(const Generator& g, const CompiledNode& n, const SlotValues& s, int64_t& column) {
  const Value* v = s.raw[static_cast<size_t>(n.slot)];
  if (!v || !v->is_tuple()) return false;
  const auto& items = v->items();
  if (items.size() == 2 && items[0].is_map()) return false;
  std::string name = n.name;
  name += '[';
  name += repr(*v);
  name += ']';
  const int64_t* col = column_model(g).var_indices->find(name);
  if (!col) return false;
  column = *col;
  return true;
}

// Sums longer than this (per row) are left to the tree walk, which weighs
// them against the memory left.
constexpr size_t kMaxSumTerms = size_t{1} << 22;
// Combinations a filter may look at per row before the tree walk takes it.
constexpr size_t kMaxSumVisits = size_t{1} << 26;

}  // namespace

// As the evaluator: coefficients in the order its maps keep, the constant as a double.
bool CompiledTerms::run_form(const Generator& g, int i, SlotValues& s, TermList& out, double& constant) const {
  const CompiledNode& n = nodes_[static_cast<size_t>(i)];
  switch (n.kind) {
    case CompiledNode::Number:
      constant = n.value;
      return true;
    case CompiledNode::Slot:
      if (!s.is_number[static_cast<size_t>(n.slot)]) return false;
      constant = s.number[static_cast<size_t>(n.slot)];
      return true;
    case CompiledNode::Column:
      out.append(name_key(n.column), 1.0);
      constant = 0.0;
      return true;
    case CompiledNode::BlockColumn: {
      int64_t col;
      if (!block_column_of(g, n, s, col)) return false;
      out.append(name_key(col), 1.0);
      constant = 0.0;
      return true;
    }
    case CompiledNode::Param:
      return param_value_of(g, n, s, constant);
    case CompiledNode::Field: {
      const Value* v = s.raw[static_cast<size_t>(n.slot)];
      if (!v || !v->is_tuple()) return false;
      const auto& items = v->items();
      const size_t at = static_cast<size_t>(n.fixed[0]);
      if (at >= items.size() || !items[at].is_number()) return false;
      constant = items[at].to_double();
      return true;
    }
    case CompiledNode::TupleColumn: {
      int64_t col;
      if (!tuple_column_of(g, n, s, col)) return false;
      out.append(name_key(col), 1.0);
      constant = 0.0;
      return true;
    }
    case CompiledNode::Paren:
      return run_form(g, n.a, s, out, constant);
    case CompiledNode::Neg: {
      TermList& inner = scratch(static_cast<size_t>(n.a));
      double c = 0.0;
      if (!run_form(g, n.a, s, inner, c)) return false;
      for (const auto& [key, coef] : inner.entries) out.append(key, -coef);
      constant = -c;
      return true;
    }
    case CompiledNode::Add:
    case CompiledNode::Sub: {
      const bool subtract = n.kind == CompiledNode::Sub;
      double x = 0.0, y = 0.0;
      if (!run_form(g, n.a, s, out, x)) return false;
      TermList& r = scratch(static_cast<size_t>(n.b));
      if (!run_form(g, n.b, s, r, y)) return false;
      for (const auto& [key, coef] : r.entries) out.add(key, subtract ? -coef : coef, false);
      constant = subtract ? x - y : x + y;
      return true;
    }
    case CompiledNode::Mul: {
      TermList& l = scratch(static_cast<size_t>(n.a));
      TermList& r = scratch(static_cast<size_t>(n.b));
      double a = 0.0, b = 0.0;
      if (!run_form(g, n.a, s, l, a) || !run_form(g, n.b, s, r, b)) return false;
      const bool lc = !l.entries.empty(), rc = !r.entries.empty();
      if (lc && rc) return false;  // a product of variables: the evaluator's message
      if (lc || rc) {
        const TermList& var = lc ? l : r;
        const double k = lc ? b : a;
        for (const auto& [key, coef] : var.entries) out.append(key, coef * k);
        constant = lc ? a * k : k * b;
        return true;
      }
      constant = a * b;
      return true;
    }
    default:
      return false;
  }
}

// The evaluator's form of node `i` merged into a side by name, with its constant.
bool CompiledTerms::merge_form(const Generator& g, int i, SlotValues& s, double sign, TermList& out,
                               double& constant) const {
  TermList& f = scratch(static_cast<size_t>(i));
  double c = 0.0;
  if (!run_form(g, i, s, f, c)) return false;
  for (const auto& [key, coef] : f.entries) out.add(key, sign * coef, true);
  constant += sign * c;
  return true;
}

// A filter's truth at this combination, as the evaluator decides it (both
// operands of && and || evaluated); false when the combination must take
// the tree walk.
bool CompiledTerms::truth_of(const Generator& g, int i, SlotValues& s, bool& out) const {
  const CompiledNode& n = nodes_[static_cast<size_t>(i)];
  switch (n.kind) {
    case CompiledNode::Cmp: {
      TermList& l = scratch(static_cast<size_t>(n.a));
      TermList& r = scratch(static_cast<size_t>(n.b));
      double x = 0.0, y = 0.0;
      if (!run_form(g, n.a, s, l, x) || !run_form(g, n.b, s, r, y)) return false;
      if (!l.entries.empty() || !r.entries.empty()) return false;
      // From 2^53 on the evaluator compares the integers themselves.
      constexpr double kExact = 9007199254740992.0;
      if (std::fabs(x) >= kExact || std::fabs(y) >= kExact) return false;
      switch (n.op) {
        case '=': out = x == y; break;
        case '!': out = x != y; break;
        case '<': out = x < y; break;
        case 'l': out = x <= y; break;
        case '>': out = x > y; break;
        case 'g': out = x >= y; break;
        default: return false;
      }
      return true;
    }
    case CompiledNode::And:
    case CompiledNode::Or: {
      bool a = false, b = false;
      if (!truth_of(g, n.a, s, a) || !truth_of(g, n.b, s, b)) return false;
      out = n.kind == CompiledNode::And ? a && b : a || b;
      return true;
    }
    case CompiledNode::Not: {
      bool a = false;
      if (!truth_of(g, n.a, s, a)) return false;
      out = !a;
      return true;
    }
    default:
      return false;
  }
}

// Whether the conjuncts of a sum's filter that `level` completes hold (every
// conjunct when `level` is the innermost and the filter is not settled).
bool CompiledTerms::filter_holds_at(const Generator& g, const CompiledNode& n, int level, SlotValues& s,
                                    bool& keep) const {
  keep = true;
  const bool all = !n.settled;
  for (size_t c = 0; c < n.conjuncts.size(); ++c) {
    if (!all && n.conjunct_level[c] != level) continue;
    bool holds = false;
    if (!truth_of(g, n.conjuncts[c], s, holds)) return false;
    keep = keep && holds;
    // A settled filter reads only numbers: nothing later can fail.
    if (!keep && !all) return true;
  }
  return true;
}

// The one value of a sum level an equality of its filter leaves, if any
// (`found` false: none); false when the equality cannot be solved exactly
// here, and every value is tested.
bool CompiledTerms::pick(const Generator& g, const CompiledNode& n, size_t level, int64_t lo, int64_t hi,
                         SlotValues& s, bool& found, int64_t& value) const {
  const CompiledNode::Pick& p = n.picks[level];
  const CompiledNode& eq = nodes_[static_cast<size_t>(n.conjuncts[static_cast<size_t>(p.conjunct)])];
  if (!(std::fabs(static_cast<double>(lo)) < kPickExact) || !(std::fabs(static_cast<double>(hi)) < kPickExact))
    return false;
  s.set_int(static_cast<size_t>(n.iters[level].slot), lo);
  for (int k : n.pick_slots[level]) {
    const double v = s.number[static_cast<size_t>(k)];
    if (!s.is_number[static_cast<size_t>(k)] || !(std::fabs(v) < kPickExact) || v != std::floor(v)) return false;
  }
  TermList& l = scratch(static_cast<size_t>(eq.a));
  TermList& r = scratch(static_cast<size_t>(eq.b));
  double x = 0.0, y = 0.0;
  if (!run_form(g, eq.a, s, l, x) || !run_form(g, eq.b, s, r, y)) return false;
  // Integers all through: left - right is exact, and grows by `coef` per step.
  const int64_t d = static_cast<int64_t>(x) - static_cast<int64_t>(y);
  found = d % p.coef == 0;
  if (!found) return true;
  value = lo - d / p.coef;
  found = value >= lo && value <= hi;
  return true;
}

// The elements a combination keeps, from the set's index, and their terms
// added by name as the sum reader adds them.
bool CompiledTerms::run_tuple_sum(const Generator& g, TupleSum& t, SlotValues& s, double sign, TermList& out,
                                  double& constant) const {
  // The key the equality compares: a loop value as it is, any other side
  // as the number the evaluator gives.
  const CompiledNode& other = nodes_[static_cast<size_t>(t.other)];
  int64_t key = 0;
  double d = 0.0;
  bool integer = false;
  if (other.kind == CompiledNode::Slot) {
    const size_t k = static_cast<size_t>(other.slot);
    if (!s.is_number[k]) return false;
    integer = s.is_int[k];
    key = s.integer[k];
    d = s.number[k];
  } else {
    TermList& none = scratch(static_cast<size_t>(t.other));
    if (!run_form(g, t.other, s, none, d) || !none.entries.empty()) return false;
  }
  if (!integer) {
    if (std::isfinite(d) && !(std::fabs(d) < kPickExact)) return false;
    // Not an integer (nor a number at all): equal to no field value.
    if (!std::isfinite(d) || d != std::floor(d)) return true;
    key = static_cast<int64_t>(d);
  }
  auto hit = t.index->by_int.find(key);
  if (hit == t.index->by_int.end()) return true;
  for (size_t p : hit->second) {
    if (++sum_terms_ > kMaxSumTerms) return false;
    if ((sum_terms_ & 4095) == 0) poll_signals();
    // The generator is the caller's own (a row's emit holds it to write);
    // only the evaluator's reading of the element needs it so.
    TupleSum::Elements& e = *t.read;
    if (e.state[p] == TupleSum::Unread && !read_element(const_cast<Generator&>(g), t, p)) e.state[p] = TupleSum::Declined;
    if (e.state[p] == TupleSum::Declined) return false;
    for (const auto& [k, coef] : e.terms[p]) out.add(k, sign * coef, true);
    constant += sign * e.constants[p];
  }
  return true;
}

// The body's terms at element `p`, read by the evaluator once; false when
// they are not plain numbered columns (the tree walk reads them per combination).
bool CompiledTerms::read_element(Generator& g, TupleSum& t, size_t p) const {
  // The column under the name the evaluator spells first, when it is one.
  const Value& element = (*t.domain)[p];
  if (element.is_tuple() && !(element.items().size() == 2 && element.items()[0].is_map())) {
    std::string name = t.body_name;
    name += '[';
    name += repr(element);
    name += ']';
    if (const int64_t* col = column_model(g).var_indices->find(name)) {
      t.read->terms[p].emplace_back(name_key(*col), 1.0);
      t.read->constants[p] = 0.0;
      t.read->state[p] = TupleSum::Read;
      return true;
    }
  }
  try {
    t.env.map().set(t.var, element);
    LinearForm f = eval_operand(g, t.body, t.env);
    if (!f.constant.is_number()) return false;
    bool ok = true;
    auto& terms = t.read->terms[p];
    for_each_coef(f, [&](const std::string& name, double coef) {
      std::optional<int64_t> col;
      if (const int64_t* c = column_model(g).var_indices->find(name)) col = *c;
      else col = tuple_indexed_column(g, name);
      if (!col || *col < 0 || static_cast<size_t>(*col) >= column_model(g).var_names.size()) ok = false;
      else terms.emplace_back(name_key(*col), coef);
    });
    if (!ok) return false;
    t.read->constants[p] = f.constant.to_double();
    t.read->state[p] = TupleSum::Read;
    return true;
  } catch (...) {
    if (!is_ordinary_error(std::current_exception())) throw;
    clear_fault_place();
    return false;
  }
}

// One level of a sum's loops; the body at the innermost, its terms added by
// name and its constant, as the sum reader does. A filter is tested as the
// reader tests it, per combination, or (settled) as soon as its level has a
// value.
bool CompiledTerms::run_sum(const Generator& g, const CompiledNode& n, size_t level, SlotValues& s, double sign,
                            TermList& out, double& constant) const {
  if (n.tuples) return run_tuple_sum(g, *n.tuples, s, sign, out, constant);
  const bool filtered = !n.conjuncts.empty();
  if (level == 0 && filtered && n.settled) {
    // The enclosing loop's values the filter reads must be numbers, or the
    // reader would fail where this skips.
    for (int k : n.outer_slots)
      if (!s.is_number[static_cast<size_t>(k)]) return false;
    // So must the ends of the ranges they give, which the reader works out
    // for every combination it looks at.
    const int first = n.iters[0].slot;
    for (const CompiledNode::SumIter& it : n.iters)
      for (int k : {it.lo_slot, it.hi_slot})
        if (k >= 0 && k < first && !s.is_int[static_cast<size_t>(k)]) return false;
    bool keep = true;
    if (!filter_holds_at(g, n, -1, s, keep)) return false;
    if (!keep) return true;
  }
  if (level == n.iters.size()) {
    if (filtered && !n.settled) {
      bool keep = true;
      if (!filter_holds_at(g, n, static_cast<int>(level), s, keep)) return false;
      if (!keep) return true;
    }
    if (++sum_terms_ > kMaxSumTerms) return false;
    if ((sum_terms_ & 4095) == 0) poll_signals();
    return merge_form(g, n.a, s, sign, out, constant);
  }
  const CompiledNode::SumIter& it = n.iters[level];
  auto end = [&s](int slot, int64_t fixed, int64_t& v) {
    if (slot < 0) {
      v = fixed;
      return true;
    }
    if (!s.is_int[static_cast<size_t>(slot)]) return false;
    v = s.integer[static_cast<size_t>(slot)];
    return true;
  };
  int64_t lo, hi;
  if (!end(it.lo_slot, it.lo, lo) || !end(it.hi_slot, it.hi, hi)) return false;
  if (hi >= lo && static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo) >= kMaxSumTerms) return false;
  if (hi < lo) return true;
  const bool test = filtered && n.settled;
  auto visit = [&](int64_t v) {
    if ((++sum_visits_ & 4095) == 0) {
      if (sum_visits_ > kMaxSumVisits) return false;
      poll_signals();
    }
    s.set_int(static_cast<size_t>(it.slot), v);
    if (test) {
      bool keep = true;
      if (!filter_holds_at(g, n, static_cast<int>(level), s, keep)) return false;
      if (!keep) return true;
    }
    return run_sum(g, n, level + 1, s, sign, out, constant);
  };
  if (test && n.picks[level].conjunct >= 0) {
    bool found = false;
    int64_t v = 0;
    if (pick(g, n, level, lo, hi, s, found, v)) return !found || visit(v);
  }
  for (int64_t v = lo; v <= hi; ++v)
    if (!visit(v)) return false;
  return true;
}

// As the side reader: every part read into a fresh side, then merged into
// the caller's with its sign.
bool CompiledTerms::run_side(const Generator& g, int i, SlotValues& s, double sign, TermList& out,
                             double& constant) const {
  const CompiledNode& n = nodes_[static_cast<size_t>(i)];
  switch (n.kind) {
    case CompiledNode::Number:
      constant += sign * n.value;
      return true;
    case CompiledNode::Slot:
      if (!s.is_number[static_cast<size_t>(n.slot)]) return false;
      constant += sign * s.number[static_cast<size_t>(n.slot)];
      return true;
    case CompiledNode::Column:
      out.add(name_key(n.column), sign * 1.0, true);
      return true;
    case CompiledNode::BlockColumn: {
      int64_t col;
      if (!block_column_of(g, n, s, col)) return false;
      out.add(name_key(col), sign * 1.0, true);
      return true;
    }
    case CompiledNode::TupleColumn: {
      int64_t col;
      if (!tuple_column_of(g, n, s, col)) return false;
      out.add(name_key(col), sign * 1.0, true);
      constant += sign * 0.0;
      return true;
    }
    case CompiledNode::Param: {
      double v = 0.0;
      if (!param_value_of(g, n, s, v)) return false;
      constant += sign * v;
      return true;
    }
    case CompiledNode::Add:
    case CompiledNode::Sub: {
      TermList& l = scratch(static_cast<size_t>(n.a));
      TermList& r = scratch(static_cast<size_t>(n.b));
      double lc = 0.0, rc = 0.0;
      if (!run_side(g, n.a, s, 1.0, l, lc) || !run_side(g, n.b, s, 1.0, r, rc)) return false;
      for (const auto& [key, coef] : l.entries) out.add(key, sign * coef, true);
      const double factor = n.kind == CompiledNode::Add ? 1.0 : -1.0;
      const double f = sign * factor;
      for (const auto& [key, coef] : r.entries) out.add(key, f * coef, true);
      constant += sign * (lc + factor * rc);
      return true;
    }
    case CompiledNode::Paren: {
      TermList& inner = scratch(static_cast<size_t>(n.a));
      double c = 0.0;
      if (!run_side(g, n.a, s, 1.0, inner, c)) return false;
      for (const auto& [key, coef] : inner.entries) out.add(key, sign * coef, true);
      constant += sign * c;
      return true;
    }
    case CompiledNode::Form:
      return merge_form(g, n.a, s, sign, out, constant);
    case CompiledNode::Sum:
      return run_sum(g, n, 0, s, sign, out, constant);
    case CompiledNode::SumAdd:
    case CompiledNode::SumSub: {
      // A sum beside another operand: each sum read into a side of its own
      // and merged by name; the other operand, the evaluator's, counts
      // under column numbers.
      const double f = n.kind == CompiledNode::SumAdd ? 1.0 : -1.0;
      const CompiledNode& left = nodes_[static_cast<size_t>(n.a)];
      const CompiledNode& right = nodes_[static_cast<size_t>(n.b)];
      const bool left_sum = left.kind == CompiledNode::Sum, right_sum = right.kind == CompiledNode::Sum;
      TermList& l = scratch(static_cast<size_t>(n.a));
      TermList& r = scratch(static_cast<size_t>(n.b));
      double lc = 0.0, rc = 0.0;
      auto merge = [&](const TermList& t, double factor) {
        for (const auto& [key, coef] : t.entries) out.add(key, sign * factor * coef, true);
      };
      auto by_number = [&](const TermList& t, double factor) {
        for (const auto& [key, coef] : t.entries) out.add(number_key(key_column(key)), sign * factor * coef, true);
      };
      if (left_sum && right_sum) {
        if (!run_sum(g, left, 0, s, 1.0, l, lc) || !run_sum(g, right, 0, s, 1.0, r, rc)) return false;
        merge(l, 1.0);
        constant += sign * 1.0 * lc;
        merge(r, f);
        constant += sign * f * rc;
      } else if (left_sum) {
        if (!run_sum(g, left, 0, s, 1.0, l, lc) || !run_form(g, n.b, s, r, rc)) return false;
        merge(l, 1.0);
        constant += sign * 1.0 * lc;
        by_number(r, f);
        constant += sign * f * rc;
      } else {
        if (!run_sum(g, right, 0, s, 1.0, r, rc) || !run_form(g, n.a, s, l, lc)) return false;
        by_number(l, 1.0);
        constant += sign * 1.0 * lc;
        merge(r, f);
        constant += sign * f * rc;
      }
      return true;
    }
    default:
      return false;
  }
}

void CompiledTerms::start(SlotValues& slots, TermList& terms, double& constant) const {
  sum_terms_ = 0;
  sum_visits_ = 0;
  slots.make_room(slots_);
  terms.clear();
  constant = 0.0;
}

bool CompiledTerms::form(const Generator& g, SlotValues& slots, TermList& terms, double& constant) const {
  start(slots, terms, constant);
  return run_form(g, root_, slots, terms, constant);
}

bool CompiledTerms::holds(const Generator& g, SlotValues& slots, bool& keep) const {
  sum_terms_ = 0;
  sum_visits_ = 0;
  slots.make_room(slots_);
  return truth_of(g, root_, slots, keep);
}

bool CompiledTerms::side(const Generator& g, SlotValues& slots, TermList& terms, double& constant) const {
  start(slots, terms, constant);
  return run_side(g, root_, slots, 1.0, terms, constant);
}

// ---- rows -------------------------------------------------------------------------------------

std::optional<CompiledRow> CompiledRow::compile(Generator& g, const Value& constr,
                                                const std::vector<std::string>& iterators, const Value& outer) {
  if (!constr.is_map() || kind_of(constr) != node_kind::kConstraint) return std::nullopt;
  const Value* op = constr.get("op");
  const Value* left = constr.get("left");
  const Value* right = constr.get("right");
  if (!op || !op->is_str() || !left || !right) return std::nullopt;
  const std::string& o = op->as_str();
  char code = o == "==" ? '=' : o == "<=" ? '<' : o == ">=" ? '>' : 0;
  if (!code) return std::nullopt;
  // A variable against a number also bounds the variable: the dispatcher's.
  auto var_like = [](const Value& n) {
    std::string_view k = kind_of(n);
    return k == node_kind::kName || k == node_kind::kIndexedName;
  };
  if ((var_like(*left) && kind_of(*right) == node_kind::kNumber) || (var_like(*right) && kind_of(*left) == node_kind::kNumber))
    return std::nullopt;
  // Comparisons an encoding of 0/1 columns claims stay the dispatcher's: an
  // integer or boolean variable alone on a side of "==", and a boolean
  // variable related to anything but the name of a variable that is not boolean.
  auto discrete = [&g](const Value& n) {
    std::string_view k = kind_of(n);
    const Value* name = k == node_kind::kName ? n.get("value") : k == node_kind::kIndexedName ? n.get("name") : nullptr;
    if (!name || !name->is_str()) return false;
    for (const Value& d : model_input(g).decls.find_all(*name, nullptr)) {
      std::string_view dt = kind_of(d);
      const Value* t = d.get("var_type");
      if ((dt == node_kind::kDvar || dt == node_kind::kDvarIndexed) && !(t && t->is_str() && t->as_str().rfind("float", 0) == 0))
        return true;
    }
    return false;
  };
  const Value lu = nodes::unwrap_parens(*left), ru = nodes::unwrap_parens(*right);
  if (code == '=') {
    if (discrete(*left) || discrete(*right) || discrete(lu) || discrete(ru)) return std::nullopt;
  } else {
    const bool lb = is_boolean_var_node(g, *left), rb = is_boolean_var_node(g, *right);
    if (lb != rb) {
      const Value& other = lb ? ru : lu;
      if (!var_like(other) || is_boolean_var_node(g, other)) return std::nullopt;
    } else if (!lb && is_boolean_var_node(g, lu) && is_boolean_var_node(g, ru)) {
      return std::nullopt;
    }
  }
  std::optional<CompiledTerms> l = CompiledTerms::compile_side(g, *left, iterators, outer);
  if (!l) return std::nullopt;
  std::optional<CompiledTerms> r = CompiledTerms::compile_side(g, *right, iterators, outer);
  if (!r) return std::nullopt;
  return CompiledRow(std::move(*l), std::move(*r), code);
}

bool CompiledRow::emit(Generator& g, BuildState& state, SlotValues& slots) {
  double lc = 0.0, rc = 0.0;
  if (!left_.side(g, slots, lhs_, lc) || !right_.side(g, slots, rhs_, rc)) return false;
  return push_side_row(g, state, lhs_, lc, rhs_, rc, op_, row_);
}

bool push_side_row(const Generator& g, BuildState& state, const TermList& lhs, double lc, const TermList& rhs,
                   double rc, char op, std::vector<std::pair<int64_t, double>>& row) {
  const int64_t width = static_cast<int64_t>(column_model(g).var_names.size());
  row.clear();
  for (const auto& [key, coef] : lhs.entries) {
    const int64_t col = key_column(key);
    if (col < 0 || col >= width) return false;
    row.emplace_back(col, coef);
  }
  for (const auto& [key, coef] : rhs.entries) {
    const int64_t col = key_column(key);
    if (col < 0 || col >= width) return false;
    row.emplace_back(col, -coef);
  }
  row = row_from_terms(std::move(row));
  const double rhs_value = rc - lc;
  // Values the solvers cannot take: the general row refuses them with the constraint.
  if (!std::isfinite(rhs_value) || std::fabs(rhs_value) >= kSolverInfinity) return false;
  // (a huge coefficient goes the general way, which may tighten the row)
  for (const auto& e : row)
    if (!(std::fabs(e.second) < kDominantCoefficient)) return false;
  if (op == '=') {
    push_sparse_row(state, row, Value::real(rhs_value), true);
  } else if (op == '<') {
    push_sparse_row(state, row, Value::real(rhs_value), false);
  } else {
    for (auto& e : row) e.second = -e.second;
    push_sparse_row(state, row, Value::real(-rhs_value), false);
  }
  return true;
}

}  // namespace tarvo::scipy
