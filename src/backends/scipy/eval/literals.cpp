// Evaluator handlers whose value is a constant: numbers, boolean literals,
// tuple literals, minl/maxl over ground arguments, conditionals; and field
// access on tuple values and records.
#include <cmath>

#include "common/pyrepr.hpp"
#include "backends/scipy/error_kinds.hpp"
#include "backends/scipy/eval/evaluator.hpp"
#include "common/value.hpp"
#include "common/fault_place.hpp"
#include "backends/scipy/logging.hpp"
#include "backends/scipy/state/model_input.hpp"
#include "backends/scipy/tuple_fields.hpp"
#include "model/node_kinds.hpp"
#include "model/errors.hpp"
#include "model/name_refs.hpp"
#include "model/written_text.hpp"

namespace tarvo::scipy {

namespace {

// The truth of a node's optional `value` (absent counts as false).
bool literal_truth(const Value& node) {
  const Value* v = node.get("value");
  return v && v->truthy();
}

}  // namespace

// The literal's value goes into the constant as it stands, so an integer literal is not turned
// into a real here, unlike a boolean literal, which becomes 1.0 or 0.0.
LinearForm Evaluator::eval_number(const Value& expr) { return constant_form(expr.at("value")); }

LinearForm Evaluator::eval_boolean_literal(const Value& expr) {
  return constant_form(Value::real(literal_truth(expr) ? 1.0 : 0.0));
}

// Builds one item of a tuple value by recursion: a nested tuple literal becomes a nested tuple,
// and any other node is reduced to its constant through `eval`. An item that is no map is taken as
// a finished value and passes unchanged.
Value Evaluator::tuple_literal_item(const Value& item, const Value& env) {
  if (!item.is_map()) return item;
  RecursionGuard guard(" while evaluating a tuple literal");
  std::string_view kind = item.node_type();
  if (kind == node_kind::kTupleLiteral) {
    std::vector<Value> out;
    for (const Value& e : item.at("elements").items()) out.push_back(tuple_literal_item(e, env));
    return Value::tuple(std::move(out));
  }
  // Booleans branch off before `eval`, whose handler for them gives 1.0 or 0.0: the item would
  // then be a real and no longer a truth value.
  if (kind == node_kind::kBooleanLiteral) return Value::boolean(literal_truth(item));
  Value c = eval(item, env).constant;
  if (c.is_number() || c.is_str() || c.is_tuple()) return c;
  throw SemanticError("Tuple element evaluated to unsupported type: " + type_text(c));
}

LinearForm Evaluator::eval_tuple_literal(const Value& expr, const Value& env) {
  RecursionGuard guard(" while evaluating a tuple literal");
  std::vector<Value> out;
  for (const Value& e : expr.at("elements").items()) out.push_back(tuple_literal_item(e, env));
  return constant_form(Value::tuple(std::move(out)));
}

// Folds the arguments into one real number, so minl(3, 5) gives 3.0 and not 3. A caller that needs
// an integer, such as `eval_index_expr`, normalises the result itself.
LinearForm Evaluator::eval_minmax(const Value& expr, const Value& env, bool is_min) {
  const char* fn = is_min ? "minl()" : "maxl()";
  std::vector<double> vals;
  if (const Value* args = expr.get("args")) {
    for (const Value& a : args->items()) {
      LinearForm f = eval(a, env);
      // An argument that still holds columns has no value to compare yet, so it is refused instead
      // of being compared by its constant part alone.
      if (!f.ground()) throw SemanticError(std::string("Non-ground argument in ") + fn);
      const Value& c = f.constant;
      double x;
      if (c.is_number()) {
        x = c.to_double();
      } else if (c.is_str()) {
        // Text that reads as a number counts as that number, so "2.5" takes part as 2.5; any other
        // text is refused by name.
        if (!text_to_float(c.as_str(), x)) throw SemanticError("Non-numeric argument '" + c.as_str() + "' in " + fn);
      } else {
        throw SemanticError(std::string("Unsupported argument type in ") + fn + ": " + type_text(c));
      }
      vals.push_back(x);
    }
  }
  // A node without `args` and one with an empty list both end here; the check must come before
  // `vals[0]` is read.
  if (vals.empty()) throw SemanticError(std::string(fn) + " requires at least one argument");
  double best = vals[0];
  // The comparison is strict, so the first of several equal values is kept.
  for (size_t i = 1; i < vals.size(); ++i)
    if (is_min ? vals[i] < best : vals[i] > best) best = vals[i];
  return constant_form(Value::real(best));
}

// Picks a branch while the model is being built, so the condition must have a value now. The
// chosen branch is returned as a whole linear form and may hold decision variables itself.
LinearForm Evaluator::eval_conditional(const Value& expr, const Value& env) {
  const Value& condition = expr.at("condition");
  auto refuse = [&] {
    throw SemanticError(decision_operand_text(written::text(condition), "the condition of a conditional expression"));
  };
  // The tree is checked before anything is evaluated, so a condition that reads a decision
  // variable is refused with this message and not with an error from deeper down.
  if (name_refs::reads_decision(condition)) refuse();
  LinearForm cond = eval(condition, env);
  // A text condition is the symbolic form of a comparison on columns: it has no truth value here.
  if (!cond.ground() || cond.constant.is_str()) refuse();
  // Only the chosen branch is evaluated: a missing entry or a bad index in the other one raises
  // nothing.
  if (cond.constant.truthy()) return eval(expr.at("then"), env);
  return eval(expr.at("else"), env);
}

// ---- field access -------------------------------------------------------------

LinearForm Evaluator::eval_field_access(const Value& expr, const Value& env) {
  // Three answers are tried in turn: the field by the base's `sem_type`, then the entry of a map
  // value, and last a symbolic text. The order matters, because the last step accepts whatever
  // reaches it.
  const Value& base = expr.at("base");
  const Value& field = expr.at("field");
  // The flag is read once and guards each message, since printing the base and the whole
  // environment is costly work for every field access.
  bool dbg = module_log(g_).debug_on();
  if (dbg)
    module_log(g_).debug("[_eval_field_access] base expr: " + str(base) + ", field: " + str(field) +
                         ", env: " + str(env));
  // The base may be a map constant while it is read for its field.
  LinearForm b = Evaluator(g_.in_field_access()).eval(base, env);
  Value base_val = b.constant;
  if (dbg) {
    module_log(g_).debug("[_eval_field_access] eval(base) result: " + str(linear_form_value(b)));
    module_log(g_).debug("[_eval_field_access] base_val: " + str(base_val) + " (type: " + type_text(base_val) + ")");
  }
  const Value* sem_type = base.get("sem_type");
  if (sem_type && sem_type->truthy()) {
    Value answer = resolve_tuple_field(model_input(g_), *sem_type, field, base_val);
    if (dbg) module_log(g_).debug("[_eval_field_access] _resolve_tuple_field result: " + str(answer));
    // None means that the type gave no answer; the value may still be a map that holds the field,
    // so the search goes on.
    if (!answer.is_none()) return constant_form(answer);
  }
  if (base_val.is_map()) {
    if (const Value* entry = base_val.map().find(field)) {
      if (dbg)
        module_log(g_).debug("[_eval_field_access] Returning field from dict: " + str(field) + " -> " + str(*entry));
      return constant_form(*entry);
    }
  }
  // A base that is a plain name is printed by that name, so base p with field cost gives
  // p['cost']; any other base is printed as its whole node.
  std::string base_str = base.node_type() == node_kind::kName ? str(base.at("value")) : str(base);
  std::string text = base_str + "['" + str(field) + "']";
  if (dbg) module_log(g_).debug("[_eval_field_access] Fallback to string field access: " + text);
  return constant_form(Value::str(text));
}

// Turns a field name into a position in the tuple. The type found for the iterator decides when it
// is declared; otherwise the tuple types of the same length are tried; with no table of tuple
// types the result is a symbolic text.
LinearForm Evaluator::resolve_tuple_field_access_by_index(const Value& base, const Value& field,
                                                          const Value& tuple_val) {
  Value type = find_tuple_type_for_iterator(base.at("value"));
  const auto& items = tuple_val.items();
  auto item_at = [&](size_t pos) {
    // The position comes from the type and the tuple from the data, so a tuple shorter than its
    // type is reported here instead of being read past its end.
    if (pos >= items.size())
      throw data_fault("The tuple " + repr_clipped(tuple_val, 80) + " has no item for the field '" +
                       str_clipped(field, 60) + "'");
    return constant_form(items[pos]);
  };
  if (type.truthy() && model_input(g_).tuple_types && model_input(g_).tuple_types->map().contains(type)) {
    const Value* fields = model_input(g_).tuple_types->map().find(type);
    const auto& fs = fields->items();
    // Fields and items share their order: with fields (from, to, cost), the field cost is at 2 and
    // selects items[2].
    for (size_t i = 0; i < fs.size(); ++i)
      if (py_equal(fs[i].at("name"), field)) return item_at(i);
    // A known type without the field is an error at once; trying other types of the same length
    // could return an unrelated item.
    throw not_found_error("tuple field", str_clipped(field) + " in tuple type " + str_clipped(type) + " for value " +
                                             str_clipped(base.at("value")));
  }
  if (model_input(g_).tuple_types) {
    std::optional<LinearForm> found;
    model_input(g_).tuple_types->map().for_each([&](const Value&, const Value& fields) {
      // `for_each` runs over the whole map, so `found` turns the later calls into no-ops and the
      // first match stands. Equal lengths also ensure that `item_at` finds its item.
      if (found || fields.items().size() != items.size()) return;
      const auto& fs = fields.items();
      for (size_t i = 0; i < fs.size(); ++i)
        if (py_equal(fs[i].at("name"), field)) {
          found = item_at(i);
          return;
        }
    });
    if (found) return *found;
    throw not_found_error("tuple field",
                          str_clipped(field) + " in tuple types for value " + str_clipped(base.at("value")));
  }
  return constant_form(Value::str(str(base.at("value")) + "[" + str(field) + "]"));
}

namespace {

// A depth-first walk over part of the model, looking for a sum that binds `name` over a named set
// of tuples. It keeps references to the parts and the name, so it must not outlive the call that
// made it.
struct TupleTypeSearch {
  const EvalParts& g;
  const Value& name;
  Value declarations;

  Value search(const Value& x) const {
    RecursionGuard guard(" while searching the model for a tuple type");
    if (x.is_map()) {
      if (x.node_type() == node_kind::kSum) {
        if (const Value* its = x.get("iterators")) {
          for (const Value& it : iterate_list(*its)) {
            // Sums may use other iterators or none, so the iterator's name is matched first; only
            // a range that names a set can then lead to a tuple type.
            if (!py_equal(it.get_or("iterator", Value()), name)) continue;
            const Value* rng = it.get("range");
            if (!rng || rng->node_type() != node_kind::kNamedRange) continue;
            const Value& set_name = rng->at("name");
            // The declaration of the set comes first; a `tuple_type` held in the set's data entry
            // is used only when no declaration matches.
            if (declarations.is_sequence())
              for (const Value& d : declarations.items())
                if (d.node_type() == node_kind::kSetOfTuples && py_equal(d.get_or("name", Value()), set_name))
                  return d.get_or("tuple_type", Value());
            if (const Value* entry = model_input(g).data_dict.map().find(set_name))
              if (entry->is_map())
                if (const Value* tt = entry->get("tuple_type")) return *tt;
          }
        }
      }
      Value found;
      x.map().for_each([&](const Value&, const Value& v) {
        // The map walk cannot be left early, so once a type is found the remaining children are
        // skipped here.
        if (found.truthy()) return;
        Value r = search(v);
        if (r.truthy()) found = r;
      });
      return found;
    }
    if (x.is_list()) {
      for (const Value& item : x.items()) {
        Value r = search(item);
        if (r.truthy()) return r;
      }
    }
    return Value();
  }

  // The shared empty vector lets a missing or odd `iterators` value act as an empty list, while
  // the returned reference stays valid after the call.
  static const std::vector<Value>& iterate_list(const Value& v) {
    static const std::vector<Value> none;
    return v.is_sequence() ? v.items() : none;
  }
};

}  // namespace

// The objective is searched before the constraints and the first type found is returned. None
// tells `resolve_tuple_field_access_by_index` to go by tuple length instead.
Value Evaluator::find_tuple_type_for_iterator(const Value& iterator_name) {
  const Value& ast = model_input(g_).ast;
  TupleTypeSearch s{g_, iterator_name, ast.get_or("declarations", Value::list())};
  for (const char* key : {"objective", "constraints"}) {
    const Value* part = ast.get(key);
    if (!part) continue;
    Value r = s.search(*part);
    if (r.truthy()) {
      // The result serves as a key into the table of tuple types, so anything but text is refused
      // here.
      if (!r.is_str()) throw TypeError("Expected str, got " + r.type_name());
      return r;
    }
  }
  return Value();
}

}  // namespace tarvo::scipy
