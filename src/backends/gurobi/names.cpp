// Constraint names (the prefix, the active label, label templates), the
// comparison text of a row, and the check of names written bare.
#include <unordered_set>

#include "common/builtins.hpp"
#include "common/pyrepr.hpp"
#include "model/script_names.hpp"
#include "embedded/_solve_policy_gurobi_py.hpp"
#include "embedded/_solve_policy_py.hpp"
#include "backends/gurobi/host.hpp"
#include "backends/gurobi/names.hpp"
#include "backends/gurobi/script_keys.hpp"
#include "backends/gurobi/script_text.hpp"
#include "backends/gurobi/state/call_context.hpp"

namespace tarvo::gurobi {

namespace {

// Names the script binds or calls itself, and the words its rewrite turns
// into the truth values.
bool reserved_name(const std::string& s) {
  // Built on the first call and kept for later ones. A name the script starts to bind or call must
  // be added here, or a model name with the same spelling could rebind it.
  static const std::unordered_set<std::string> used = {"gp",
                                                       "GRB",
                                                       "itertools",
                                                       "math",
                                                       "_safe_get",
                                                       "numpy",
                                                       "_TARVO_BLOCK",
                                                       "_tarvo_add_vars",
                                                       "_tarvo_set_objective",
                                                       "_tarvo_position",
                                                       "_TARVO_NO_POSITION",
                                                       "_tarvo_gap_units",
                                                       "model",
                                                       "results_container",
                                                       "_tarvo_progress_callback",
                                                       "results",
                                                       "solution",
                                                       "stats",
                                                       "range",
                                                       "isinstance",
                                                       "dict",
                                                       "list",
                                                       "tuple",
                                                       "min",
                                                       "max",
                                                       "sum",
                                                       "str",
                                                       "float",
                                                       "int",
                                                       "print",
                                                       "enumerate",
                                                       "Exception",
                                                       "NameError",
                                                       "AttributeError",
                                                       "true",
                                                       "false",
                                                       "_tarvo_names",
                                                       "_tarvo_ascii_names",
                                                       "_tarvo_key_texts",
                                                       "_tarvo_family_names",
                                                       "_tarvo_tuple_names"};
  // The solve policy the script carries reads its own globals and Python's
  // builtins by name: a model name must hide none of them.
  static const std::unordered_set<std::string> policy = [] {
    std::unordered_set<std::string> names = names_bound(embedded::_solve_policy_py.text);
    // A name bound in both texts stays behind in the temporary set and is dropped with it, so the
    // union holds it once.
    names.merge(names_bound(embedded::_solve_policy_gurobi_py.text));
    return names;
  }();
  return used.count(s) != 0 || policy.count(s) != 0 || python_builtin(s);
}

// Shared by bare_name and script_key, so both apply the same rules. The sets behind reserved_name
// are built when it is first called, not when this constant is.
const ScriptNameRules kRules{"gurobipy", reserved_name};

// A null declaration, one that is not a map, and a missing or non-integer lineno all give no line,
// so callers may pass nullptr.
std::optional<int64_t> line_of(const Value* decl) {
  if (decl && decl->is_map())
    if (const Value* l = decl->get("lineno"); l && l->is_int()) return l->as_int();
  return std::nullopt;
}

}  // namespace

// A name refused with SemanticError leaves here as that exception, while script_key catches it.
// `what` tells the check which kind of name it has, such as "Loop variable".
std::string bare_name(const Value& name, const char* what, const Value* decl) {
  return checked_script_name(name, what, kRules, line_of(decl));
}

// Keys that are not strings pass through unchanged. A string takes the spelling the check returns,
// and a refused one is kept as it stands, since a key need not be usable as a variable.
Value script_key(const Value& name) {
  if (!name.is_str()) return name;
  try {
    return Value::str(checked_script_name(name, "Name", kRules));
  } catch (const SemanticError&) {
    return name;
  }
}

// The result is Python source, not the finished name. The label goes in unquoted, as an
// expression, while prefix and suffix become one string literal: prefix c and suffix _lb give
// 'c_lb', but label 'ct' with that suffix gives ('ct' + '_lb').
std::string format_name_expr(const CallContext& ctx, const std::string& base_prefix, const std::string& suffix) {
  // None and the empty string both count as no label.
  bool label_set = !ctx.active_label.is_none() && !(ctx.active_label.is_str() && ctx.active_label.as_str().empty());
  if (label_set) {
    std::string label = str(ctx.active_label);
    if (suffix.empty()) return label;
    return "(" + label + " + " + str_repr(suffix) + ")";
  }
  return str_repr(base_prefix + suffix);
}

// With no name and iterators i and j the text is ('ct' + '[' + ','.join(str(v) for v in [i, j]) +
// ']'), which the script evaluates to ct[1,2] when i is 1 and j is 2.
std::string compute_label_expr(const Value& tmpl) {
  if (!tmpl.is_map()) throw TypeError("a label template must be a dict, not " + tmpl.type_name());
  const Value* name = tmpl.get("name");
  std::string base = name ? script_repr(*name) : std::string("'ct'");
  const Value* its = tmpl.get("iterators");
  // Without iterators the base stands alone, with no empty brackets after it.
  if (!its || its->is_none() || !its->truthy()) return base;
  std::string list = "[";
  bool first = true;
  for (const Value& it : iterate_items(*its)) {
    if (!it.is_str()) throw TypeError("sequence item: expected str instance, " + it.type_name() + " found");
    if (!first) list += ", ";
    // Written bare so the script reads the loop variable's current value; the expression therefore
    // has to stand where these variables are bound.
    list += bare_name(it, "Loop variable", nullptr);
    first = false;
  }
  list += "]";
  // Python's join accepts only strings, hence str(v) around each index value.
  return "(" + base + " + '[' + ','.join(str(v) for v in " + list + ") + ']')";
}

std::string gurobi_comparison_expr(const std::string& left, const std::string& op, const std::string& right) {
  // A strict comparison becomes a non-strict one moved by eps(), so values closer to the bound
  // than that are excluded too. The parentheses keep the shift on the whole right side: after a
  // bare `a if c else b` it would join only b.
  if (op == ">") return left + " >= (" + right + ") + " + float_repr(eps());
  if (op == "<") return left + " <= (" + right + ") - " + float_repr(eps());
  // Other operators are copied unchecked, so op must already be one Python accepts.
  return left + " " + op + " " + right;
}

}  // namespace tarvo::gurobi
