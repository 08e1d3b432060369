// What the passes take instead of the whole generator: the parts of its
// state they read and write, by reference, and the modes of the call as a
// value. A pass that touches one or two parts takes those; the groups below
// are for passes that reach many. Each is made from the generator (at the
// pipeline and the Python face) or from a wider group, offers the parts'
// accessors as the generator does, and hands a single part on to a pass that
// takes only that one.
#pragma once

#include <string>

#include "common/value.hpp"

namespace tarvo {
struct ScriptLines;
}

namespace tarvo::scipy {

class Generator;
class ModuleLog;
struct ModelInput;
struct ColumnModel;
struct RowModel;
struct ScriptState;
struct MemoTables;
struct DomainTables;
struct PassHooks;
struct FormParts;

// How the current call builds, passed down with the parts and changed for a
// sub-call by a copy (symbolic(), in_field_access(), switching()). Made from
// the generator's build mode where a pass is entered from Python.
struct PassModes {
  // Truth values over decision variables read as the text of the relation
  // still to encode, instead of failing (the constraint pass, filters).
  bool symbolic_bool = false;
  // While the base of a field access is evaluated (a map constant is accepted meanwhile).
  bool field_access = false;
  // The comparison whose rows are being switched (for messages).
  Value switched_comparison;
};

// The Python object that owns the state: it may replace the parameter
// lookup, and holds the evaluator's Python side once attached.
struct Owner {
  void* const& self;
  bool& has_evaluator;
};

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
  FormParts(Generator& g);  // not explicit, as above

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

// The drivers of a build (the pipeline, and the variable, objective and
// constraint passes' own lines): the parts of the passes they run, and the
// script's state, whose lines they write. A pass that writes rows is handed
// the FormParts within.
struct BuildParts : FormParts {
  BuildParts(Generator& g);  // not explicit, as above

  ScriptState& script;

  operator ScriptState&() const { return script; }
};

// The parts' accessors on a group, as on the generator: templates, so that a
// call with the generator never goes through a group.
#define TARVO_GROUP_ACCESSOR(accessor, member)      \
  template <class Parts>                            \
    requires requires(const Parts& p) { p.member; } \
  auto& accessor(const Parts& p) {                  \
    return p.member;                                \
  }
TARVO_GROUP_ACCESSOR(model_input, in)
TARVO_GROUP_ACCESSOR(column_model, cols)
TARVO_GROUP_ACCESSOR(row_model, rows)
TARVO_GROUP_ACCESSOR(script_state, script)
TARVO_GROUP_ACCESSOR(memo_tables, memo)
TARVO_GROUP_ACCESSOR(domain_tables, domains)
TARVO_GROUP_ACCESSOR(pass_hooks, hooks)
TARVO_GROUP_ACCESSOR(module_log, log)
#undef TARVO_GROUP_ACCESSOR

}  // namespace tarvo::scipy
