// Questions about the declarations of the model, answered from the
// declaration index built once per run: which declaration carries a name,
// whether a name has data, whether an expression mentions a decision
// variable.
#include "model/name_refs.hpp"
#include "model/node_kinds.hpp"
#include "model/nodes.hpp"
#include "backends/gurobi/decision_vars.hpp"
#include "backends/gurobi/lookups.hpp"
#include "backends/gurobi/state/inputs.hpp"

namespace tarvo::gurobi {

using name_refs::refers_to;
using name_refs::RefersTo;

const Value* find_declaration(const Inputs& in, const Value& name, const std::vector<std::string_view>& kinds) {
  if (!in.ast.is_map() || !in.ast.get("declarations")) return nullptr;
  if (kinds.size() == 1) {
    Value kind = Value::str(std::string(kinds[0]));
    return in.decls.find(name, &kind);
  }
  if (kinds.empty()) return in.decls.find(name, nullptr);
  for (const Value& d : in.decls.find_all(name, nullptr)) {
    std::string_view t = d.node_type();
    for (std::string_view k : kinds)
      if (t == k) return in.decls.find(name, &d.at("type"));
  }
  return nullptr;
}

const Value* dvar_declaration(const Inputs& in, const Value& base) {
  const Value* decl = find_declaration(in, base);
  if (!decl || (nodes::kind_of(*decl) != node_kind::kDvar && nodes::kind_of(*decl) != node_kind::kDvarIndexed))
    return nullptr;
  return decl;
}

bool writes_stated_bounds(const Value& decl) { return nodes::kind_of(decl) == node_kind::kDvarIndexed; }

bool is_data_array(const Inputs& in, const Value& name) { return in.data_dict.map().contains(name); }

namespace {

// The nodes `n` reads for the question, in the order they are looked at.
template <class F>
void for_each_operand(const Value& n, std::string_view k, F&& f) {
  auto field = [&](const char* name) { f(n.get(name)); };
  if (k == node_kind::kFieldAccess) {
    field("base");
  } else if (k == node_kind::kParens) {
    field("expression");
  } else if (k == node_kind::kBinop || k == node_kind::kConstraint || k == node_kind::kAnd || k == node_kind::kOr ||
             k == node_kind::kImplies) {
    field("left");
    field("right");
  } else if (k == node_kind::kNot || k == node_kind::kUminus) {
    field("value");
  } else if (k == node_kind::kConditional) {
    field("condition");
    field("then");
    field("else");
  } else if (k == node_kind::kSum || k == node_kind::kMinAgg || k == node_kind::kMaxAgg) {
    field("expression");
    field("index_constraint");
  } else if (k == node_kind::kTupleLiteral) {
    if (const Value* els = n.get("elements"); els && els->is_sequence())
      for (const Value& e : els->items()) f(&e);
  }
}

}  // namespace

bool expr_depends_on_decision_var(const Inputs& in, const Value& node) {
  if (!node.is_map()) return false;
  auto& answers = in.decision_var_answers;
  // Walked with an explicit stack (expressions can be long chains), depth
  // first and left to right, ending at the first decision variable. A node
  // is entered once: its entry waits (false) until its operands are
  // answered, so a node met again inside itself ends the walk there.
  struct Step {
    const Value* node;
    bool operands_done;
  };
  std::vector<Step> stack{{&node, false}};
  std::vector<const Value*> operands;
  try {
    while (!stack.empty()) {
      const Step step = stack.back();
      stack.pop_back();
      const Value* n = step.node;
      if (!n || !n->is_map()) continue;
      std::string_view k = n->node_type();
      if (step.operands_done) {
        bool any = false;
        for_each_operand(*n, k, [&](const Value* o) {
          if (o && o->is_map())
            if (auto it = answers.find(o->identity()); it != answers.end()) any = any || it->second.second;
        });
        answers[n->identity()].second = any;
        continue;
      }
      if (answers.contains(n->identity())) continue;
      bool decision = false;
      if (k == node_kind::kName || k == node_kind::kIndexedName) {
        // What the node says, else its declaration.
        const RefersTo ref = refers_to(*n);
        const Value* key = n->get(k == node_kind::kName ? "value" : "name");
        const Value* d = ref == RefersTo::Unknown && key ? find_declaration(in, *key) : nullptr;
        decision = ref == RefersTo::Variable ||
                   (d && (d->node_type() == node_kind::kDvar || d->node_type() == node_kind::kDvarIndexed));
      }
      answers.emplace(n->identity(), std::make_pair(*n, decision));
      if (decision) {
        // Every node still waiting holds this one.
        for (const Step& s : stack)
          if (s.operands_done) answers[s.node->identity()].second = true;
        return true;
      }
      if (k == node_kind::kName || k == node_kind::kIndexedName) continue;
      stack.push_back({n, true});
      operands.clear();
      for_each_operand(*n, k, [&](const Value* o) { operands.push_back(o); });
      for (auto it = operands.rbegin(); it != operands.rend(); ++it) stack.push_back({*it, false});
    }
  } catch (...) {
    // A walk cut short leaves no answer that waits.
    for (const Step& s : stack)
      if (s.operands_done) answers.erase(s.node->identity());
    throw;
  }
  return answers.at(node.identity()).second;
}

}  // namespace tarvo::gurobi
