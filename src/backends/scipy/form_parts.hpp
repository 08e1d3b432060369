// The group of parts the passes that write rows and columns take (see
// pass_parts.hpp).
#pragma once

#include <string>

#include "backends/scipy/pass_parts.hpp"

namespace tarvo {
struct ScriptLines;
}

namespace tarvo::scipy {

// What a pass that writes rows writes into the script: lines beside its
// rows ("# Never holds: ...", "# encoded != ..."), added under the
// indentation in force. The rest of the script's state (its deferred and
// metadata lines, the writer it goes on to) is the build's.
class ScriptNotes {
 public:
  explicit ScriptNotes(ScriptLines& lines) : lines_(&lines) {}
  void add(const std::string& line) const;

 private:
  ScriptLines* lines_;
};

// The passes that write rows and columns (the constraint forms, the
// switched rows, the variable declarations, the objective's terms): they
// evaluate, make columns, write rows and notes beside them, and install the
// reifiers, so they reach every part but the build mode, whose modes they
// carry as a value, and the script's state (BuildParts).
struct FormParts {
  FormParts(Generator& g);  // not explicit: made where the generator is passed

  ModelInput& in;
  ColumnModel& cols;
  RowModel& rows;
  ScriptNotes notes;
  MemoTables& memo;
  DomainTables& domains;
  PassHooks& hooks;
  const ModuleLog& log;
  Owner owner;
  PassModes modes;

  FormParts symbolic() const {
    FormParts p = *this;
    p.modes.symbolic_bool = true;
    return p;
  }
  // The same parts while the rows of `comparison` are switched.
  FormParts switching(const Value& comparison) const {
    FormParts p = *this;
    p.modes.switched_comparison = comparison;
    return p;
  }

  operator ModelInput&() const { return in; }
  operator ColumnModel&() const { return cols; }
  operator RowModel&() const { return rows; }
  operator MemoTables&() const { return memo; }
  operator DomainTables&() const { return domains; }
  operator PassHooks&() const { return hooks; }
  operator const ModuleLog&() const { return log; }
};

}  // namespace tarvo::scipy
