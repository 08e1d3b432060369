// Evaluator handlers for names, indexed names and index expressions: a name
// becomes a column, a data value or an iterator value through the generator's
// lookup; an index node becomes an index value (integer, text, tuple, ...).
#include <cmath>
#include <limits>

#include "common/builtins.hpp"
#include "common/pyrepr.hpp"
#include "model/tuple_sets.hpp"
#include "backends/scipy/error_kinds.hpp"
#include "backends/scipy/eval/evaluator.hpp"
#include "common/value.hpp"
#include "common/fault_place.hpp"
#include "backends/scipy/logging.hpp"
#include "backends/scipy/column_index.hpp"
#include "backends/scipy/compiled/path_choice.hpp"
#include "backends/scipy/state/column_lookup.hpp"
#include "backends/scipy/state/model_input.hpp"
#include "backends/scipy/column_names.hpp"
#include "backends/scipy/index_evaluation.hpp"
#include "backends/scipy/iterators.hpp"
#include "backends/scipy/lookups.hpp"
#include "model/name_refs.hpp"
#include "model/node_kinds.hpp"
#include "model/errors.hpp"
#include "model/written_text.hpp"

namespace tarvo::scipy {

using name_refs::refers_to;
using name_refs::RefersTo;

namespace {

LinearForm column_form(const std::string& name) {
  LinearForm f;
  f.coefs.set(name, 1.0);
  return f;
}

// The returned reference stays valid as the cache grows, since an unordered_map does not move its
// elements on a rehash. The cache belongs to one thread, so it needs no lock, and the reference
// must not outlive that thread.
const Value& kind_value(std::string_view text) {
  // One shared text per declaration kind asked for by name.
  static thread_local std::unordered_map<std::string, Value> cache;
  auto it = cache.find(std::string(text));
  if (it == cache.end()) it = cache.emplace(std::string(text), Value::str(std::string(text))).first;
  return it->second;
}

// Booleans count as integers, as in Python, so `negated` turns True into -1.
bool small_int(const Value& v) { return v.is_int() || v.is_bool(); }

Value negated(const Value& v) {
  // The smallest 64-bit integer has no positive counterpart in 64 bits, and negating it would
  // overflow; it goes on to `python_negate` below instead.
  if (small_int(v) && v.as_int() != std::numeric_limits<int64_t>::min()) return Value::integer(-v.as_int());
  if (v.is_float()) return Value::real(-v.as_float());
  if (v.is_number()) return python_negate(v);
  throw TypeError("bad operand type for unary -: '" + v.type_name() + "'");
}

// Python's dict.get(key, default) on a native map.
Value map_get(const Value& m, const Value& key, const Value& dflt) {
  const Value* v = m.map().find(key);
  return v ? *v : dflt;
}

}  // namespace

// ---- names -----------------------------------------------------------------------

LinearForm Evaluator::eval_name(const Value& expr, const Value& env) {
  const Value& ident = expr.at("value");
  // The null pointer says that the name carries no indices. A variable becomes its column and a
  // data or iterator value a constant; a symbolic answer is an error here, while an indexed name
  // may still turn one into a column.
  LookupResult r = lookup_var_or_param(g_, ident, nullptr, env, false, refers_to(expr));
  if (r.is_variable) return column_form(r.value.is_str() ? r.value.as_str() : str(r.value));
  if (!r.is_symbolic) return constant_form(r.value);
  throw SemanticError("Unresolved name '" + str_clipped(ident) + "' in expression (missing parameter or variable)");
}

LinearForm Evaluator::eval_indexed_name(const Value& expr, const Value& env) {
  // An empty result is no error: it only means that the short way does not apply, and the index
  // values are then worked out one by one.
  if (std::optional<LinearForm> f = block_column(expr, env)) return std::move(*f);
  const Value& dims = expr.at("dimensions");
  std::vector<Value> indices;
  for (const Value& dim : dims.items()) indices.push_back(lookup_index(dim, env));
  return eval_tuple_indexed_or_lookup(expr, env, indices);
}

// A decision variable over integer ranges, indexed by loop variables bound to
// integers: its column follows from the index values, without the name being
// spelled out and looked up. Anything else (and any run whose lookups are
// replaced on the instance) takes the general way.
std::optional<LinearForm> Evaluator::block_column(const Value& expr, const Value& env) {
  std::optional<size_t> pos = block_position(expr, env);
  if (!pos) return std::nullopt;
  return column_form(column_table(g_).name_at(*pos));
}

// Works out the column's position from the loop variables' values alone. Each early return without
// a position sends `eval_indexed_name` to the general lookup, so this method may decline a
// reference but must not guess.
std::optional<size_t> Evaluator::block_position(const Value& expr, const Value& env) {
  const Value* name = expr.get("name");
  if (!name || !name->is_str() || !env.is_map() || refers_to(expr) != RefersTo::Variable) return std::nullopt;
  const ColumnIndex::Block* block = column_table(g_).block(name->as_str());
  if (!block) return std::nullopt;
  const Value* dims = expr.get("dimensions");
  if (!dims || !dims->is_sequence()) return std::nullopt;
  const std::vector<Value>& items = dims->items();
  // The keys live in a fixed array on the stack, which spares an allocation per reference; a
  // reference with more than 8 indices takes the general way.
  constexpr size_t kMaxDims = 8;
  if (items.empty() || items.size() > kMaxDims) return std::nullopt;
  // Each index an integer, or a text where the dimension is a set of texts.
  ColumnIndex::Key keys[kMaxDims];
  for (size_t d = 0; d < items.size(); ++d) {
    const Value& dim = items[d];
    if (!dim.is_map()) return std::nullopt;
    const std::string_view kind = dim.node_type();
    const Value* iterator = kind == node_kind::kNameReferenceIndex ? dim.get("name")
                            : kind == node_kind::kName             ? dim.get("value")
                                                                   : nullptr;
    // Only an index that is a bare name bound in the environment qualifies. With i bound to 2,
    // x[i] goes on, while x[i + 1] and x[3] have no iterator name here and are declined.
    const Value* bound = iterator ? env.map().find(*iterator) : nullptr;
    if (!bound) return std::nullopt;
    // A real such as 2.0 is declined as well. For text only a pointer into the environment's value
    // is kept, so the keys must not be used after `env` is gone.
    if (bound->is_int()) keys[d].integer = bound->as_int();
    else if (bound->is_str() && block->text_dimension(d)) keys[d].text = &bound->as_str();
    else return std::nullopt;
  }
  if (reference_walk_on() || param_lookup_replaced(g_)) return std::nullopt;
  // `declared_here` has three states: negative means not asked yet, 0 no and 1 yes. The
  // declaration is thus searched once per block and not once per reference.
  if (block->declared_here < 0) {
    // Declarations stay as they are for the build, like the column index.
    const Value* decl = model_input(g_).decls.find(*name, nullptr);
    block->declared_here = decl && decl->node_type() == node_kind::kDvarIndexed;
  }
  if (!block->declared_here) return std::nullopt;
  std::optional<size_t> pos = ColumnIndex::position_of(*block, keys, items.size());
  if (pos && module_log(g_).debug_on())
    module_log(g_).debug("[block_column] Found indexed variable by its indices: " + column_table(g_).name_at(*pos));
  return pos;
}

// Resolves a reference whose index values are known. The order is fixed: literal indices are
// checked, sets of tuples branch off, text indices may become positions, and then the lookup runs;
// a symbolic answer ends as a column name or an error. `indices` may be rewritten on the way.
LinearForm Evaluator::eval_tuple_indexed_or_lookup(const Value& expr, const Value& env, std::vector<Value>& indices) {
  const Value& name = expr.at("name");
  const Value* decl = model_input(g_).decls.find(name, nullptr);
  static const std::vector<Value> no_dims;
  // Points at the declared dimensions or at a shared empty list, so the tests below need no null
  // check.
  const std::vector<Value>* decl_dims = &no_dims;
  if (decl) {
    if (const Value* d = decl->get("dimensions")) decl_dims = &d->items();
    // The check reads the index nodes as written, not their values, and runs before the branch for
    // sets of tuples, so it covers variables over such sets too.
    if (decl->node_type() == node_kind::kDvarIndexed)
      if (const Value* dims = expr.get("dimensions"); dims && dims->is_sequence())
        for (size_t k = 0; k < dims->items().size(); ++k)
          literal_index_check(model_input(g_), *decl, k, dims->items()[k]);
    // With a single dimension over a set of tuples the first index is the whole key, which the
    // general lookup below is not asked to match.
    if (decl_dims->size() == 1 && (*decl_dims)[0].node_type() == node_kind::kNamedSetDimension) {
      const Value* set_decl = model_input(g_).decls.find((*decl_dims)[0].at("name"), nullptr);
      if (set_decl) {
        std::string_view t = set_decl->node_type();
        if (t == node_kind::kSetOfTuples || t == node_kind::kSetOfTuplesExternal)
          return handle_tuple_indexed(expr, indices);
      }
    }
  }

  // Text indices of list-valued parameters become 1-based positions.
  if (decl && decl_dims->size() == indices.size()) {
    const Value* t = decl->get("type");
    // The call of `rfind` with position 0 is a prefix test: every declaration type whose text
    // begins with parameter counts.
    bool is_param = t && t->is_str() && t->as_str().rfind("parameter", 0) == 0;
    if (is_param && name.is_str()) {
      const MapObj& data = model_input(g_).data_dict.map();
      // The entry with the `__map` suffix goes before the plain one. If it is a map, the text
      // indices are its keys and must stay text; only a list needs positions.
      const Value* pdata = data.find(name.as_str() + "__map");
      if (!pdata) pdata = data.find(name);
      if (pdata && pdata->is_list()) {
        std::vector<Value> remapped;
        bool any = false;
        for (size_t i = 0; i < indices.size(); ++i) {
          const Value& dim = (*decl_dims)[i];
          const Value& idx = indices[i];
          // Only a text index over a named set is translated; an integer, or an index over a
          // range, stays as it is.
          if (dim.node_type() != node_kind::kNamedSetDimension || !idx.is_str()) continue;
          const Value& set_name = dim.get_or("name", Value());
          // The set's elements come from the data first and from the value in its declaration
          // second. If neither gives a list, the index is left alone.
          Value elements = map_get(model_input(g_).data_dict, set_name, Value());
          if (elements.is_none()) {
            const Value* set_decl = model_input(g_).decls.find(set_name, nullptr);
            std::string_view st = set_decl ? set_decl->node_type() : std::string_view();
            if (st == node_kind::kTypedSet || st == node_kind::kTypedSetExternal || st == node_kind::kSetDeclaration) {
              const Value* v = set_decl->get("value");
              elements = v && v->truthy() ? *v : Value::list();
            }
          }
          if (!elements.is_list()) continue;
          // Positions count from 1 and 0 means absent: in the set ["a", "b", "c"] the index "b"
          // becomes 2, and "z" stays text.
          if (size_t pos = position_in(g_, elements, idx)) {
            // The copy is made at the first hit, so the indices that are not translated keep their
            // values and their places.
            if (remapped.empty()) remapped = indices;
            remapped[i] = Value::integer(static_cast<int64_t>(pos));
            any = true;
          }
        }
        if (any) indices = std::move(remapped);
      }
    }
  }

  LookupResult r = lookup_var_or_param(g_, name, &indices, env, false, refers_to(expr));
  if (r.is_variable) return column_form(r.value.is_str() ? r.value.as_str() : str(r.value));
  if (!r.is_symbolic) {
    const Value& v = r.value;
    // Numbers become reals whatever their type in the data, so an entry 3 gives 3.0; text and maps
    // pass unchanged.
    if (v.is_number()) return constant_form(Value::real(v.to_double()));
    if (v.is_str() || v.is_map()) return constant_form(v);
    throw SemanticError("Expected float, str, or dict for parameter value, got " + type_text(v) + ": " +
                        str_clipped(v));
  }

  bool all_int = true;
  // Decides how an unresolved reference ends: with integral indices throughout, the entry is
  // simply not there and an error follows; with a symbolic index, the spelled-out name is kept as
  // a column.
  for (const Value& i : indices) all_int = all_int && i.is_integral();
  // The column name, from the index values already worked out (the same
  // values a second evaluation of the index nodes would give).
  const auto& dims = expr.at("dimensions").items();
  // The same node may stand in several dimensions. Searching on from the last match gives each
  // occurrence its own value: for x[n, n] the first call takes indices[0] and the second
  // indices[1]. This counts on the nodes being asked for in order.
  size_t cursor = 0;
  IndexEvaluator reuse = [&](const Value& dim, const Value&) -> Value {
    for (size_t k = cursor; k < dims.size(); ++k)
      if (dims[k].identity() == dim.identity()) {
        cursor = k + 1;
        // The evaluator must answer with a pair whose second item is the index value; the empty
        // map only fills the first place.
        return Value::tuple({Value::new_map(), indices[k]});
      }
    return Value::tuple({Value::new_map(), eval_index_expr(dim, env)});
  };
  // The name is built before the test on `all_int` because the error message needs it too.
  std::string vname = multi_indexed_var_name(g_, expr, env, &reuse);
  if (all_int) throw not_found_error("indexed variable or parameter", vname);
  return column_form(vname);
}

// ---- index expressions -----------------------------------------------------------------

Value Evaluator::lookup_index(const Value& dim, const Value& env) {
  // A set element bound to a loop variable (or held in the data) is a key as
  // it stands: "007" or "1" name the element, not a number, so the text is
  // kept; the lookup reads it as a number only where the element misses.
  std::string_view kind = dim.is_map() ? dim.node_type() : std::string_view();
  Value v;
  if (kind == node_kind::kNameReferenceIndex || kind == node_kind::kName) {
    require_dict(env, "env");
    Value n = dim.get_or(kind == node_kind::kName ? "value" : "name", Value());
    v = integral_normalised(named_index(dim, n, env));
  } else {
    // Other nodes follow the rules of `eval_index_expr`, where a name's text may turn into an
    // integer: with i bound to "7", x[i] keeps "7" but x[i + 1] gives 8.
    v = eval_index_expr(dim, env);
  }
  // A text index may stand for a name nothing gives a value: a fault of the model.
  if (v.is_str()) check_index_names(dim, env);
  return v;
}

Value Evaluator::named_index(const Value& dim, const Value& n, const Value& env) {
  // A parameter is no loop variable; a name the tree leaves unresolved is
  // looked for in both, the loop variables first.
  const Value* v = refers_to(dim) == RefersTo::Parameter ? nullptr : env.map().find(n);
  if (!v) v = model_input(g_).data_dict.map().find(n);
  // Handing the name back is no failure: it serves as symbolic text, and `lookup_index` then has
  // `check_index_names` decide whether the name is known at all.
  return v ? *v : n;
}

// Walks the index node itself, since its text value no longer shows which names it was made from.
// Operators, negation and parentheses are followed down to their names; other kinds of node are
// passed over.
void Evaluator::check_index_names(const Value& dim, const Value& env) {
  if (!dim.is_map()) return;
  RecursionGuard guard(" while reading an index");
  std::string_view kind = dim.node_type();
  if (kind == node_kind::kNameReferenceIndex || kind == node_kind::kName) {
    Value n = dim.get_or(kind == node_kind::kName ? "value" : "name", Value());
    if (!n.is_str() || env.map().contains(n) || model_input(g_).data_dict.map().contains(n)) return;
    // A name that is declared but has no value yet may stay symbolic; only one that nothing
    // declares is refused.
    if (!is_declared_name(model_input(g_), column_model(g_), n, env))
      throw HardSemanticError("Parameter or variable '" + n.as_str() + "' with indices None not found in environment.");
    return;
  }
  if (kind == node_kind::kBinop) {
    if (const Value* l = dim.get("left")) check_index_names(*l, env);
    if (const Value* r = dim.get("right")) check_index_names(*r, env);
  } else if (kind == node_kind::kUminus) {
    if (const Value* x = dim.get("value")) check_index_names(*x, env);
  } else if (kind == node_kind::kParens) {
    if (const Value* x = dim.get("expression")) check_index_names(*x, env);
  }
}

// The counterpart of `tuple_literal_item` for indices: the items go through `eval_index_expr`, so
// a name without a value stays as symbolic text instead of raising an error.
Value Evaluator::index_tuple_item(const Value& item, const Value& env) {
  if (!item.is_map()) return item;
  RecursionGuard guard(" while evaluating an index");
  if (item.node_type() == node_kind::kTupleLiteral) {
    std::vector<Value> out;
    for (const Value& e : item.at("elements").items()) out.push_back(index_tuple_item(e, env));
    return Value::tuple(std::move(out));
  }
  return eval_index_expr(item, env);
}

// Reduces an index node to an integer, a text or a tuple, choosing by the node's type. What cannot
// be worked out yet is returned as symbolic text, and the callers must expect that.
Value Evaluator::eval_index_expr(const Value& dim, const Value& env) {
  require_dict(dim, "dim_expr");
  require_dict(env, "env");
  RecursionGuard guard(" while evaluating an index");
  const Value* tv = dim.get("type");
  std::string_view kind = tv && tv->is_str() ? std::string_view(tv->as_str()) : std::string_view();
  bool has_kind = tv && tv->is_str();

  // Unlike `lookup_index`, this turns text that reads as an integer into one, so that "7" can take
  // part in index arithmetic.
  auto named = [&](const Value& n) {
    Value v = integral_normalised(named_index(dim, n, env));
    Value as_int;
    if (v.is_str() && text_to_int(v.as_str(), as_int)) return as_int;
    return v;
  };

  if (has_kind) {
    if (kind == node_kind::kFieldAccessIndex || kind == node_kind::kFieldAccess)
      return integral_normalised(eval_field_access(dim, env).constant);
    if (kind == node_kind::kNumberLiteralIndex) return integral_normalised(dim.at("value"));
    if (kind == node_kind::kNameReferenceIndex) return named(dim.get_or("name", Value()));
    if (kind == node_kind::kName) return named(dim.get_or("value", Value()));
    if (kind == node_kind::kIndexedName) {
      Value v = eval_indexed_name(dim, env).constant;
      // A map is what remains when a reference selects a group of entries and not a single one,
      // and it cannot serve as an index.
      if (v.is_map()) throw SemanticError("Indexed expression used as an index must resolve to a scalar value");
      return integral_normalised(v);
    }
    // A quoted text is kept as written: "5" stays text here, while a name bound to "5" becomes the
    // integer 5.
    if (kind == node_kind::kStringLiteral) return dim.get_or("value", Value());
    if (kind == node_kind::kBinop) {
      Value l = eval_index_expr(dim.at("left"), env);
      Value r = eval_index_expr(dim.at("right"), env);
      // With i bound to 2, i + 1 is worked out to 3. With i unresolved, the branch below gives the
      // text "(i + 1)", whose parentheses keep the grouping when it becomes part of a longer text.
      if (l.is_integral() && r.is_integral()) {
        const Value& op = dim.at("op");
        std::string_view o = op.is_str() ? std::string_view(op.as_str()) : std::string_view();
        if (o == "+" || o == "-" || o == "*") return python_arith(l, r, o[0]);
        throw unsupported_operator_error("index", str_clipped(op));
      }
      return Value::str("(" + str(l) + " " + str(dim.at("op")) + " " + str(r) + ")");
    }
    if (kind == node_kind::kUminus) {
      Value v = eval_index_expr(dim.at("value"), env);
      // A symbolic operand cannot be negated as a number, so i without a value becomes the text
      // "-(i)".
      if (v.is_str()) return Value::str("-(" + v.as_str() + ")");
      return negated(integral_normalised(v));
    }
    if (kind == node_kind::kParens) return eval_index_expr(dim.at("expression"), env);
    if (kind == node_kind::kMinl || kind == node_kind::kMaxl)
      return integral_normalised(eval_minmax(dim, env, kind == node_kind::kMinl).constant);
    if (kind == node_kind::kTupleLiteral) {
      std::vector<Value> out;
      for (const Value& e : dim.at("elements").items()) out.push_back(index_tuple_item(e, env));
      return Value::tuple(std::move(out));
    }
  }
  // Nodes with no type, or one not handled above, are read by their fields: `value` first, then
  // `name`, which is looked for only in the environment and stands for itself when unbound.
  if (const Value* v = dim.get("value")) return integral_normalised(*v);
  if (const Value* n = dim.get("name")) return integral_normalised(map_get(env, *n, *n));
  throw SemanticError(written::not_taken(dim, "an index"));
}

// Finds a variable or parameter by one whole tuple key. The attempts run from the exact column
// through the set's own spelling, the data and the inline values to the plain column name, and a
// miss in one leads to the next. Only the end of the method raises the error that fits.
LinearForm Evaluator::handle_tuple_indexed(const Value& expr, const std::vector<Value>& indices) {
  const Value& name = expr.at("name");
  if (indices.empty()) throw data_fault("The reference to '" + str_clipped(name, 60) + "' gives no index");
  Value key = indices[0];
  // An index may arrive as a pair of a map and its value; the value is the key then. A real
  // two-item key such as (1, 'a') has no map in front and is kept whole.
  if (key.is_tuple() && key.items().size() == 2 && key.items()[0].is_map()) key = key.items()[1];
  std::string base = str(name);
  std::string column;
  // A variable's column, else a parameter's entry; a name the tree leaves
  // unresolved may be either.
  const RefersTo ref = refers_to(expr);
  const bool variable = ref == RefersTo::Variable || ref == RefersTo::Unknown;
  const bool parameter = ref != RefersTo::Variable && ref != RefersTo::Index;
  if (variable && find_indexed_column(column_table(g_), base, key, column)) return column_form(column);
  // The same element may print otherwise ((1, 'a') against the set's
  // (1.0, 'a')): the column carries the set element's own printed form.
  for (const Value& decl :
       variable ? model_input(g_).decls.find_all(name, &kind_value(node_kind::kDvarIndexed)) : std::vector<Value>()) {
    const Value* dims = decl.get("dimensions");
    // One key can only match a declaration with exactly one dimension, so others are skipped.
    if (!dims || !dims->is_sequence() || dims->items().size() != 1) continue;
    const Value& dim = dims->items()[0];
    if (dim.node_type() != node_kind::kNamedSetDimension) continue;
    Value elems = tuple_set(model_input(g_), domain_tables(g_), str(dim.at("name")));
    if (!elems.is_sequence()) continue;
    for (const Value& e : elems.items()) {
      if (!e.is_tuple() || !py_equal(e, key)) continue;
      // An equal element without a column does not end the search; the remaining elements and the
      // later attempts still follow.
      if (find_indexed_column(column_table(g_), base, e, column)) return column_form(column);
    }
  }

  const MapObj& data = model_input(g_).data_dict.map();
  // The entry with the `__map` suffix is preferred and the plain name is read only without it. A
  // key absent from the map is no error yet, as the inline values come next.
  const Value* pdata = parameter ? data.find(Value::str(base + "__map")) : nullptr;
  if (!pdata && parameter) pdata = data.find(name);
  if (pdata && pdata->is_map())
    if (const Value* v = pdata->map().find(key)) return constant_form(*v);

  for (const Value& decl : parameter
                               ? model_input(g_).decls.find_all(name, &kind_value(node_kind::kParameterInlineIndexed))
                               : std::vector<Value>()) {
    const Value* dims = decl.get("dimensions");
    if (!dims || !dims->is_sequence() || dims->items().size() != 1) continue;
    const Value& dim = dims->items()[0];
    if (dim.node_type() != node_kind::kNamedSetDimension) continue;
    Value elems = tuple_set(model_input(g_), domain_tables(g_), str(dim.at("name")));
    std::vector<Value> elements = elems.is_sequence() ? elems.items() : std::vector<Value>();
    long pos = -1;
    try {
      for (size_t i = 0; i < elements.size(); ++i) {
        // A plain element is wrapped into a tuple of one, so the element 'a' matches the key
        // ('a',).
        Value e = elements[i].is_tuple() ? elements[i] : Value::tuple({elements[i]});
        if (py_equal(e, key)) {
          pos = static_cast<long>(i);
          break;
        }
      }
    } catch (...) {
      // An ordinary error while comparing counts as no match, and the next declaration is tried;
      // any other kind is passed on.
      if (!is_ordinary_error(std::current_exception(), false)) throw;
      pos = -1;
    }
    if (pos < 0) continue;
    const Value* value = decl.get("value");
    // Values and set elements share their order: for the set [(1, 2), (3, 4)] with values [10,
    // 20], the key (3, 4) is at 1 and gives 20. A list too short for the position gives nothing,
    // and the search goes on.
    if (value && value->is_list() && value->items().size() > static_cast<size_t>(pos))
      return constant_form(value->items()[pos]);
  }

  std::string plain_name = base + "[" + str(key) + "]";
  if (variable && has_column(g_, plain_name)) return column_form(plain_name);
  // A variable over a set of tuples names the set the key is not in, as an
  // index of a range does.
  for (const Value& decl : model_input(g_).decls.find_all(name, &kind_value(node_kind::kDvarIndexed))) {
    const Value* dims = decl.get("dimensions");
    if (!dims || !dims->is_sequence() || dims->items().size() != 1) continue;
    const Value& dim = dims->items()[0];
    if (dim.node_type() != node_kind::kNamedSetDimension) continue;
    // This throws at the first fitting declaration, so it must stay after every attempt to find a
    // column or a value.
    throw SemanticError(out_of_domain_text(base, "[" + repr(key) + "]", repr(key) + " not in " + str(dim.at("name"))));
  }
  // A name declared in some form lacks only this entry, while an undeclared one is unknown
  // altogether; the two cases get different errors.
  if (!model_input(g_).decls.find_all(name, nullptr).empty())
    throw SemanticError(missing_entry_text(base, "[" + repr(key) + "]"));
  throw not_found_error("tuple-indexed variable or parameter", base + "[" + repr(key) + "]");
}

// Reads an index name as a constant from the environment alone: i bound to 3 gives 3.0, and an
// unbound i gives the text "i". A value that is neither number nor text, such as a tuple, is given
// in its printed form.
LinearForm Evaluator::eval_name_reference_index(const Value& expr, const Value& env) {
  const Value& n = expr.get_or("name", Value());
  Value key = n.is_str() ? n : Value::str(str(n));
  const Value* bound = env.map().find(key);
  Value v = bound ? *bound : key;
  if (v.is_number()) return constant_form(Value::real(v.to_double()));
  return constant_form(v.is_str() ? v : Value::str(str(v)));
}

}  // namespace tarvo::scipy
