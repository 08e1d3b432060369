// The SciPy back end's generator: its native state (column model, rows, script
// line buffer, memo tables) and the passes that build it. The operations of
// the constraint pass live beside it as free functions over the generator,
// one header per concern under constraints/ (forms, recognisers, big-M
// values, linear sums). The Python class wraps one Generator; python/
// converts at the boundary.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <pybind11/pybind11.h>

#include "common/pyconvert.hpp"
#include "common/value.hpp"
#include "model/declarations.hpp"
#include "model/dominant_coefficient.hpp"
#include "model/script_lines.hpp"
#include "backends/scipy/logging.hpp"
#include "backends/scipy/state/build_mode.hpp"
#include "backends/scipy/state/columns.hpp"
#include "backends/scipy/state/memo_tables.hpp"
#include "backends/scipy/state/model_input.hpp"
#include "backends/scipy/state/rows.hpp"
#include "backends/scipy/state/script_state.hpp"

namespace tarvo::scipy {

struct BuildContext;
struct ColumnNaming;
struct CallerAttributes;
class SideCoefs;
struct LinearSide;
enum class VectorOp;

// The generator is its state (the parts under state/) and the operations of
// its passes over it.
class Generator : public ModelInput,
                  public ColumnModel,
                  public RowModel,
                  public ScriptState,
                  public MemoTables,
                  public BuildMode {
 public:
  Generator(pybind11::object ast, pybind11::object data_dict);

  // ---- state -----------------------------------------------------------
  PyObject* self = nullptr;  // the Python object that owns this core (borrowed; set on every call from Python)
  // Attributes kept for callers (python/ defines them); the generator itself does not read them.
  std::shared_ptr<CallerAttributes> caller_attributes;
  bool has_evaluator = false;

  ModuleLog log;

  // Long builds let other Python threads run now and then (see
  // common/interrupts.hpp); meanwhile the generator belongs to the thread
  // that builds, and a call from another thread is refused.
  class Busy {
   public:
    explicit Busy(Generator& g);
    ~Busy();
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;

   private:
    Generator& g_;
  };
  // RuntimeError when another thread is building with this generator (what
  // the binding kit asks of an object Python calls into).
  void check_free_for_this_thread() const;

  unsigned long busy_thread_ = 0;
  int busy_depth_ = 0;

  bool built_before_ = false;
  std::vector<std::pair<Value, Value>> ctor_data_;  // data_dict as the constructor left it


  // ---- pipeline (pipeline.cpp) --------------------------------------------

  // ---- passes ---------------------------------------------------------------              // objective.cpp
  // Which declaration made each column, and the columns whose spelled name an
  // earlier column has, to be named once the pass (or the handler call) ends
  // (variable_decls.cpp).
  std::shared_ptr<ColumnNaming> column_naming_;

  // ---- columns (objective.cpp / column_naming.cpp) ---------------------------

  // ---- lookups, indices, iterators and tuple fields (lookups.cpp, indices.cpp, iterators.cpp, tuple_fields.cpp) ----


  // Once the data pass has settled the data, the domains of named ranges and
  // sets and the elements of tuple sets are worked out once per build (a
  // model sums over the same sets again and again); filter indexes over
  // those domains are kept with them (filter_matches.cpp).
  bool domains_settled = false;
  std::unordered_map<std::string, std::shared_ptr<const std::vector<Value>>> domain_cache_;
  mutable std::unordered_map<std::string, Value> tuple_set_cache_;
  struct FilterIndexes;
  std::shared_ptr<FilterIndexes> filter_indexes_;


  // Evaluator state: field accesses in progress (a map constant is accepted meanwhile).
  int field_access_depth = 0;
  // Set by the constraint pass while it runs: reifies the exclusive-or of two
  // non-ground boolean operands (with its rows) and returns the 0/1 column's name.
  std::function<std::string(const Value& left, const Value& right, const Value& env)> xor_reifier;
  // Set while the objective or a constraint is built: the 0/1 truth column
  // of a truth value that stands as a number in arithmetic (with its rows).
  std::function<std::string(const Value& node, const Value& env)> value_reifier;
  // Rows the objective's truth values made, taken over by the constraint pass.
  std::shared_ptr<BuildState> objective_rows;

 private:

 public:


  // ---- objective, bound tightening and auxiliary rows (objective.cpp, constraints/tightening.cpp, constraints/aux_rows.cpp) ----




  // ---- comparison and boolean reification (constraints/reify_keys.cpp, comparison_truth.cpp, bool_columns.cpp) ----



 private:

 public:

  // ---- constraint pass and dispatcher (constraints/constraint_pass.cpp, recognisers.cpp, dispatcher.cpp) ----















};

// The reifiers of a pass (exclusive-or of truth values, truth values as
// numbers) over the rows of `ctx`, installed unless some are already: the
// outermost scope of a pass owns them and removes them when it ends.
class ReifierScope {
 public:
  ReifierScope(Generator& g, BuildContext& ctx);
  ~ReifierScope();
  ReifierScope(const ReifierScope&) = delete;
  ReifierScope& operator=(const ReifierScope&) = delete;

 private:
  Generator& g_;
  bool installed_ = false;
};

// The rule of Generator::tighten_dominant_integer over any column intervals.
using switched::dominant_integer_bound;

// Names the comparison whose rows are switched while it lives (for messages).
class SwitchedComparison {
 public:
  SwitchedComparison(Generator& g, const Value& node) : g_(g), saved_(g.switched_comparison) {
    g_.switched_comparison = node;
  }
  ~SwitchedComparison() { g_.switched_comparison = saved_; }
  SwitchedComparison(const SwitchedComparison&) = delete;
  SwitchedComparison& operator=(const SwitchedComparison&) = delete;

 private:
  Generator& g_;
  Value saved_;
};

// A Python object as a native value, sharing the nodes the generator knows.
Value node_arg(Generator& g, pybind11::handle h);

}  // namespace tarvo::scipy

