// Name lookup: a name of the model, with or without indices, read as what
// the tree says it stands for (an index of the iterator environment, a
// decision variable's column, the data of a parameter, the inline value of
// the model); a name the tree leaves unresolved is looked for in that order.
#include <cmath>

#include "common/host_builtins.hpp"
#include "common/pyrepr.hpp"
#include "common/builtins.hpp"
#include "model/data_shapes.hpp"
#include "backends/scipy/error_kinds.hpp"
#include "backends/scipy/data_pass.hpp"
#include "common/value.hpp"
#include "backends/scipy/state/script_state.hpp"
#include "common/fault_place.hpp"
#include "backends/scipy/logging.hpp"
#include "backends/scipy/column_index.hpp"
#include "backends/scipy/state/column_lookup.hpp"
#include "backends/scipy/state/domain_tables.hpp"
#include "backends/scipy/state/memo_tables.hpp"
#include "backends/scipy/state/model_input.hpp"
#include "backends/scipy/host.hpp"
#include "backends/scipy/column_names.hpp"
#include "backends/scipy/lookups.hpp"
#include "model/errors.hpp"
#include "model/range_bounds.hpp"
#include "model/name_refs.hpp"
#include "model/node_kinds.hpp"
#include "backends/scipy/state/model_reads.hpp"
#include "backends/scipy/passes.hpp"

namespace tarvo::scipy {

using name_refs::RefersTo;

namespace {

// Keeps one text value per distinct string and thread. The reference stays valid while the thread
// runs, because entries are not removed and an unordered_map does not move its elements when it
// grows.
const Value& text_value(std::string_view s) {
  static thread_local std::unordered_map<std::string, Value> cache;
  auto it = cache.find(std::string(s));
  if (it == cache.end()) it = cache.emplace(std::string(s), Value::str(std::string(s))).first;
  return it->second;
}

std::string indices_text(const std::vector<Value>* indices) {
  if (!indices) return "None";
  return repr(Value::list(*indices));
}

std::string not_found_message(const Value& name, const std::vector<Value>* indices) {
  return "Parameter or variable '" + str_clipped(name) + "' with indices " + clipped(indices_text(indices), 200) +
         " not found in environment." + where_text();
}

// A declared name read at an index it has no entry for is said in the words
// of the gurobipy back end too; a name nothing declares keeps the words above.
std::string missing_entry_message(const ModelInput& input, const Value& name, const std::vector<Value>* indices) {
  if (!indices || input.decls.find_all(name, nullptr).empty()) return not_found_message(name, indices);
  return missing_entry_text(str_clipped(name), clipped(indices_text(indices), 200)) + where_text();
}

// name[i1][i2]... for a reference nothing resolved.
std::string symbolic_reference(const Value& name, const std::vector<Value>* indices) {
  // Without indices the name stands alone. For x with indices 1 and 2 the result is x[1][2]; an
  // empty index list gives x[].
  std::string out = str(name);
  if (!indices) return out;
  out += "[";
  for (size_t i = 0; i < indices->size(); ++i) {
    if (i) out += "][";
    out += str((*indices)[i]);
  }
  return out + "]";
}

// The data entry of a parameter: its "__map" entry when present (whatever it holds), else its own.
const Value* param_entry(const Value& data, const Value& name) {
  const MapObj& m = data.map();
  if (name.is_str()) {
    // One buffer per thread is reused for the key, so repeated lookups need not allocate a new
    // text. Each call overwrites it.
    static thread_local std::string key;
    key.assign(name.as_str());
    key += "__map";
    if (const Value* v = m.find(std::string_view(key))) return v;
  }
  return m.find(name);
}

// Python's `x in container` for the domain check of set dimensions.
bool member_of(const Value& container, const Value& x) {
  // A sequence is scanned for an equal element, a map is asked for the key and a text for a
  // substring, so "b" is in "abc". Other kinds of container raise a TypeError.
  if (container.is_sequence()) {
    for (const Value& e : container.items())
      if (py_equal(e, x)) return true;
    return false;
  }
  if (container.is_map()) return container.map().contains(x);
  if (container.is_str()) {
    if (!x.is_str()) throw TypeError("'in <string>' requires string as left operand, not " + x.type_name());
    return container.as_str().find(x.as_str()) != std::string::npos;
  }
  throw TypeError("argument of type '" + container.type_name() + "' is not iterable");
}

// v[pos], positions from 0; a position below zero is not found. Texts give a
// new one-character text, kept in `holder`.
const Value* item_at(const Value& v, int64_t pos, Value& holder) {
  // For a sequence the pointer leads into the value's own items, for a text to `holder`, so both
  // must outlive the use of the result. The test for a negative position has to come before the
  // cast to size_t.
  if (v.is_sequence()) {
    const auto& items = v.items();
    if (pos < 0 || static_cast<size_t>(pos) >= items.size())
      throw IndexError(std::string(v.is_list() ? "list" : "tuple") + " index out of range");
    return &items[static_cast<size_t>(pos)];
  }
  if (v.is_str()) {
    holder = host_text_item(v.as_str(), pos);
    return &holder;
  }
  throw TypeError("'" + v.type_name() + "' object is not subscriptable");
}

}  // namespace

// ---- entry -----------------------------------------------------------------------

bool is_declared_name(const ModelInput& input, const ColumnModel& columns, const Value& name, const Value& env) {
  // The keyed lookups come first and the scan over the column names last. The environment may be
  // something other than a map here, so that is tested before it is read.
  if (env.is_map() && env.map().contains(name)) return true;
  const MapObj& data = input.data_dict.map();
  if (data.contains(name)) return true;
  if (!input.decls.find_all(name, nullptr).empty()) return true;
  if (!name.is_str()) return false;
  const std::string& n = name.as_str();
  if (has_column(columns, n) || data.contains(std::string_view(n + "__map"))) return true;
  // Columns made without a declaration (an element of a variable the model tree does not declare).
  for (std::string_view col : column_table(columns).order())
    if (col.size() > n.size() && col.compare(0, n.size(), n) == 0 && (col[n.size()] == '_' || col[n.size()] == '['))
      return true;
  return false;
}

bool param_lookup_replaced(const EvalParts& g) { return host().param_lookup_replaced(g.owner.self); }

LookupResult lookup_var_or_param(const EvalParts& g, const Value& name, const std::vector<Value>* indices,
                                 const Value& env, bool default_zero_if_missing, RefersTo ref) {
  // Both checks run before the host is asked for a replacement. `ref` is not handed to the
  // replacement; it only steers resolve_param_value.
  require_text(name, "name");
  require_dict_or_none(env, "env");
  bool flag = default_zero_if_missing;
  // A replacement stored on the instance answers instead of the method.
  if (std::optional<ReplacedLookup> r =
          host().replaced_param_lookup(g.owner.self, model_conv(g.in), name, indices, env, flag))
    return LookupResult{r->is_variable, std::move(r->value), r->is_symbolic};
  return resolve_param_value(g, name, indices, env, flag, ref);
}

namespace {

// The value of a name the data gives (a parameter, a set, a range), else
// the model's inline value; nothing when neither has it.
std::optional<LookupResult> data_value(const EvalParts& g, const Value& name, const std::vector<Value>* indices,
                                       const Value& env, bool default_zero_if_missing) {
  try {
    // A plain SemanticError here only means that the data gave no answer, and the inline value is
    // tried next. A hard one is caught first and leaves at once, so that it is not mistaken for a
    // missing entry.
    return resolve_parameter(g, name, indices, env, default_zero_if_missing);
  } catch (const HardSemanticError&) {
    throw;
  } catch (const SemanticError&) {
  }
  try {
    return resolve_ast_parameter(g, name, indices);
  } catch (const HardSemanticError&) {
    throw;
  } catch (const SemanticError&) {
  }
  return std::nullopt;
}

}  // namespace

LookupResult resolve_param_value(const EvalParts& g, const Value& name, const std::vector<Value>* indices,
                                 const Value& env_in, bool default_zero_if_missing, RefersTo ref) {
  require_text(name, "name");
  require_dict_or_none(env_in, "env");
  Value fresh;
  // An empty map stands in for a missing environment, because the steps below read it as a map
  // without testing again.
  if (env_in.is_none()) fresh = Value::new_map();
  const Value& env = env_in.is_none() ? fresh : env_in;

  auto bound = [&]() -> std::optional<LookupResult> {
    // Loop variables are bound to whole values, so a reference with indices is not answered from
    // the environment.
    if (!indices)
      if (const Value* v = env.map().find(name)) return LookupResult{false, *v, false};
    return std::nullopt;
  };
  std::optional<LookupResult> found;
  // A resolved reference is looked for in its one place only, so a parameter cannot be answered by
  // a column of the same name. Only an unresolved one goes through all three places, and there the
  // first hit wins: a loop variable hides a column, and a column hides data.
  switch (ref) {
    case RefersTo::Index: found = bound(); break;
    case RefersTo::Variable: found = resolve_variable(g, name, indices); break;
    case RefersTo::Parameter:
    case RefersTo::Set:
    case RefersTo::Range:
    case RefersTo::Dexpr: found = data_value(g, name, indices, env, default_zero_if_missing); break;
    case RefersTo::Unknown:
      // Not resolved by the checks: the environment, the columns, the data.
      found = bound();
      if (!found) found = resolve_variable(g, name, indices);
      if (!found) found = data_value(g, name, indices, env, default_zero_if_missing);
      break;
  }
  if (found) return std::move(*found);
  // Instead of an error the caller gets the reference as text, marked symbolic by the last field.
  // A name read as an index or a variable ends here when nothing is bound or no column exists.
  if (default_zero_if_missing) return LookupResult{false, Value::str(symbolic_reference(name, indices)), true};
  std::string msg = missing_entry_message(model_input(g), name, indices);
  // Said once, by the error itself; the log keeps it for tracing.
  if (module_log(g).debug_on()) module_log(g).debug("[resolve_param_value] SemanticError: " + msg);
  // A name that nothing declares is a fault of the model wherever it stands.
  if (!is_declared_name(model_input(g), column_model(g), name, env)) throw HardSemanticError(msg);
  throw SemanticError(msg);
}

Value normalize_index(const Value& idx) {
  // Lists become tuples at every depth, so [1, [2, 3]] gives (1, (2, 3)); a value that is not a
  // sequence comes back unchanged.
  if (!idx.is_sequence()) return idx;
  RecursionGuard guard(" while normalising an index");
  std::vector<Value> out;
  for (const Value& e : idx.items()) out.push_back(normalize_index(e));
  return Value::tuple(std::move(out));
}

// ---- columns -------------------------------------------------------------------

// What the column lookup asks of the column names, brought up to date.
const MemoTables::ColumnNameFacts& column_name_facts(const ColumnModel& columns, const MemoTables& memo);

// True when some column starts with the name followed by an underscore. The column x_1_2 makes it
// true for x and for x_1, but not for x_1_2 itself.
bool begins_column_name(const ColumnModel& columns, const MemoTables& memo, const std::string& name) {
  return column_name_facts(columns, memo).underscore_prefixes.count(name) != 0;
}

const MemoTables::ColumnNameFacts& column_name_facts(const ColumnModel& columns, const MemoTables& memo) {
  // The facts live in the memo tables and are extended in place, so the reference returned by an
  // earlier call shows later updates too.
  MemoTables::ColumnNameFacts& f = memo.column_facts_;
  const ColumnIndex::Names order = column_table(columns).order();
  // Only names added at the end since the last call are read. A shorter table, or another name at
  // the last position read, means that the columns were replaced, and everything is gathered anew.
  // The names before that position are taken as unchanged if it still matches.
  bool replaced = order.size() < f.seen || (f.seen > 0 && order[f.seen - 1] != f.last_seen);
  if (replaced) f = MemoTables::ColumnNameFacts{};
  for (size_t i = f.seen; i < order.size(); ++i) {
    const std::string_view k = order[i];
    if (k.find_first_of("()") != std::string_view::npos) f.paren_names.emplace_back(k);
    // A block's columns follow one another: the prefixes a name shares with
    // the one before are in already, and only the rest are made and hashed.
    const std::string_view before = i ? order[i - 1] : std::string_view();
    bool shared = true;
    // After x_1_2 the name x_2_1 shares the prefix x, which is skipped; x_2 differs from x_1 and
    // is added. Once one prefix differs, each longer one contains the difference, so `shared`
    // stays false for the rest of the name.
    for (size_t p = k.find('_'); p != std::string_view::npos; p = k.find('_', p + 1)) {
      shared = shared && p < before.size() && before[p] == '_' && before.substr(0, p) == k.substr(0, p);
      if (!shared) f.underscore_prefixes.emplace(std::string(k.substr(0, p)), 1);
    }
  }
  f.seen = order.size();
  // The last name is kept as a text of its own for the comparison at the next call, since the
  // table hands out views.
  if (f.seen) f.last_seen.assign(order[f.seen - 1]);
  return f;
}

// Answers with the column's name, not its value. The order is: the scalar column, a renamed
// column, the spelled name, then a name that differs only in parentheses. If none exists, the
// declared domain decides between a SemanticError for an index outside it and an empty result.
std::optional<LookupResult> resolve_variable(const EvalParts& g, const Value& name, const std::vector<Value>* indices) {
  require_text(name, "name");
  const std::string& n = name.as_str();
  bool dbg = module_log(g).debug_on();
  if (!indices) {
    if (has_column(g, n)) {
      if (dbg) module_log(g).debug("[resolve_variable] Found scalar variable: " + n);
      return LookupResult{true, name, false};
    }
    if (dbg) module_log(g).debug("[resolve_variable] Scalar variable not found: " + n);
    return std::nullopt;
  }

  // Only a column whose name begins with the name and "_" can answer by name.
  bool by_name = column_name_facts(column_model(g), memo_tables(g)).underscore_prefixes.count(n) != 0;
  // Indices are brought to one form before the name is spelled, since column names are compared as
  // text. A boolean becomes an integer, so true reads the same column as 1.
  std::vector<Value> norm;
  norm.reserve(indices->size());
  for (const Value& idx : *indices)
    norm.push_back(idx.is_bool() ? Value::integer(idx.as_int()) : integral_normalised(idx));
  std::string vname;
  // For x with indices 2 and 3 the built name is x_2_3. It stays empty when no column can answer
  // and debug is off; the steps that search the columns by it are all guarded by by_name.
  if (by_name || dbg) {
    vname = n + "_";
    for (size_t i = 0; i < norm.size(); ++i) {
      const Value& v = norm[i];
      if (i) vname += '_';
      if (v.is_int()) vname += std::to_string(v.as_int());
      else append_index_text(vname, v);
    }
  }
  auto norm_text = [&]() { return repr(Value::list(norm)); };
  if (dbg)
    module_log(g).debug("[resolve_variable] Trying indexed variable: " + vname + " (indices=" + norm_text() + ")");
  auto in_block = [&]() {
    std::vector<int64_t> ints;
    ints.reserve(norm.size());
    // A block is addressed by whole numbers only. One index of another kind gives up on the block,
    // and the lookup by the spelled name follows.
    for (const Value& v : norm) {
      if (!v.is_int()) return false;
      ints.push_back(v.as_int());
    }
    return column_table(g).find_in_block(n, ints, vname) != nullptr;
  };
  // A column renamed for a clash is found by its owner before the spelled name is.
  if (by_name && column_table(g).any_renamed() && column_table(g).renamed_from(vname)) {
    // The owner is asked for with the index texts kept apart, because the joined name is the very
    // thing that clashed. Without a renamed column for these indices the spelled name is tried
    // next.
    std::vector<std::string> parts;
    for (const Value& v : norm)
      parts.push_back(v.is_int() ? std::to_string(v.as_int()) : v.is_str() ? v.as_str() : str(v));
    if (const std::string* own = renamed_column(g, n, parts, vname)) {
      if (dbg) module_log(g).debug("[resolve_variable] Found renamed indexed variable: " + *own);
      return LookupResult{true, Value::str(*own), false};
    }
  }
  if (by_name && (in_block() || has_column(g, vname))) {
    if (dbg) module_log(g).debug("[resolve_variable] Found indexed variable: " + vname);
    return LookupResult{true, Value::str(vname), false};
  }

  // The same name without parentheses.
  auto strip = [](std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char ch : s)
      if (ch != '(' && ch != ')') out += ch;
    return out;
  };
  std::string prefix = n + "_";
  // The name and its underscore must match exactly; parentheses are ignored in the comparison as a
  // whole. The built name x_a thus finds a column x_(a).
  auto matches = [&](std::string_view k, const std::string& target) {
    return k.compare(0, prefix.size(), prefix) == 0 && strip(k) == target;
  };
  bool vname_parens = vname.find_first_of("()") != std::string::npos;
  // Both sides of the comparison must be free of parentheses, so they are taken out of the built
  // name once, ahead of the loop.
  std::string target = vname_parens ? strip(vname) : vname;
  // Without parentheses in the built name only a column with some can match.
  auto first_match = [&](const auto& candidates) -> std::optional<LookupResult> {
    for (std::string_view k : candidates)
      if (matches(k, target)) {
        if (dbg) module_log(g).debug("[resolve_variable] Found symbolic indexed variable: " + std::string(k));
        return LookupResult{true, Value::str(std::string(k)), false};
      }
    return std::nullopt;
  };
  if (by_name) {
    // A built name with parentheses may also match a column without any, so then all columns are
    // scanned. The first match in column order wins.
    std::optional<LookupResult> found =
        vname_parens ? first_match(column_table(g).order())
                     : first_match(column_name_facts(column_model(g), memo_tables(g)).paren_names);
    if (found) return *found;
  }

  // Domain check of an indexed decision variable.
  std::vector<std::string> details;
  // Reached only when no column answered. What is gathered here tells an index outside the
  // declared domain, which is an error, from a column that simply does not exist.
  try {
    const Value* decl = model_input(g).decls.find(name, nullptr);
    if (decl && decl->truthy() && decl->node_type() == node_kind::kDvarIndexed) {
      Value dims_v = decl->get_or("dimensions", Value::list());
      const auto& dims = iterate_items(dims_v);
      // With another number of indices than declared dimensions the positions cannot be paired, so
      // no domain check is made.
      if (dims.size() == norm.size()) {
        // Both ends belong to the range: 6 against 1..5 is noted as "6 not in [1..5]", while 5
        // passes. A value that is not integral, or is a BigInt, counts as outside and is not read
        // as a 64-bit number.
        auto range_test = [&](const Value& start, const Value& end, const Value& idx) {
          int64_t s = bound_to_int(range_bound(start, model_input(g).data_dict));
          int64_t e = bound_to_int(range_bound(end, model_input(g).data_dict));
          bool outside = !idx.is_integral() || idx.kind() == Kind::BigInt;
          if (!outside) {
            int64_t x = idx.as_int();
            outside = x < s || x > e;
          }
          if (outside) details.push_back(str(idx) + " not in [" + std::to_string(s) + ".." + std::to_string(e) + "]");
        };
        for (size_t i = 0; i < dims.size(); ++i) {
          const Value& dim = dims[i];
          const Value& idx = norm[i];
          std::string_view dtyp = dim.node_type();
          if (dtyp == node_kind::kRangeIndex) {
            range_test(dim.at("start"), dim.at("end"), idx);
          } else if (dtyp == node_kind::kNamedRangeDimension) {
            const Value* rng =
                model_input(g).decls.find(dim.get_or("name", Value()), &text_value(node_kind::kRangeInline));
            // Without an inline range declared under this name the dimension is left unchecked.
            if (rng) range_test(rng->at("start"), rng->at("end"), idx);
          } else if (dtyp == node_kind::kNamedSetDimension) {
            Value set_name = dim.get_or("name", Value());
            std::optional<Value> set_vals;
            const Value* set_decl = model_input(g).decls.find(set_name, nullptr);
            // The data entry goes before the declaration. If it is a map, its "elements" are the
            // set when it has them; otherwise the map itself serves, and membership is then tested
            // on its keys.
            if (const Value* raw = model_input(g).data_dict.map().find(set_name)) {
              const Value* els = raw->is_map() ? raw->get("elements") : nullptr;
              set_vals = els ? *els : *raw;
            } else if (set_decl) {
              std::string_view st = set_decl->node_type();
              if (st == node_kind::kTypedSet) {
                const Value* v = set_decl->get("value");
                // A typed set with no value counts as empty, so every index falls outside it. A
                // set of tuples with no value leaves set_vals unset below, and its dimension is
                // not checked.
                set_vals = v && v->truthy() ? *v : Value::list();
              } else if (st == node_kind::kSetOfTuples || st == node_kind::kSetOfTuplesExternal) {
                const Value* v = set_decl->get("value");
                if (v && v->truthy()) {
                  std::vector<Value> tuples;
                  // Each record is reduced to a plain tuple of its elements, the form in which a
                  // tuple index can compare equal to it.
                  for (const Value& rec : iterate_items(*v))
                    tuples.push_back(Value::tuple(iterate_items(rec.at("elements"))));
                  set_vals = Value::list(std::move(tuples));
                }
              }
            }
            if (set_vals && !set_vals->is_none() && !member_of(*set_vals, idx))
              details.push_back(str(idx) + " not in " + str(set_name));
          }
        }
      }
    }
  } catch (const SemanticError&) {
    // Errors of the model pass through. Another ordinary error, such as a TypeError from
    // member_of, means that the domain could not be checked, and the variable is reported as not
    // found below.
    throw;
  } catch (...) {
    if (!is_ordinary_error(std::current_exception())) throw;
    details.clear();
    if (dbg)
      module_log(g).debug("[resolve_variable] Indexed variable not found: " + vname + " (indices=" + norm_text() + ")");
    return std::nullopt;
  }
  // All failing dimensions are collected first, so one message names each of them.
  if (!details.empty()) {
    std::string joined;
    for (size_t i = 0; i < details.size(); ++i) {
      if (i) joined += "; ";
      joined += details[i];
    }
    std::string msg = out_of_domain_text(n, norm_text(), joined) + where_text();
    if (dbg) module_log(g).debug("[resolve_variable] " + msg);
    throw SemanticError(msg);
  }
  if (dbg)
    module_log(g).debug("[resolve_variable] Indexed variable not found: " + vname + " (indices=" + norm_text() + ")");
  // No column and no complaint about the domain: the caller may go on, as resolve_param_value does
  // with the data for an unresolved name.
  return std::nullopt;
}

// ---- parameter data ---------------------------------------------------------------

bool has_tuple_key(MemoTables& memo, const Value& m) {
  // The answer is kept per map and worked out again when the identity now belongs to another map
  // or the number of entries has changed. A change that keeps the size does not trigger a new
  // scan.
  MemoTables::MapKeys& e = memo.map_keys_[m.identity()];
  if (!e.map.same(m) || e.size != m.map().size()) {
    e.map = m;
    e.size = m.map().size();
    e.tuple_keys = false;
    m.map().for_each([&](const Value& k, const Value&) { e.tuple_keys = e.tuple_keys || k.is_tuple(); });
  }
  return e.tuple_keys;
}

namespace {

bool key_like(const Value& v) { return v.is_str() || v.is_sequence(); }
bool number_like(const Value& v) { return v.is_number(); }
// A list used as a key becomes a tuple, so ["a", "b"] is stored as ("a", "b"), the form in which
// resolve_parameter builds its whole keys.
Value key_of(const Value& k) { return k.is_sequence() ? Value::tuple(k.items()) : k; }

}  // namespace

namespace {

// A parameter's data given as a key/value list (k1, v1, k2, v2, ... or
// pairs) becomes a map, stored back under the plain name; `val` as it
// stands otherwise.
Value as_key_value_map(const EvalParts& g, const Value& name, Value val) {
  bool dbg = module_log(g).debug_on();
  // Lists already found not to hold keys and values are remembered by identity and length, so they
  // are not tested again on each indexed read.
  auto known = memo_tables(g).plain_lists_.find(val.identity());
  bool plain = known != memo_tables(g).plain_lists_.end() && known->second.first.same(val) &&
               known->second.second == val.items().size();
  if (!plain) {
    try {
      const auto& items = val.items();
      Value converted;
      size_t n = items.size();
      // The flat form ["a", 1, "b", 2] becomes {"a": 1, "b": 2}; a repeated key keeps its last
      // value. [1, 2, 3, 4] stays a list, because a number is not accepted as a key.
      if (n % 2 == 0 && n > 0) {
        bool ok = true;
        for (size_t i = 0; i < n && ok; i += 2) ok = key_like(items[i]) && number_like(items[i + 1]);
        if (ok) {
          converted = Value::new_map();
          for (size_t i = 0; i < n; i += 2) converted.map().set(key_of(items[i]), items[i + 1]);
        }
      }
      if (converted.is_none()) {
        // The paired form [["a", 1], ["b", 2]] gives the same map, while a matrix such as [[1, 2],
        // [3, 4]] fails on its numeric first items and stays a list. An empty list passes with
        // nothing to test and becomes an empty map.
        bool pairs = true;
        for (const Value& e : items) pairs = pairs && e.is_sequence() && e.items().size() == 2;
        if (pairs) {
          bool pair_ok = true;
          for (const Value& e : items)
            if (!key_like(e.items()[0]) || !number_like(e.items()[1])) {
              pair_ok = false;
              break;
            }
          if (pair_ok) {
            converted = Value::new_map();
            for (const Value& e : items) converted.map().set(key_of(e.items()[0]), e.items()[1]);
          }
        }
      }
      if (!converted.is_none()) {
        val = converted;
        // Storing the map changes the model's data for later reads, so whatever was cached from
        // the old entry is dropped with it.
        model_input(g).data_dict.map().set(name, converted);
        if (name.is_str()) {
          // What the build kept of this entry no longer holds.
          domain_tables(g).tuple_set_cache_.erase(name.as_str());
          domain_tables(g).domain_cache_.erase("s:" + name.as_str());
          domain_tables(g).domain_cache_.erase("r:" + name.as_str());
        }
        if (dbg)
          module_log(g).debug("[resolve_parameter] Converted flat KV list to dict for param '" + str(name) +
                              "': " + str(converted));
      } else {
        memo_tables(g).plain_lists_[val.identity()] = {val, val.items().size()};
      }
    } catch (...) {
      if (!is_ordinary_error(std::current_exception(), false)) throw;
    }
  }
  return val;
}

}  // namespace

// An indexed read first tries all indices together as one tuple key, then walks down the data one
// index at a time. If that fails, the end of the method decides between 0.0 and an error. Reads
// without indices skip the walk and take only texts, booleans and numbers.
LookupResult resolve_parameter(const EvalParts& g, const Value& name, const std::vector<Value>* indices,
                               const Value& env, bool default_zero_if_missing) {
  require_text(name, "name");
  require_dict(env, "env");
  bool dbg = module_log(g).debug_on();
  const Value* entry = param_entry(model_input(g).data_dict, name);
  Value val = entry ? *entry : Value();

  // Only an indexed read converts a list; without indices the data is left as it was given.
  if (val.is_list() && indices) val = as_key_value_map(g, name, val);
  if (dbg)
    module_log(g).debug("[resolve_parameter] Lookup param: " + str(name) + ", indices=" + indices_text(indices) +
                        ", val=" + str(val) + ", env=" + str(env));

  // Numbers come back as reals, so 3 is returned as 3.0, while texts, maps and sequences come back
  // as they stand. Any other value, such as None, is accepted only when a whole tuple key led to
  // it.
  auto classify = [&](const Value& v, bool whole_key, LookupResult& out) {
    if (v.is_number()) {
      if (dbg) module_log(g).debug("[resolve_parameter] Found numeric param: " + str(v));
      out = LookupResult{false, Value::real(v.to_double()), false};
      return true;
    }
    if (v.is_str() || v.is_map() || v.is_sequence()) {
      if (dbg) {
        if (v.is_str()) module_log(g).debug("[resolve_parameter] Found scalar indexed param: " + repr(v));
        else if (v.is_map()) module_log(g).debug("[resolve_parameter] Found dict param: " + str(v));
        else module_log(g).debug("[resolve_parameter] Found list/tuple param: " + str(v));
      }
      out = LookupResult{false, v, false};
      return true;
    }
    if (whole_key) {
      out = LookupResult{false, v, false};
      return true;
    }
    return false;
  };

  if (indices && !val.is_none()) {
    try {
      const Value* v = &val;
      Value holder;
      LookupResult out;
      bool done = false;
      if (v->is_map() && has_tuple_key(g, *v)) {
        auto tuple_key_of = [](const std::vector<Value>& xs) {
          // Indices 1 and 2 make the key (1, 2). A single index that is already the tuple (1, 2)
          // is that key itself; wrapping it again would give ((1, 2),) and miss the entry.
          if (xs.size() == 1 && xs[0].is_tuple()) return xs[0];
          return Value::tuple(xs);
        };
        // The index values as given first: set elements are keys as they stand.
        Value raw_key = tuple_key_of(*indices);
        const Value* hit = v->map().find(raw_key);
        if (!hit) {
          std::vector<Value> evals;
          for (const Value& idx : *indices) evals.push_back(eval_index(g, idx, env));
          hit = v->map().find(tuple_key_of(evals));
        }
        // Without a hit, or with no tuple keys at all, the walk below still tries the indices one
        // by one, which serves nested maps.
        if (hit) done = classify(*hit, true, out);
      }
      if (done) return out;
      // Each round moves `v` one level down. With {"a": [10, 20]} and indices "a" and 2, the first
      // round reaches the list and the second, for a start of 1, the value 20.
      for (size_t i = 0; i < indices->size(); ++i) {
        const Value& idx = (*indices)[i];
        if (v->is_map()) {
          // The index is tried as it stands before it is evaluated, so a text that is itself a key
          // is not taken for an expression. A list cannot be a key and goes straight to
          // evaluation.
          if (const Value* hit = idx.is_list() ? nullptr : v->map().find(idx)) {
            v = hit;
            continue;
          }
          Value idx_eval = eval_index(g, idx, env);
          if (dbg) {
            module_log(g).debug("[resolve_parameter] Index eval: idx=" + str(idx) + ", idx_eval=" + str(idx_eval) +
                                ", v=" + str(*v) + ", env=" + str(env));
            std::vector<Value> keys;
            v->map().for_each([&](const Value& k, const Value&) { keys.push_back(k); });
            module_log(g).debug("[resolve_parameter] Dict lookup: v[" + str(idx_eval) +
                                "] (keys=" + str(Value::list(keys)) + ")");
          }
          const Value* hit = v->map().find(idx_eval);
          if (!hit) throw KeyError(idx_eval);
          v = hit;
          continue;
        }
        Value idx_eval = integral_normalised(eval_index(g, idx, env));
        if (dbg)
          module_log(g).debug("[resolve_parameter] Index eval: idx=" + str(idx) + ", idx_eval=" + str(idx_eval) +
                              ", v=" + str(*v) + ", env=" + str(env));
        if (!idx_eval.is_integral()) {
          std::string msg = "Index '" + str_clipped(idx) + "' could not be resolved to int (got " +
                            repr_clipped(idx_eval) + ") for param '" + str_clipped(name) + "'" + where_text();
          if (dbg)
            module_log(g).debug("[resolve_parameter] Non-int index: idx_eval=" + str(idx_eval) +
                                " (type=" + type_text(idx_eval) + ")");
          // A computed index that is not a whole number cannot address a list: say so.
          if (idx_eval.is_float() && v->is_list()) throw HardSemanticError(msg);
          // Unlike the hard error above, this one can be caught at the end of the walk and then
          // counts as a missing entry.
          throw ValueError(msg + " with env=" + str_clipped(env));
        }
        // Such a value has to be turned away before as_int, which reads a 64-bit number.
        if (idx_eval.kind() == Kind::BigInt) throw IndexError("cannot fit 'int' into an index-sized integer");
        int64_t x = idx_eval.as_int();
        if (v->is_list()) {
          // List data starts at the lower bound of the matching dimension, or at 1 when none is
          // declared. For a dimension 5..9 the index 7 gives offset 2, the third item.
          int64_t start = 1;
          try {
            const Value* decl = model_input(g).decls.find(name, nullptr);
            const Value* dims = decl && decl->truthy() ? decl->get("dimensions") : nullptr;
            // Dimension i belongs to index i; an index beyond the declared dimensions keeps the
            // start of 1.
            if (dims && dims->truthy() && dims->is_sequence() && i < dims->items().size()) {
              const Value& dim = dims->items()[i];
              std::string_view dtyp = dim.node_type();
              if (dtyp == node_kind::kRangeIndex) {
                start = bound_to_int(range_bound(dim.at("start"), model_input(g).data_dict));
              } else if (dtyp == node_kind::kNamedRangeDimension) {
                const Value* rng =
                    model_input(g).decls.find(dim.get_or("name", Value()), &text_value(node_kind::kRangeInline));
                if (rng) start = bound_to_int(range_bound(rng->at("start"), model_input(g).data_dict));
              }
            }
          } catch (...) {
            // If the bound cannot be worked out, the lookup goes on with the usual start of 1
            // instead of failing.
            if (!is_ordinary_error(std::current_exception(), false)) throw;
            start = 1;
          }
          // An index this far from the start addresses no item.
          int64_t offset = 0;
          // With extreme bounds the difference may not fit in 64 bits, and signed overflow is
          // undefined in C++, so the subtraction is a checked one.
          if (__builtin_sub_overflow(x, start, &offset)) throw IndexError("list index out of range");
          if (dbg)
            module_log(g).debug("[resolve_parameter] List lookup with start=" + std::to_string(start) + ": v[" +
                                std::to_string(offset) + "] (len=" + std::to_string(v->items().size()) + ")");
          v = item_at(*v, offset, holder);
        } else {
          if (dbg)
            module_log(g).debug("[resolve_parameter] List/dict lookup: v[" + str(idx_eval) +
                                "] (type=" + type_text(*v) + ")");
          v = item_at(*v, x, holder);
        }
      }
      // The walk may end on a value classify refuses here, such as None; the read is then treated
      // as a missing entry.
      if (classify(*v, false, out)) return out;
    } catch (const HardSemanticError&) {
      throw;
    } catch (...) {
      // An ordinary failure of the walk, for instance a missing key or a position past the end, is
      // not passed on; it leads to the default or the missing entry message below.
      if (!is_ordinary_error(std::current_exception(), false)) throw;
      if (dbg) {
        std::string what;
        try {
          // Throwing the current exception again is the way to get at its text, as the outer
          // handler catches without a type.
          throw;
        } catch (const std::exception& e) {
          what = e.what();
        } catch (...) {
        }
        module_log(g).debug("[resolve_parameter] Exception during lookup: " + what);
      }
    }
  }

  // Texts and booleans are returned unchanged and are tested ahead of the branch that turns
  // numbers into reals.
  if (!indices && (val.is_str() || val.is_bool())) {
    if (dbg) module_log(g).debug("[resolve_parameter] Found scalar non-numeric param: " + repr(val));
    return LookupResult{false, val, false};
  }
  if (!indices && val.is_number()) {
    if (dbg) module_log(g).debug("[resolve_parameter] Found scalar param: " + str(val));
    return LookupResult{false, Value::real(val.to_double()), false};
  }
  if (dbg)
    module_log(g).debug("[resolve_parameter] Param not found: " + str(name) + ", indices=" + indices_text(indices));
  // The zero stands in only for an entry missing from a name the model knows. A name found nowhere
  // is a hard error even with a default, so a misspelling does not silently read as 0.0.
  if (default_zero_if_missing) {
    if (!is_declared_name(model_input(g), column_model(g), name, env))
      throw HardSemanticError(not_found_message(name, indices));
    return LookupResult{false, Value::real(0.0), false};
  }
  throw SemanticError(missing_entry_message(model_input(g), name, indices));
}

// ---- inline parameters ---------------------------------------------------------

LookupResult resolve_ast_parameter(ModelInput& input, const Value& name, const std::vector<Value>* indices) {
  require_text(name, "name");
  // Declarations under the name are tried in order, and one that gives no number for these indices
  // lets the next have its turn.
  for (const Value& decl : input.decls.find_all(name, nullptr)) {
    std::string_view t = decl.node_type();
    if (t == node_kind::kParameterInline) {
      const std::string what = "The value of the parameter '" + str_clipped(name, 60) + "'";
      return LookupResult{false, Value::real(py_float(decl.at("value"), what.c_str())), false};
    }
    if (!indices || t != node_kind::kParameterInlineIndexed) continue;
    try {
      Value v = decl.at("value");
      // Over a set the n-th entry is the set's n-th element's, not position n.
      if (const Value* dims = decl.get("dimensions"); dims && dims->is_sequence())
        if (Value keyed = element_keyed_data(input, v, dims->items()); !keyed.is_none()) v = keyed;
      // No loop variables are bound for this lookup, so an index has to be readable without them.
      Value empty_env = Value::new_map();
      for (const Value& idx : *indices) {
        if (v.is_map() && !idx.is_list()) {
          if (const Value* hit = v.map().find(idx)) {
            v = *hit;
            continue;
          }
        }
        Value idx_eval = eval_index(input, idx, empty_env);
        if (v.is_list() && idx_eval.is_integral()) {
          if (idx_eval.kind() == Kind::BigInt) throw IndexError("list index out of range");
          Value holder;
          // Inline lists are counted from 1: index 1 reads the first item, and index 0 becomes
          // position -1, which item_at refuses.
          v = *item_at(v, idx_eval.as_int() - 1, holder);
        } else if (v.is_map()) {
          const Value* hit = v.map().find(idx_eval);
          if (!hit) throw KeyError(idx_eval);
          v = *hit;
        } else if (v.is_list()) {
          throw TypeError("list indices must be integers or slices, not " + idx_eval.type_name());
        } else {
          throw TypeError("'" + v.type_name() + "' object is not subscriptable");
        }
      }
      // The indices must lead to a number. Too few of them end on a list or map, which is not
      // returned.
      if (v.is_number()) return LookupResult{false, Value::real(v.to_double()), false};
    } catch (...) {
      // An ordinary error while following the indices only rules out this declaration; the loop
      // goes on to the next.
      if (!is_ordinary_error(std::current_exception(), false)) throw;
    }
  }
  // data_value catches this error and takes it as no answer.
  throw SemanticError("AST parameter '" + str_clipped(name) + "' with indices " + indices_text(indices) +
                      " not found.");
}

// ---- positions of set elements ----------------------------------------------------------

size_t position_in(const MemoTables& memo, const Value& list, const Value& v) {
  // Positions count from 1, and 0 means that the value is not in the list. In [5, 7, 5] the value
  // 7 is at 2 and 5 is at 1, its first place.
  const auto& items = list.items();
  MemoTables::PositionIndex& idx = memo.positions_[list.identity()];
  // The index is built again for another list under the same identity or a changed length;
  // otherwise the kept one is used.
  if (!idx.list.same(list) || idx.size != items.size()) {
    idx = MemoTables::PositionIndex{};
    idx.list = list;
    idx.size = items.size();
    // One element of another kind, such as a list or a map, rules out hashing for the whole list,
    // and lookups then compare item by item.
    for (const Value& e : items)
      if (!(e.is_number() || e.is_str() || e.is_none() || e.is_tuple())) idx.hashable = false;
    if (idx.hashable) {
      try {
        // Positions enter each bucket in rising order, which is what makes the first of several
        // equal elements win. A tuple can still fail to hash because of what it holds; the partly
        // filled index is then cleared.
        for (size_t i = 0; i < items.size(); ++i) idx.by_hash[py_hash(items[i])].push_back(i);
      } catch (...) {
        if (!is_ordinary_error(std::current_exception(), false)) throw;
        idx.hashable = false;
        idx.by_hash.clear();
      }
    }
  }
  if (idx.hashable && (v.is_number() || v.is_str() || v.is_none() || v.is_tuple())) {
    size_t h;
    try {
      h = py_hash(v);
    } catch (...) {
      // The value searched for may itself fail to hash, as a tuple holding a list does. It is then
      // compared with each element in turn.
      if (!is_ordinary_error(std::current_exception(), false)) throw;
      h = 0;
      for (size_t i = 0; i < items.size(); ++i)
        if (py_equal(items[i], v)) return i + 1;
      return 0;
    }
    // Equal values have equal hashes, 1 and 1.0 included, so an absent hash proves that the value
    // is not there. The reverse does not hold, hence the comparison within the bucket.
    auto it = idx.by_hash.find(h);
    if (it == idx.by_hash.end()) return 0;
    for (size_t i : it->second)
      if (py_equal(items[i], v)) return i + 1;
    return 0;
  }
  // This plain scan serves lists that cannot be hashed and values of other kinds; it gives the
  // same first position, at a cost that grows with the list.
  for (size_t i = 0; i < items.size(); ++i)
    if (py_equal(items[i], v)) return i + 1;
  return 0;
}

}  // namespace tarvo::scipy
