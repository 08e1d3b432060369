// What the passes take instead of the whole generator: the parts of its
// state they read and write, by reference. A pass that touches one or two
// parts takes those; the groups below are for passes that reach many. Each
// is made from the generator (at the pipeline and the Python face) or from a
// wider group, and offers the parts' accessors, as the generator does.
#pragma once

#include "model/logic_links.hpp"

namespace tarvo::gurobi {

struct Generator;
struct ScriptOut;
struct Inputs;
struct Columns;
struct Counters;
struct LoopScope;
struct RowFacts;
struct CallContext;
struct EmitParts;

// The interval, cell, row-bound, threshold and truth-settling passes: they
// read the inputs and the loops in force, and keep what they work out once
// in the columns, the loops and the row facts.
struct BoundParts {
  // Not explicit: a narrowing of the state, made where a wider one is passed.
  BoundParts(Generator& g);
  BoundParts(const EmitParts& e);

  const Inputs& in;
  Columns& cols;
  LoopScope& loops;
  RowFacts& facts;
};

// The modes of one call of the emitters: passed down with their parts, and
// changed for a sub-call by a copy (EmitParts::with_need and the like).
struct EmitModes {
  // Which ways a truth value met while printing an expression is used: set
  // from the sign it stands at in a row or the objective.
  int truth_need = kNeedBoth;
  // While the structural key of a sum of comparisons is rendered: the
  // emitters then write nothing and take no number.
  bool rendering_key = false;
  // While the bounds of a decision variable are written: they are data,
  // and gurobipy takes a bound as a number, not as an expression.
  bool sums_of_data = false;
};

// The emitters of the script's lines: expressions, comparisons, sums of
// comparisons, reification and the declarations and constraints that write
// them; each may write an auxiliary block, so they reach every part.
struct EmitParts {
  EmitParts(Generator& g);  // not explicit, as above

  ScriptOut& out;
  const Inputs& in;
  Columns& cols;
  Counters& counts;
  LoopScope& loops;
  RowFacts& facts;
  CallContext& call;
  EmitModes modes;  // the defaults where a pass is entered from the generator

  // The same parts under another truth need, rendering a key, or writing data.
  EmitParts with_need(int need) const {
    EmitParts p = *this;
    p.modes.truth_need = need;
    return p;
  }
  EmitParts rendering_key() const {
    EmitParts p = *this;
    p.modes.rendering_key = true;
    return p;
  }
  EmitParts over_data() const {
    EmitParts p = *this;
    p.modes.sums_of_data = true;
    return p;
  }
};

inline const Inputs& inputs(const BoundParts& p) { return p.in; }
inline Columns& columns(const BoundParts& p) { return p.cols; }
inline LoopScope& loop_scope(const BoundParts& p) { return p.loops; }
inline RowFacts& row_facts(const BoundParts& p) { return p.facts; }

inline ScriptOut& script_out(const EmitParts& p) { return p.out; }
inline const Inputs& inputs(const EmitParts& p) { return p.in; }
inline Columns& columns(const EmitParts& p) { return p.cols; }
inline Counters& counters(const EmitParts& p) { return p.counts; }
inline LoopScope& loop_scope(const EmitParts& p) { return p.loops; }
inline RowFacts& row_facts(const EmitParts& p) { return p.facts; }
inline CallContext& call_ctx(const EmitParts& p) { return p.call; }

}  // namespace tarvo::gurobi
