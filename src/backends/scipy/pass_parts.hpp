// What the passes take instead of the whole generator: the parts of its
// state they read and write, by reference, and the modes of the call as a
// value. A pass that touches one or two parts takes those; the groups
// (eval_parts.hpp, form_parts.hpp, build_parts.hpp) are for passes that
// reach many. Each is made from the generator (at the pipeline and the
// Python face) or from a wider group, offers the parts' accessors as the
// generator does, and hands a single part on to a pass that takes only that
// one. A header that only names a group declares it; the code that makes or
// reads one includes its header.
#pragma once

#include "common/value.hpp"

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
struct EvalParts;
struct FormParts;
struct BuildParts;
class ScriptNotes;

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
