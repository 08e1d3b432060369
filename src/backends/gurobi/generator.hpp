// The gurobipy back end's generator: the state of one script in parts, each
// declared in state/ with its accessor, so that a pass includes only the
// parts it touches. The passes are free functions over the parts they read
// and write (or a group of them, passes.hpp); only the script's top-level
// order takes the whole generator. They are declared by group:
// script.hpp, declarations.hpp, constraints.hpp, names.hpp, expressions.hpp,
// lookups.hpp, expr/comparison_sums.hpp and logic/ (bounds, loop scope,
// reification, switched rows, truths). The Python class wraps one Generator;
// python/ converts at the boundary.
#pragma once

#include <memory>

#include "backends/gurobi/passes.hpp"  // the parts, declared
#include "common/value.hpp"

namespace tarvo::gurobi {

class Log;

struct Generator {
  // `data_dict` is the generator's own copy; the inline parameters it lacks are added.
  Generator(Value ast, Value data_dict, const Log& logger);
  ~Generator();
  Generator(const Generator&) = delete;
  Generator& operator=(const Generator&) = delete;

  std::unique_ptr<ScriptOut> script_out;
  std::unique_ptr<Inputs> inputs;
  std::unique_ptr<Columns> columns;
  std::unique_ptr<Counters> counters;
  std::unique_ptr<LoopScope> loop_scope;
  std::unique_ptr<RowFacts> row_facts;
  std::unique_ptr<CallContext> call_ctx;
};

}  // namespace tarvo::gurobi
