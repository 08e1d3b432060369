// The SciPy back end's generator: the state of one build in parts, each
// declared in state/ with its accessor (model_input, column_model, row_model,
// script_state, memo_tables, build_mode, domain_tables, pass_hooks) and the
// log in logging.hpp, so that a pass includes only the parts it touches. The
// passes are free functions over the parts they use, or over the groups of
// passes.hpp (only the pipeline's entry points and the Python face take the
// generator itself), declared by group: pipeline.hpp,
// variables.hpp, objective.hpp, lookups.hpp, iterators.hpp, column_names.hpp,
// evaluation.hpp, operand_evaluation.hpp and, under constraints/,
// constraint_pass.hpp, dispatch_helpers.hpp, reification.hpp and
// form_support.hpp. The Python class wraps one Generator; python/ converts
// at the boundary.
#pragma once

#include <memory>
#include <thread>

#include "common/value.hpp"

namespace tarvo::scipy {

class ModuleLog;
struct ModelInput;
struct ColumnModel;
struct RowModel;
struct ScriptState;
struct MemoTables;
struct BuildMode;
struct DomainTables;
struct PassHooks;
struct CallerAttributes;

class Generator {
 public:
  // Over the model tree and data python/ read (state/model_input.hpp).
  explicit Generator(std::unique_ptr<ModelInput> input);
  ~Generator();
  Generator(const Generator&) = delete;
  Generator& operator=(const Generator&) = delete;

  void* self = nullptr;  // the Python object that owns this core (borrowed; set on every call from Python)
  // Attributes kept for callers (python/ defines them); the generator itself does not read them.
  std::shared_ptr<CallerAttributes> caller_attributes;
  bool has_evaluator = false;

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

  std::thread::id busy_thread_;
  int busy_depth_ = 0;

  // The parts, reached through their accessors.
  std::unique_ptr<ModelInput> model_input_;
  std::unique_ptr<ColumnModel> column_model_;
  std::unique_ptr<RowModel> row_model_;
  std::unique_ptr<ScriptState> script_state_;
  std::unique_ptr<MemoTables> memo_tables_;
  std::unique_ptr<BuildMode> build_mode_;
  std::unique_ptr<DomainTables> domain_tables_;
  std::unique_ptr<PassHooks> pass_hooks_;

  // The log (logging.hpp, reached through module_log()); the binding kit
  // re-reads its level on every call from Python.
  struct LogHandle {
    std::unique_ptr<ModuleLog> log;
    void refresh();
  } log;
};

}  // namespace tarvo::scipy
