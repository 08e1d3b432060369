// The SciPy back end's generator: its native state (what it reads, columns,
// rows, script lines, memo tables, modes: the parts under state/) and what a
// build keeps beside them. The passes are free functions over it, declared by
// group: pipeline.hpp, variables.hpp, objective.hpp, lookups.hpp,
// iterators.hpp, column_names.hpp, evaluation.hpp and, under constraints/,
// constraint_pass.hpp, dispatch_helpers.hpp, reification.hpp and
// form_support.hpp. The Python class wraps one Generator; python/ converts at
// the boundary.
#pragma once

#include <cstdint>
#include <functional>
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

// The generator is its state: the parts under state/ and what a build keeps
// beside them.
class Generator : public ModelInput,
                  public ColumnModel,
                  public RowModel,
                  public ScriptState,
                  public MemoTables,
                  public BuildMode {
 public:
  Generator(pybind11::object ast, pybind11::object data_dict);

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
  // A generator may build more than once: every build after the first starts
  // again from the state the constructor left.
  bool built_before_ = false;
  std::vector<std::pair<Value, Value>> ctor_data_;  // data_dict as the constructor left it

  // Which declaration made each column, and the columns whose spelled name an
  // earlier column has, to be named once the pass (or the handler call) ends
  // (variable_decls.cpp).
  std::shared_ptr<ColumnNaming> column_naming_;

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

// The rule of tighten_dominant_integer over any column intervals.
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

