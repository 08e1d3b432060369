// Iterators: the values each loop variable of a sum, forall or count runs
// over. Static unrolling works every iterator's list out on its own; the
// dependent walk works each one out under the values of the ones before it,
// binding them in one working environment. Named ranges and sets follow the
// same rules in both.
#include <unordered_set>

#include "common/interrupts.hpp"
#include "common/pyrepr.hpp"
#include "model/tuple_sets.hpp"
#include "common/builtins.hpp"
#include "model/data_shapes.hpp"
#include "backends/scipy/error_kinds.hpp"
#include "backends/scipy/eval/evaluator.hpp"
#include "backends/scipy/filter_matches.hpp"
#include "common/value.hpp"
#include "common/fault_place.hpp"
#include "backends/scipy/state/domain_tables.hpp"
#include "backends/scipy/state/model_input.hpp"
#include "backends/scipy/iterators.hpp"
#include "model/range_bounds.hpp"
#include "model/node_kinds.hpp"
#include "model/errors.hpp"
#include "backends/scipy/eval_parts.hpp"

namespace tarvo::scipy {

namespace {

std::vector<Value> int_range(int64_t s, int64_t e) {
  std::vector<Value> out;
  if (e < s) return out;
  // The loops check their sizes before they get here; this stops any other
  // caller from asking for more than fits.
  refuse_if_too_large(range_count(s, e), kBytesPerTerm, "values",
                      [&] { return "The range " + std::to_string(s) + ".." + std::to_string(e); });
  out.reserve(static_cast<size_t>(e - s + 1));
  for (int64_t i = s;; ++i) {
    poll_signals();
    out.push_back(Value::integer(i));
    if (i == e) break;
  }
  return out;
}

bool is_set_kind(std::string_view t) {
  return t == node_kind::kSetOfTuples || t == node_kind::kSetOfTuplesExternal || t == node_kind::kSetDeclaration ||
         t == node_kind::kTypedSet || t == node_kind::kTypedSetExternal;
}

// Whether any text inside a node is one of `names`. Each container is read
// once (`seen`): shared subtrees cost one visit, cycles end there.
bool mentions(const Value& node, const std::unordered_set<std::string_view>& names,
              std::unordered_set<const void*>& seen) {
  if (node.is_str()) return names.count(node.as_str()) != 0;
  if (!node.is_sequence() && !node.is_map()) return false;
  RecursionGuard guard(" while reading an iterator range");
  if (!seen.insert(node.identity()).second) return false;
  if (node.is_sequence()) {
    for (const Value& x : node.items())
      if (mentions(x, names, seen)) return true;
    return false;
  }
  bool hit = false;
  node.map().for_each(
      [&](const Value& k, const Value& v) { hit = hit || mentions(k, names, seen) || mentions(v, names, seen); });
  return hit;
}

bool mentions(const Value& node, const std::unordered_set<std::string_view>& names) {
  std::unordered_set<const void*> seen;
  return mentions(node, names, seen);
}

}  // namespace

// Whether a bound reads an array entry or a field (1..len[s]), which the
// evaluator reads under the loop's environment.
static bool reads_entries(const Value& expr) {
  if (!expr.is_map()) return false;
  std::string_view kind = expr.node_type();
  if (kind == node_kind::kIndexedName || kind == node_kind::kFieldAccess) return true;
  bool found = false;
  expr.map().for_each([&](const Value&, const Value& v) {
    if (found) return;
    if (v.is_map()) found = reads_entries(v);
    else if (v.is_sequence())
      for (const Value& x : v.items()) found = found || reads_entries(x);
  });
  return found;
}

// A bound of a range: with the environment first, then numeric data, then
// the end of a named inline range; a name nothing resolves is an error.
static int64_t range_bound(const EvalParts& g, const Value& expr, const Value& env) {
  if (expr.is_number()) return bound_to_int(expr);
  if (reads_entries(expr)) {
    LinearForm f = Evaluator(g).eval(expr, env);
    if (!f.ground()) throw data_fault("A range bound reads a decision variable");
    return bound_to_int(f.constant);
  }
  return range_bound_dynamic(expr, env, model_input(g).data_dict, model_input(g).decls);
}

std::vector<Value> named_domain(ModelInput& input, DomainTables& domains, const Value& name) {
  if (auto bounds = named_range_bounds(name, input.data_dict, input.decls))
    return int_range(bounds->first, bounds->second);
  const Value* entry = input.data_dict.map().find(name);

  const Value* set_decl = nullptr;
  std::vector<Value> named = input.decls.find_all(name, nullptr);
  for (const Value& d : named)
    if (is_set_kind(d.node_type())) {
      set_decl = &d;
      break;
    }
  if (!set_decl) throw not_found_error("range or set", str_clipped(name));
  std::string_view t = set_decl->node_type();
  Value elements;
  if (t == node_kind::kSetOfTuples || t == node_kind::kSetOfTuplesExternal) {
    elements = tuple_set(input, domains, str(name));
  } else if (t == node_kind::kSetDeclaration) {
    if (entry && !entry->is_none()) elements = *entry;
    else elements = set_decl->get_or("value", Value::list());
  } else {
    const Value* v = set_decl->get("value");
    if (entry) elements = *entry;
    else elements = v && v->truthy() ? *v : Value::list();
  }
  // Set data may come as a record holding its elements.
  if (elements.is_map())
    if (const Value* els = elements.get("elements")) elements = *els;
  return iterate_items(elements);
}

std::vector<Value> set_domain(ModelInput& input, DomainTables& domains, const Value& name) {
  const Value* decl = input.decls.find(name, nullptr);
  std::string_view t = decl && decl->truthy() ? decl->node_type() : std::string_view();
  // Sets of tuples bind tuples, whatever shape the data gives the elements in.
  if (t == node_kind::kSetOfTuples || t == node_kind::kSetOfTuplesExternal)
    return iterate_items(tuple_set(input, domains, str(name)));
  if (t == node_kind::kRangeInline) return named_domain(input, domains, name);
  const Value* entry = input.data_dict.map().find(name);
  // A loop over a name that nothing declares or gives would run over nothing
  // and drop its constraints or terms without a word.
  if (!decl && !entry) throw not_found_error("range or set", str_clipped(name));
  Value elements = entry ? *entry : Value();
  if (elements.is_map())
    if (const Value* els = elements.get("elements")) elements = *els;
  if (elements.is_none()) {
    if (t == node_kind::kTypedSet || t == node_kind::kTypedSetExternal || t == node_kind::kSetDeclaration) {
      const Value* v = decl->get("value");
      elements = v && v->truthy() ? *v : Value::list();
    } else {
      elements = Value::list();
    }
  }
  return iterate_items(elements);
}

void forget_domains(DomainTables& domains) {
  domains.domains_settled = false;
  domains.domain_cache_.clear();
  domains.tuple_set_cache_.clear();
  domains.filter_indexes_.reset();
}

Value tuple_set(const ModelInput& input, const DomainTables& domains, const std::string& name) {
  if (!domains.domains_settled) return get_tuple_set(name, input.ast, input.data_dict);
  auto it = domains.tuple_set_cache_.find(name);
  if (it == domains.tuple_set_cache_.end())
    it = domains.tuple_set_cache_.emplace(name, get_tuple_set(name, input.ast, input.data_dict)).first;
  return it->second;
}

std::shared_ptr<const std::vector<Value>> shared_domain(const EvalParts& g, const Value& name, bool set_kind) {
  auto make = [&] {
    return std::make_shared<const std::vector<Value>>(set_kind ? set_domain(model_input(g), domain_tables(g), name)
                                                               : named_domain(model_input(g), domain_tables(g), name));
  };
  if (!domain_tables(g).domains_settled || !name.is_str()) return make();
  std::string key = (set_kind ? "s:" : "r:") + name.as_str();
  auto it = domain_tables(g).domain_cache_.find(key);
  if (it == domain_tables(g).domain_cache_.end()) it = domain_tables(g).domain_cache_.emplace(key, make()).first;
  return it->second;
}

namespace {

// The elements of an indexed set: the data entry walked with the index values
// (maps by key, lists from 1).
std::vector<Value> indexed_set_domain(const EvalParts& g, const Value& rng, const Value& env, bool every_element) {
  const Value& name = rng.at("name");
  std::vector<Value> idx_values;
  const Value* dims = rng.get("dimensions");
  if (dims && (every_element ? dims->truthy() : true)) {
    Evaluator ev(g);
    for (const Value& d : iterate_items(*dims)) {
      if (!every_element && !d.is_map()) continue;
      idx_values.push_back(ev.eval_index_expr(d, env));
    }
  }
  const Value* entry = model_input(g).data_dict.map().find(name);
  if (!entry && !model_input(g).decls.find(name, nullptr)) throw not_found_error("range or set", str_clipped(name));
  Value current = entry ? *entry : Value::list();
  for (const Value& v : idx_values) {
    if (current.is_map()) {
      const Value* hit = current.map().find(v);
      if (!hit)
        throw data_fault("The indexed set '" + str_clipped(name, 60) + "' has no data for the index " +
                         repr_clipped(v, 60));
      current = *hit;
    } else if (current.is_sequence()) {
      Value iv = integral_normalised(v);
      if (iv.is_float())
        throw HardSemanticError("Index " + repr_clipped(v, 60) + " of the indexed set '" + str_clipped(name, 60) +
                                "' is not an integer");
      int64_t pos = py_int(iv, "The index of an indexed set");
      const auto& items = current.items();
      // Positions count from 1: 0 and below address nothing.
      if (pos < 1 || static_cast<size_t>(pos) > items.size())
        throw data_fault("Index " + std::to_string(pos) + " of the indexed set '" + str_clipped(name, 60) +
                         "' is out of its range 1.." + std::to_string(items.size()));
      current = items[static_cast<size_t>(pos - 1)];
    } else {
      current = Value::list();
      break;
    }
  }
  if (!current.truthy()) return {};
  return iterate_items(current);
}

}  // namespace

std::pair<std::vector<Value>, std::vector<Value>> unroll_iterators(const EvalParts& g, const Value& iterators,
                                                                   const Value& env_in, const Unrolling& loop) {
  require_list(iterators, "iterators");
  require_dict_or_none(env_in, "env");
  Value env = env_in.is_none() ? Value::new_map() : env_in;
  std::vector<Value> vars, ranges;
  // Combinations so far: each range is checked with the ones before it
  // before its values are made.
  long double combinations = 1;
  auto check = [&](long double count) {
    combinations *= count;
    refuse_if_too_large(combinations, loop.bytes_each, loop.things, [&] { return capitalised(loop.text(iterators)); });
  };
  for (const Value& it : iterators.items()) {
    const Value& var = it.at("iterator");
    const Value& rng = it.at("range");
    const Value& type = rng.at("type");
    std::string_view t = type.is_str() ? std::string_view(type.as_str()) : std::string_view();
    std::vector<Value> values;
    if (type.is_str() && t == node_kind::kRangeSpecifier) {
      int64_t s = range_bound(g, rng.at("start"), env);
      int64_t e = range_bound(g, rng.at("end"), env);
      check(range_count(s, e));
      values = int_range(s, e);
    } else if (type.is_str() && (t == node_kind::kNamedRange || t == node_kind::kNamedSet)) {
      if (auto bounds = named_range_bounds(rng.at("name"), model_input(g).data_dict, model_input(g).decls)) {
        check(range_count(bounds->first, bounds->second));
        values = int_range(bounds->first, bounds->second);
      } else {
        values = named_domain(model_input(g), domain_tables(g), rng.at("name"));
        check(static_cast<long double>(values.size()));
      }
    } else if (type.is_str() && t == node_kind::kIndexedSet) {
      values = indexed_set_domain(g, rng, env, false);
      check(static_cast<long double>(values.size()));
    } else {
      throw unsupported_type_error("iterator range type", str_clipped(type));
    }
    ranges.push_back(Value::list(std::move(values)));
    vars.push_back(var);
  }
  return {std::move(vars), std::move(ranges)};
}

void walk_iterators_dynamic(const EvalParts& g, const Value& iterators, const Value& outer_env,
                            const std::function<void(const Value&, const std::vector<Value>&)>& visit,
                            const Unrolling& loop) {
  require_list(iterators, "iterators");
  require_dict(outer_env, "outer_env");
  struct Described {
    const Unrolling& loop;
    const Value& iterators;
  } described{loop, iterators};
  WorkScope scope(
      [](const void* p) {
        auto* d = static_cast<const Described*>(p);
        return d->loop.text(d->iterators);
      },
      &described);
  const auto& its = iterators.items();
  Value work = copy_map(outer_env);
  std::vector<Value> loop_names;
  for (const Value& it : its) loop_names.push_back(it.is_map() ? it.get_or("iterator", Value()) : Value());

  // A domain that mentions no loop variable is the same under every prefix: work it out once.
  struct Domain {
    std::shared_ptr<const std::vector<Value>> values;
    std::optional<int64_t> int_start;  // the values are the integers from here on
    bool shared = false;                // the build's own copy, alive for the whole build
  };
  std::vector<std::optional<Domain>> fixed(its.size());
  std::vector<char> independent(its.size(), 0);
  std::unordered_set<std::string_view> text_names;  // the names as texts, looked up at every text of a range
  for (const Value& n : loop_names)
    if (n.is_str()) text_names.insert(n.as_str());
  for (size_t i = 0; i < its.size(); ++i)
    independent[i] = !mentions(its[i].is_map() ? its[i].get_or("range", Value()) : its[i], text_names);

  // The filter may pick the last iterator's values without a test of each.
  std::optional<FilterMatch> match;
  if (loop.filter && !loop.filter->is_none() && !its.empty())
    match = plan_filter_match(*loop.filter, loop_names.back());

  auto integers = [](int64_t s, int64_t e) {
    Domain d;
    d.values = std::make_shared<const std::vector<Value>>(int_range(s, e));
    if (e >= s) d.int_start = s;
    return d;
  };
  // `before`: the combinations of the loops outside this one on the current
  // path; the domain is refused before it is made when with them it cannot fit.
  auto refuse_combinations = [&](long double count) {
    refuse_if_too_large(count, loop.bytes_each, loop.things, [&] { return capitalised(loop.text(iterators)); });
  };
  // `picked`: the filter may pick this domain's values; the combinations are
  // counted after it picks, and here only the values themselves.
  auto domain_for = [&](const Value& it, const Value& env, long double before, bool picked) -> Domain {
    auto check = [&](long double count) {
      if (!picked) return refuse_combinations(before * count);
      refuse_if_too_large(count, kBytesPerTerm, "values", [&] { return capitalised(loop.text(iterators)); });
    };
    Value rng = it.is_map() ? it.get_or("range", Value()) : Value();
    if (!rng.truthy()) rng = Value::new_map();
    Value type = rng.is_map() ? rng.get_or("type", Value()) : Value();
    std::string_view t = type.is_str() ? std::string_view(type.as_str()) : std::string_view();
    Domain out;
    if (type.is_str() && t == node_kind::kRangeSpecifier) {
      int64_t s = range_bound(g, rng.get_or("start", Value()), env);
      int64_t e = range_bound(g, rng.get_or("end", Value()), env);
      check(range_count(s, e));
      return integers(s, e);
    }
    if (type.is_str() && t == node_kind::kNamedRange) {
      if (auto bounds = named_range_bounds(rng.at("name"), model_input(g).data_dict, model_input(g).decls)) {
        check(range_count(bounds->first, bounds->second));
        return integers(bounds->first, bounds->second);
      }
      out.values = shared_domain(g, rng.at("name"), false);
      out.shared = domain_tables(g).domains_settled;
    } else if (type.is_str() && (t == node_kind::kNamedSet || t == node_kind::kNamedSetDimension)) {
      out.values = shared_domain(g, rng.at("name"), true);
      out.shared = domain_tables(g).domains_settled;
    } else if (type.is_str() && t == node_kind::kIndexedSet) {
      out.values = std::make_shared<const std::vector<Value>>(indexed_set_domain(g, rng, env, true));
    } else {
      throw unsupported_type_error("iterator range type", str_clipped(type));
    }
    check(static_cast<long double>(out.values->size()));
    return out;
  };

  std::vector<Value> values;
  std::function<void(size_t, long double)> rec = [&](size_t idx, long double before) {
    RecursionGuard guard(" while walking the iterators");  // one level per iterator
    if (idx == its.size()) {
      if (loop.combinations) *loop.combinations = before;
      visit(work, values);
      return;
    }
    const Value& it = its[idx];
    const Value& var = loop_names[idx];
    Domain local;
    const Domain* domain;
    const bool last_picked = match && idx + 1 == its.size();
    if (independent[idx]) {
      if (!fixed[idx]) fixed[idx] = domain_for(it, work, before, last_picked);
      domain = &*fixed[idx];
    } else {
      local = domain_for(it, work, before, last_picked);
      domain = &local;
    }
    const std::vector<Value>& dv = *domain->values;
    // The loop's name is bound at each step and let go once the loop ends
    // (a new value replaces the last in place: no key leaves the map and
    // comes back at every step).
    bool bound = false;
    auto step = [&](const Value& v, long double through) {
      poll_signals();
      work.map().set(var, v);
      bound = true;
      values.push_back(v);
      rec(idx + 1, through);
      values.pop_back();
    };
    auto unbind = [&] {
      if (bound) work.map().erase(var);
    };
    if (last_picked) {
      if (auto picked = filter_matches(g, *match, work, domain->values, domain->int_start, domain->shared)) {
        // The combinations the filter leaves, as far as the walk can tell.
        const long double through = before * static_cast<long double>(picked->size());
        refuse_combinations(through);
        for (size_t k : *picked) step(dv[k], through);
        return unbind();
      }
      refuse_combinations(before * static_cast<long double>(dv.size()));
    }
    const long double through = before * static_cast<long double>(dv.size());
    for (const Value& v : dv) step(v, through);
    unbind();
  };
  rec(0, 1);
}

std::vector<std::pair<Value, Value>> iterate_iterators_dynamic(const EvalParts& g, const Value& iterators,
                                                               const Value& outer_env) {
  std::vector<std::pair<Value, Value>> out;
  walk_iterators_dynamic(g, iterators, outer_env, [&](const Value& env, const std::vector<Value>& values) {
    out.emplace_back(copy_map(env), Value::tuple(values));
  });
  return out;
}

}  // namespace tarvo::scipy
