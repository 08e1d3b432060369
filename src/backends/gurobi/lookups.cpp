// Questions about the declarations of the model, answered from the
// declaration index built once per run: which declaration carries a name,
// whether a name has data, whether an expression mentions a decision
// variable.
#include "model/node_kinds.hpp"
#include "model/nodes.hpp"
#include "backends/gurobi/decision_vars.hpp"
#include "backends/gurobi/lookups.hpp"
#include "backends/gurobi/state/inputs.hpp"

namespace tarvo::gurobi {

const Value* find_declaration(const Generator& g, const Value& name, const std::vector<std::string_view>& kinds) {
  if (!inputs(g).ast.is_map() || !inputs(g).ast.get("declarations")) return nullptr;
  if (kinds.size() == 1) {
    Value kind = Value::str(std::string(kinds[0]));
    return inputs(g).decls.find(name, &kind);
  }
  if (kinds.empty()) return inputs(g).decls.find(name, nullptr);
  for (const Value& d : inputs(g).decls.find_all(name, nullptr)) {
    std::string_view t = d.node_type();
    for (std::string_view k : kinds)
      if (t == k) return inputs(g).decls.find(name, &d.at("type"));
  }
  return nullptr;
}

const Value* dvar_declaration(const Generator& g, const Value& base) {
  const Value* decl = find_declaration(g, base);
  if (!decl || (nodes::kind_of(*decl) != node_kind::kDvar && nodes::kind_of(*decl) != node_kind::kDvarIndexed))
    return nullptr;
  return decl;
}

bool is_data_array(const Generator& g, const Value& name) { return inputs(g).data_dict.map().contains(name); }

bool expr_depends_on_decision_var(const Generator& g, const Value& node) {
  // Walked with an explicit stack: expressions can be long chains.
  std::vector<const Value*> stack{&node};
  while (!stack.empty()) {
    const Value* n = stack.back();
    stack.pop_back();
    if (!n || !n->is_map()) continue;
    std::string_view k = n->node_type();
    auto push = [&](const char* field) { stack.push_back(n->get(field)); };
    if (k == node_kind::kName || k == node_kind::kIndexedName) {
      const Value* key = n->get(k == node_kind::kName ? "value" : "name");
      const Value* d = key ? find_declaration(g, *key) : nullptr;
      if (d && (d->node_type() == node_kind::kDvar || d->node_type() == node_kind::kDvarIndexed)) return true;
    } else if (k == node_kind::kFieldAccess) {
      push("base");
    } else if (k == node_kind::kParens) {
      push("expression");
    } else if (k == node_kind::kBinop || k == node_kind::kConstraint || k == node_kind::kAnd || k == node_kind::kOr ||
               k == node_kind::kImplies) {
      push("right");
      push("left");
    } else if (k == node_kind::kNot || k == node_kind::kUminus) {
      push("value");
    } else if (k == node_kind::kConditional) {
      push("else");
      push("then");
      push("condition");
    } else if (k == node_kind::kSum || k == node_kind::kMinAgg || k == node_kind::kMaxAgg) {
      push("index_constraint");
      push("expression");
    } else if (k == node_kind::kTupleLiteral) {
      if (const Value* els = n->get("elements"); els && els->is_sequence())
        for (auto it = els->items().rbegin(); it != els->items().rend(); ++it) stack.push_back(&*it);
    }
  }
  return false;
}

}  // namespace tarvo::gurobi
