// Compiling sums: over integer ranges (ends fixed or from enclosing loop
// variables, filtered), over a named set of texts or integers (unfiltered),
// and over a set of tuples filtered by a field.
#include <algorithm>
#include <exception>

#include "backends/scipy/compiled/compiler.hpp"
#include "backends/scipy/iterators.hpp"
#include "backends/scipy/state/columns.hpp"
#include "backends/scipy/state/domain_tables.hpp"
#include "backends/scipy/state/model_input.hpp"
#include "model/build_place.hpp"
#include "backends/scipy/error_kinds.hpp"
#include "model/name_refs.hpp"
#include "model/node_kinds.hpp"
#include "model/nodes.hpp"
#include "model/range_bounds.hpp"

namespace tarvo::scipy {

using nodes::kind_of;

// Turns a sum node into a compiled Sum node, or gives -1 when its shape is not covered. In sum,
// each iterator gets the next slot on the shared iterators list, its range comes from range_end or
// set_elements, and the body and filter are compiled while those names are still in scope.
// tuple_sum instead takes a single iterator over a set of tuples whose filter equates a field with
// a number, and keeps a field index and per-element terms rather than a slot. Ends and sets are
// resolved once, at compile time.
bool CompiledTerms::Compiler::range_end(const Value* e, int64_t& fixed, int& slot) {
  if (!e || !e->is_map()) return false;
  if (kind_of(*e) == node_kind::kName && name_refs::refers_to(*e) == name_refs::RefersTo::Index) {
    const Value* v = e->get("value");
    if (v && v->is_str()) {
      if (int k = slot_of(v->as_str()); k >= 0) {
        slot = k;
        return true;
      }
    }
  }
  // Only a bare loop variable can be an end that varies. An end such as i + 1 has no single value
  // at compile time and no slot of its own, so it is refused.
  if (mentions_slot(*e)) return false;
  try {
    fixed = range_bound_dynamic(*e, outer, model_input(g).data_dict, model_input(g).decls);
    return true;
  } catch (const std::exception&) {
    // An end that cannot be evaluated here only makes the sum uncompiled; the error goes no
    // further.
    return false;
  }
}

int CompiledTerms::Compiler::tuple_sum(const Value& node) {
  const Value* its = node.get("iterators");
  const Value* body = node.get("expression");
  const Value* filter = node.get("index_constraint");
  if (!domain_tables(g).domains_settled || !its || !its->is_sequence() || its->items().size() != 1 || !body ||
      !filter || filter->is_none())
    return -1;
  const Value& it = its->items()[0];
  const Value* var = it.is_map() ? it.get("iterator") : nullptr;
  const Value* range = it.is_map() ? it.get("range") : nullptr;
  if (!var || !var->is_str() || !range || !range->is_map() || kind_of(*range) != node_kind::kNamedSet) return -1;
  const Value* set_name = range->get("name");
  // A loop variable of the same name would hide the set, so the name must not have a slot.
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
  // The index node keeps its name under "name" or "value" depending on its kind; any other kind
  // leaves this null and is refused below.
  const Value* at = dk == node_kind::kNameReferenceIndex ? dim.get("name")
                    : dk == node_kind::kName             ? dim.get("value")
                                                         : nullptr;
  if (!at || !at->is_str() || at->as_str() != var->as_str()) return -1;
  if (name_refs::refers_to(*body) != name_refs::RefersTo::Variable ||
      column_model(g).var_indices->block(vname->as_str()))
    return -1;
  std::vector<Value> decls = model_input(g).decls.find_all(*vname, nullptr);
  if (decls.size() != 1 || kind_of(decls[0]) != node_kind::kDvarIndexed) return -1;
  const Value* vdims = decls[0].get("dimensions");
  if (!vdims || !vdims->is_sequence() || vdims->items().size() != 1) return -1;
  const Value& vd = vdims->items()[0];
  if (!vd.is_map() || vd.node_type() != node_kind::kNamedSetDimension) return -1;
  const Value* over = vd.get("name");
  // With v declared over the very set the sum runs over, each element of the domain is an index v
  // was declared for.
  if (!over || !over->is_str() || over->as_str() != set_name->as_str()) return -1;
  // The filter: a field of the element equal to a number free of it.
  std::optional<FilterMatch> plan = plan_filter_match(*filter, *var);
  if (!plan || plan->kind != FilterMatch::Kind::Field) return -1;
  auto t = std::make_shared<TupleSum>();
  // The sum's own iterator is never pushed onto iterators, so this side is compiled with the
  // enclosing loop variables only.
  t->other = form(plan->other);
  // The other side is the number looked up in the index at each combination, so it may not depend
  // on a column.
  if (t->other < 0 || reads_columns(t->other)) return -1;
  t->var = *var;
  t->body = *body;
  t->body_name = vname->as_str();
  t->env = outer.is_map() ? copy_map(outer) : Value::new_map();
  try {
    t->domain = shared_domain(g, *set_name, true);
    if (t->domain) t->index = field_index(g, *plan, t->env, t->domain);
    // index is a plain pointer, so the sum also holds the owner of the indexes to keep it valid.
    t->indexes = domain_tables(g).filter_indexes_;
  } catch (...) {
    // Ordinary errors mean only that this form does not apply; anything else must still reach the
    // caller.
    if (!is_ordinary_error(std::current_exception())) throw;
    clear_fault_place();
    return -1;
  }
  // The other side is compiled as a number, so an index keyed by texts cannot serve it.
  if (!t->domain || !t->index || t->index->texts) return -1;
  const size_t n = t->domain->size();
  // Sums over the same domain object and variable share one cache even when their filters differ,
  // so an element read for one is not read again for the other.
  for (const auto& earlier : tuple_sums)
    if (earlier->domain == t->domain && earlier->body_name == t->body_name) t->read = earlier->read;
  if (!t->read) {
    // The three lists run parallel to the domain, one entry per element position.
    t->read = std::make_shared<TupleSum::Elements>();
    t->read->state.assign(n, TupleSum::Unread);
    t->read->terms.resize(n);
    t->read->constants.assign(n, 0.0);
  }
  // Recorded before the move below, which leaves t empty.
  tuple_sums.push_back(t);
  CompiledNode c;
  c.kind = CompiledNode::Sum;
  c.tuples = std::move(t);
  return add(std::move(c));
}

std::shared_ptr<const std::vector<Value>> CompiledTerms::Compiler::set_elements(const Value& range) {
  const Value* set_name = range.get("name");
  if (!domain_tables(g).domains_settled || !set_name || !set_name->is_str() || slot_of(set_name->as_str()) >= 0)
    return nullptr;
  std::vector<Value> sets = model_input(g).decls.find_all(*set_name, nullptr);
  if (sets.size() != 1) return nullptr;
  std::string_view st = kind_of(sets[0]);
  if (st == node_kind::kSetOfTuples || st == node_kind::kSetOfTuplesExternal) return nullptr;
  std::shared_ptr<const std::vector<Value>> elements;
  try {
    elements = shared_domain(g, *set_name, true);
  } catch (...) {
    if (!is_ordinary_error(std::current_exception())) throw;
    clear_fault_place();
    return nullptr;
  }
  if (!elements) return nullptr;
  // One element of another type rejects the whole set, since a slot is filled from texts or
  // integers here.
  for (const Value& v : *elements)
    if (!v.is_str() && !v.is_int()) return nullptr;
  return elements;
}

int CompiledTerms::Compiler::sum(const Value& node) {
  const Value* filter = node.get("index_constraint");
  // A filter node of none counts as absent; otherwise it would shut out the named sets below,
  // which are taken only unfiltered.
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
      // Names pushed so far are visible, this iterator's own is not yet. With no enclosing loop,
      // sum(i in 1..3, j in 1..i) gives i slot 0, and j slot 1 with hi_slot 0.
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
    } else if (rk == node_kind::kNamedSet && !filter) {
      if (!(si.elements = set_elements(*range))) return -1;
    } else {
      return -1;
    }
    si.slot = static_cast<int>(iterators.size());
    iterators.push_back(name->as_str());
    // slots keeps the deepest count reached and does not shrink when the names are dropped.
    slots = std::max(slots, iterators.size());
    n.iters.push_back(si);
  }
  n.a = form(*body);
  // The filter names the sum's iterators, so it has to be compiled before they are dropped.
  if (n.a >= 0 && filter && !sum_filter(*filter, n, depth_before)) n.a = -1;
  iterators.resize(depth_before);
  if (n.a < 0) return -1;
  return add(std::move(n));
}

}  // namespace tarvo::scipy
