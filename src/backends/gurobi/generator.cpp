// The generator object: its parts, and construction (the data dictionary
// completed with the inline parameters it lacks).
#include "backends/gurobi/generator.hpp"

#include "backends/gurobi/state/call_context.hpp"
#include "backends/gurobi/state/columns.hpp"
#include "backends/gurobi/state/counters.hpp"
#include "backends/gurobi/state/inputs.hpp"
#include "backends/gurobi/state/loops.hpp"
#include "backends/gurobi/state/row_facts.hpp"
#include "backends/gurobi/state/script_out.hpp"
#include "model/build_place.hpp"
#include "model/node_kinds.hpp"

namespace tarvo::gurobi {

// Each accessor dereferences its part without a null check. That holds because the constructor
// allocates all seven parts before its body runs. The const overloads are needed because a const
// unique_ptr still yields a mutable object, so they are what keeps a const Generator read-only.
ScriptOut& script_out(Generator& g) { return *g.script_out; }
const ScriptOut& script_out(const Generator& g) { return *g.script_out; }
Inputs& inputs(Generator& g) { return *g.inputs; }
const Inputs& inputs(const Generator& g) { return *g.inputs; }
Columns& columns(Generator& g) { return *g.columns; }
const Columns& columns(const Generator& g) { return *g.columns; }
Counters& counters(Generator& g) { return *g.counters; }
const Counters& counters(const Generator& g) { return *g.counters; }
LoopScope& loop_scope(Generator& g) { return *g.loop_scope; }
const LoopScope& loop_scope(const Generator& g) { return *g.loop_scope; }
RowFacts& row_facts(Generator& g) { return *g.row_facts; }
const RowFacts& row_facts(const Generator& g) { return *g.row_facts; }
CallContext& call_ctx(Generator& g) { return *g.call_ctx; }
const CallContext& call_ctx(const Generator& g) { return *g.call_ctx; }

// Takes four of the seven parts, without the script output, the counters and the call context. The
// overload below lets a pass that holds only an EmitParts get the same four.
BoundParts::BoundParts(Generator& g) : in(*g.inputs), cols(*g.columns), loops(*g.loop_scope), facts(*g.row_facts) {}
BoundParts::BoundParts(const EmitParts& e) : in(e.in), cols(e.cols), loops(e.loops), facts(e.facts) {}
EmitParts::EmitParts(Generator& g)
    : out(*g.script_out),
      in(*g.inputs),
      cols(*g.columns),
      counts(*g.counters),
      loops(*g.loop_scope),
      facts(*g.row_facts),
      call(*g.call_ctx) {}

// Defined here because unique_ptr must see a part's complete type to delete it, and the state
// headers are included above.
Generator::~Generator() = default;

// Only the address of `log` is kept, so the logger must outlive every use of the generator.
Generator::Generator(Value ast_in, Value data_in, const Log& log)
    : script_out(std::make_unique<ScriptOut>()),
      inputs(std::make_unique<Inputs>()),
      columns(std::make_unique<Columns>()),
      counters(std::make_unique<Counters>()),
      loop_scope(std::make_unique<LoopScope>()),
      row_facts(std::make_unique<RowFacts>()),
      call_ctx(std::make_unique<CallContext>()) {
  Inputs& in = *inputs;
  in.logger = &log;
  in.ast = std::move(ast_in);
  in.data_dict = std::move(data_in);
  // Must follow the move into in.ast, since ast_in no longer holds the tree.
  in.decls = DeclarationIndex(in.ast);

  // Inline parameters the data does not give.
  if (!in.ast.is_map()) in.ast.at("declarations");  // the type error of a tree that is no map
  if (const Value* list = in.ast.get("declarations")) {
    if (!list->is_sequence()) throw TypeError("'" + list->type_name() + "' object is not iterable");
    for (const Value& decl : list->items()) {
      if (!decl.is_map()) not_a_node("A declaration", decl);
      const Value* t = decl.get("type");
      // A declaration with a missing or non-string type is skipped; only one that is no map is
      // refused.
      if (!t || !t->is_str() || t->as_str() != node_kind::kParameterInline) continue;
      const Value& name = decl.at("name");
      // Given data wins: with an inline n = 5, data holding n = 8 keeps 8, and data without n gets
      // 5. Of two inline declarations of one name the first stays. expr_indexed_name looks
      // parameters up in this map to choose between key and position subscripts.
      if (!in.data_dict.map().contains(name)) in.data_dict.map().set(name, decl.get_or("value", Value()));
    }
  }
}

}  // namespace tarvo::gurobi
