// Compiling the leaves of an expression: names (loop variables, numbers
// around the loop, scalar columns), columns of integer-range blocks and of
// variables over tuples, fields of tuples and entries of indexed parameters.
// What a name stands for is what its node says (model/name_refs.hpp); a
// name the tree leaves unresolved is not compiled: the tree walk reads it.
#include <exception>

#include "backends/scipy/compiled/compiler.hpp"
#include "backends/scipy/constraints/constraint_pass.hpp"
#include "backends/scipy/lookups.hpp"
#include "backends/scipy/state/columns.hpp"
#include "backends/scipy/state/model_input.hpp"
#include "model/name_refs.hpp"
#include "model/node_kinds.hpp"
#include "model/nodes.hpp"
#include "model/range_bounds.hpp"

namespace tarvo::scipy {

using name_refs::refers_to;
using name_refs::RefersTo;
using nodes::kind_of;

// Compiles the leaves of an expression, choosing the node by what a name refers to. leaf_name
// handles plain names, block_column sends indexed names on to param_entry or tuple_column when
// they are not in a column block, and tuple_field handles fields of a loop's tuple. An index
// becomes either a slot, read anew while looping, or a number taken from outer at compile time, so
// the nodes hold only for the outer values they were compiled with. Whatever does not fit gives
// -1, or NameAs::Fail inside resolve_name.
bool CompiledTerms::Compiler::mentions_slot(const Value& node) const {
  size_t budget = 4096;
  return mentions_slot(node, budget);
}

bool CompiledTerms::Compiler::mentions_slot(const Value& node, size_t& budget) const {
  // Running out of budget answers true, the cautious result: a tree too large to search is treated
  // as if it used a loop variable. The budget is shared by all branches, so it limits the total
  // number of values visited.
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
    // for_each cannot be stopped from in here, so once a slot is found the remaining entries are
    // skipped one by one.
    if (found) return;
    // Only strings under value or name are compared with the loop names; text under another key,
    // such as an operator, cannot give a false match.
    if (v.is_str() && key.is_str() && (key.as_str() == "value" || key.as_str() == "name"))
      found = slot_of(v.as_str()) >= 0;
    else if (v.is_map() || v.is_sequence()) found = mentions_slot(v, budget);
  });
  return found;
}

// Requires exactly one declaration of the name. With two, it is not clear which one applies, so
// the name is left uncompiled.
bool CompiledTerms::Compiler::declared_variable(const std::string& name, std::string_view kind) const {
  std::vector<Value> found = model_input(g).decls.find_all(Value::str(name), nullptr);
  if (found.size() != 1 || kind_of(found[0]) != kind) return false;
  const Value* t = found[0].get("var_type");
  return t && t->is_str();
}

// Writes number when it returns Number and column when it returns Column; on Fail neither result
// may be used.
CompiledTerms::Compiler::NameAs CompiledTerms::Compiler::resolve_name(const std::string& name, RefersTo ref,
                                                                      double& number, int64_t& column, bool side_root) {
  switch (ref) {
    case RefersTo::Index: {
      // An index of a loop around this one: fixed while it runs.
      const Value* bound = outer.is_map() ? outer.map().find(Value::str(name)) : nullptr;
      std::optional<double> v = bound ? plain_number(*bound) : std::nullopt;
      if (!v) return NameAs::Fail;
      number = *v;
      return NameAs::Number;
    }
    case RefersTo::Variable: {
      const int64_t* col = column_model(g).var_indices->find(name);
      if (!col || !declared_variable(name, node_kind::kDvar)) return NameAs::Fail;
      column = *col;
      return NameAs::Column;
    }
    case RefersTo::Parameter: {
      // A side that is a parameter without data is refused by the dispatcher.
      if (side_root && is_unbound_param(g, Value::str(name))) return NameAs::Fail;
      try {
        // A lookup that throws becomes Fail, so a parameter that cannot be read stops the
        // compilation without an exception leaving this method.
        LookupResult r = lookup_var_or_param(g, Value::str(name), nullptr, outer, false, ref);
        if (r.is_variable || r.is_symbolic) return NameAs::Fail;
        std::optional<double> v = plain_number(r.value);
        if (!v) return NameAs::Fail;
        number = *v;
        return NameAs::Number;
      } catch (const std::exception&) {
        return NameAs::Fail;
      }
    }
    default: return NameAs::Fail;  // a set, a range, or a name the tree leaves unresolved: the tree walk's
  }
}

int CompiledTerms::Compiler::leaf_name(const Value& node, bool side_root) {
  const Value* v = node.get("value");
  if (!v || !v->is_str()) return -1;
  const RefersTo ref = refers_to(node);
  CompiledNode n;
  // Loop slots are tried before resolve_name. An index that has a slot changes as the loop runs,
  // so it must not be frozen to a value found in outer.
  if (int s = ref == RefersTo::Index ? slot_of(v->as_str()) : -1; s >= 0) {
    n.kind = CompiledNode::Slot;
    n.slot = s;
    return add(std::move(n));
  }
  switch (resolve_name(v->as_str(), ref, n.value, n.column, side_root)) {
    case NameAs::Fail: return -1;
    case NameAs::Number: n.kind = CompiledNode::Number; break;
    case NameAs::Column: n.kind = CompiledNode::Column; break;
  }
  return add(std::move(n));
}

// Accepts a null name and gives -1 for it, which lets callers pass the result of get directly.
// Slots at or above loop_slots are refused even though slot_of knows them.
int CompiledTerms::Compiler::loop_slot(const Value* name) const {
  if (!name || !name->is_str()) return -1;
  int s = slot_of(name->as_str());
  return s >= 0 && static_cast<size_t>(s) < loop_slots ? s : -1;
}

int CompiledTerms::Compiler::tuple_field(const Value& node) {
  const Value* base = node.get("base");
  const Value* field = node.get("field");
  if (!base || !base->is_map() || base->node_type() != node_kind::kName || !field || !field->is_str()) return -1;
  const Value* type = base->get("sem_type");
  int s = loop_slot(base->get("value"));
  if (s < 0 || !type || !type->truthy() || !model_input(g).tuple_types || !model_input(g).tuple_types->is_map())
    return -1;
  const Value* fields = model_input(g).tuple_types->map().find(*type);
  if (!fields || !fields->is_sequence()) return -1;
  const auto& fs = fields->items();
  // The field is stored by position, so evaluation needs no name search. For a type with fields a,
  // b, c, reading c stores 2 in fixed.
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

// Covers a variable with one dimension, indexed by a loop variable and declared over a named set
// of tuples. The column itself is not looked up here: the node keeps the variable's name and the
// slot that will hold the tuple.
int CompiledTerms::Compiler::tuple_column(const Value& node) {
  const Value* name = node.get("name");
  const Value* dims = node.get("dimensions");
  if (!name || !name->is_str() || !dims || !dims->is_sequence() || dims->items().size() != 1) return -1;
  const Value& dim = dims->items()[0];
  std::string_view dk = dim.is_map() ? dim.node_type() : std::string_view();
  int s = loop_slot(dk == node_kind::kNameReferenceIndex ? dim.get("name")
                    : dk == node_kind::kName             ? dim.get("value")
                                                         : nullptr);
  if (s < 0) return -1;
  std::vector<Value> decls = model_input(g).decls.find_all(*name, nullptr);
  if (decls.size() != 1 || kind_of(decls[0]) != node_kind::kDvarIndexed) return -1;
  const Value* vdims = decls[0].get("dimensions");
  if (!vdims || !vdims->is_sequence() || vdims->items().size() != 1) return -1;
  const Value& vd = vdims->items()[0];
  if (!vd.is_map() || vd.node_type() != node_kind::kNamedSetDimension) return -1;
  std::vector<Value> sets = model_input(g).decls.find_all(vd.get_or("name", Value()), nullptr);
  // As with variables, a set name has to have a single declaration, since its kind decides whether
  // this node applies.
  if (sets.size() != 1) return -1;
  std::string_view st = kind_of(sets[0]);
  if (st != node_kind::kSetOfTuples && st != node_kind::kSetOfTuplesExternal) return -1;
  CompiledNode n;
  n.kind = CompiledNode::TupleColumn;
  n.slot = s;
  n.name = name->as_str();
  return add(std::move(n));
}

int CompiledTerms::Compiler::block_column(const Value& node) {
  const Value* name = node.get("name");
  if (!name || !name->is_str()) return -1;
  const RefersTo ref = refers_to(node);
  if (ref == RefersTo::Parameter) return param_entry(node, false);
  if (ref != RefersTo::Variable) return -1;
  const ColumnIndex::Block* block = column_model(g).var_indices->block(name->as_str());
  // A variable without a block may still be one declared over tuples, so it gets a second chance
  // there.
  if (!block) return tuple_column(node);
  if (!declared_variable(name->as_str(), node_kind::kDvarIndexed)) return -1;
  const Value* dims = node.get("dimensions");
  // The index count must equal the block's number of dimensions, because dim_slots and fixed are
  // matched with the block's bounds by position.
  if (!dims || !dims->is_sequence() || dims->items().empty() || dims->items().size() > 8 ||
      dims->items().size() != block->lo.size())
    return -1;
  CompiledNode n;
  n.kind = CompiledNode::BlockColumn;
  // The node keeps a bare pointer, so the column model's block must stay alive and in place as
  // long as the compiled terms are used.
  n.block = block;
  // dim_slots and fixed grow together, one entry per dimension. For x[i, 17, k] with i in slot 0
  // and k bound to 5 in outer, dim_slots is 0, -1, -1 and fixed is 0, 17, 5; the 0 stored for i is
  // just a filler.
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
    const Value* it = k == node_kind::kNameReferenceIndex ? dim.get("name")
                      : k == node_kind::kName             ? dim.get("value")
                                                          : nullptr;
    if (!it || !it->is_str()) return -1;
    if (int s = slot_of(it->as_str()); s >= 0) {
      n.dim_slots.push_back(s);
      n.fixed.push_back(0);
      continue;
    }
    const Value* bound = outer.is_map() ? outer.map().find(*it) : nullptr;
    // An index has to be an integer value here, while resolve_name takes whatever plain_number
    // accepts.
    if (!bound || !bound->is_int()) return -1;
    n.dim_slots.push_back(-1);
    n.fixed.push_back(bound->as_int());
  }
  return add(std::move(n));
}

// Resolves one parameter index to a slot, or to slot -1 with a fixed value. slot and fixed are
// written only when it returns true. Literal indices are not handled, so p[3] is not compiled
// although x[3] is.
bool CompiledTerms::Compiler::index_of(const Value& dim, int& slot, int64_t& fixed) const {
  if (!dim.is_map()) return false;
  std::string_view k = dim.node_type();
  const Value* it = k == node_kind::kNameReferenceIndex ? dim.get("name")
                    : k == node_kind::kName             ? dim.get("value")
                                                        : nullptr;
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

// Checks that v is nested lists exactly depth levels deep with ints or floats at the bottom.
// Lengths are not compared, so ragged and empty lists pass. depth must be at least 1.
bool CompiledTerms::Compiler::numeric_lists(const Value& v, size_t depth, size_t& budget) {
  if (!v.is_list()) return false;
  for (const Value& e : v.items()) {
    // Elements of every level are counted: a 2 by 3 table uses 2 + 6 = 8. The counter wraps after
    // reaching zero, but the false returned at once ends the whole check.
    if (budget-- == 0) return false;
    if (depth == 1 ? !(e.is_int() || e.is_float()) : !numeric_lists(e, depth - 1, budget)) return false;
  }
  return true;
}

int CompiledTerms::Compiler::param_entry(const Value& node, bool side_root) {
  const Value* name = node.get("name");
  const Value* dims = node.get("dimensions");
  if (!name || !name->is_str() || !dims || !dims->is_sequence() || dims->items().empty() || dims->items().size() > 8)
    return -1;
  const std::string& n = name->as_str();
  if (refers_to(node) != RefersTo::Parameter) return -1;
  // Just the root of a side refuses a parameter without data at this point; elsewhere the search
  // for its entry below decides.
  if (side_root && is_unbound_param(g, *name)) return -1;
  std::vector<Value> found = model_input(g).decls.find_all(*name, nullptr);
  if (found.size() != 1) return -1;
  const Value& decl = found[0];
  std::string_view dt = kind_of(decl);
  // A prefix test, so every declaration kind whose name begins with parameter is accepted.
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
    // One index that cannot be resolved gives up the whole entry, since dim_slots, fixed and
    // starts must all have one item per dimension.
    if (!index_of(dim, slot, fixed)) return -1;
    c.dim_slots.push_back(slot);
    c.fixed.push_back(fixed);
  }
  // A list's first index, as the lookup takes it from the declaration.
  for (const Value& dim : ddims->items()) {
    // Counting starts at 1 unless a range says otherwise: a dimension 0..4 records 0, while a
    // named set of plain values keeps 1.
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
      // A start that cannot be worked out falls back to 1 and does not stop the compilation.
      start = 1;
    }
    c.starts.push_back(start);
  }
  // Data stored under the name with __map added takes precedence; the plain name is tried only
  // when there is none.
  const Value* entry =
      model_input(g).data_dict.is_map() ? model_input(g).data_dict.map().find(std::string_view(n + "__map")) : nullptr;
  if (!entry && model_input(g).data_dict.is_map()) entry = model_input(g).data_dict.map().find(*name);
  if (!entry) return -1;
  if (entry->is_list()) {
    size_t budget = size_t{1} << 26;
    // The lists must be as deep as there are indices, so a two-index parameter needs a list of
    // lists of numbers. Checking now means evaluation can rely on that shape.
    if (!numeric_lists(*entry, nd, budget)) return -1;
  } else if (entry->is_map()) {
    bool tuple_keys = false;
    // A single tuple key is enough to set the flag for the whole map.
    entry->map().for_each([&](const Value& k, const Value&) { tuple_keys = tuple_keys || k.is_tuple(); });
    c.tuple_keys = tuple_keys;
  } else {
    return -1;
  }
  c.data = *entry;
  return add(std::move(c));
}

}  // namespace tarvo::scipy
