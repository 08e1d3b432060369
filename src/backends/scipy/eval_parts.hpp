// The group of parts the evaluator and what reads through it take (see
// pass_parts.hpp).
#pragma once

#include "backends/scipy/pass_parts.hpp"

namespace tarvo::scipy {

// The expression evaluator and what it reads through: name lookups, loops
// and domains, column names, the compiled loops, and the recognisers and
// sums that read a constraint before its rows are written. They read the
// model and the columns, keep what they work out once in the memo and domain
// tables (and converted data in the model's data), and call the reifiers the
// pass installed.
struct EvalParts {
  // Not explicit: a narrowing of the state, made where a wider one is passed.
  EvalParts(Generator& g);
  EvalParts(const FormParts& p);

  ModelInput& in;
  const ColumnModel& cols;
  MemoTables& memo;
  DomainTables& domains;
  const PassHooks& hooks;
  const ModuleLog& log;
  Owner owner;
  PassModes modes;

  EvalParts symbolic() const {
    EvalParts p = *this;
    p.modes.symbolic_bool = true;
    return p;
  }
  EvalParts in_field_access() const {
    EvalParts p = *this;
    p.modes.field_access = true;
    return p;
  }

  operator ModelInput&() const { return in; }
  operator const ColumnModel&() const { return cols; }
  operator MemoTables&() const { return memo; }
  operator DomainTables&() const { return domains; }
  operator const PassHooks&() const { return hooks; }
  operator const ModuleLog&() const { return log; }
};

}  // namespace tarvo::scipy
