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
#include "backends/scipy/state/domain_tables.hpp"
#include "backends/scipy/state/memo_tables.hpp"
#include "backends/scipy/state/model_input.hpp"
#include "backends/scipy/state/pass_hooks.hpp"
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
                  public BuildMode,
                  public DomainTables,
                  public PassHooks {
 public:
  Generator(pybind11::object ast, pybind11::object data_dict);

  PyObject* self = nullptr;  // the Python object that owns this core (borrowed; set on every call from Python)
  // Attributes kept for callers (python/ defines them); the generator itself does not read them.
  std::shared_ptr<CallerAttributes> caller_attributes;
  bool has_evaluator = false;

  mutable ModuleLog log;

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
};

// A Python object as a native value, sharing the nodes the generator knows.
Value node_arg(Generator& g, pybind11::handle h);

}  // namespace tarvo::scipy

