// Generator construction, the script line buffer and the evaluation bridge.
#include "backends/scipy/generator.hpp"

#include <utility>

#include "common/converter_teardown.hpp"
#include "common/free_pages.hpp"
#include "common/unlocked.hpp"
#include "common/memory_room.hpp"
#include "backends/scipy/logging.hpp"
#include "backends/scipy/state/build_mode.hpp"
#include "backends/scipy/state/column_lookup.hpp"
#include "backends/scipy/column_bounds.hpp"
#include "backends/scipy/state/columns.hpp"
#include "backends/scipy/column_index.hpp"
#include "backends/scipy/state/domain_tables.hpp"
#include "backends/scipy/state/memo_tables.hpp"
#include "backends/scipy/state/model_input.hpp"
#include "backends/scipy/state/model_reads.hpp"
#include "backends/scipy/state/pass_hooks.hpp"
#include "backends/scipy/pipeline.hpp"
#include "backends/scipy/state/rows.hpp"
#include "model/build_place.hpp"
#include "backends/scipy/state/script_state.hpp"
#include "backends/scipy/sparse_rows.hpp"
#include "backends/scipy/build_parts.hpp"
#include "backends/scipy/eval_parts.hpp"

#include "backends/scipy/eval/evaluator.hpp"
#include "backends/scipy/host.hpp"
#include "backends/scipy/evaluation.hpp"
#include "backends/scipy/operand_evaluation.hpp"
#include "backends/scipy/index_evaluation.hpp"
#include "model/node_kinds.hpp"

namespace tarvo::scipy {

namespace {

// decl.get(key) of a declaration read as a map.
const Value* decl_field(const Value& decl, std::string_view key) {
  // The test comes ahead of the read because the constructor passes in elements of the
  // declarations as they stand, and an element need not be a map.
  if (!decl.is_map()) not_a_node("A declaration", decl);
  return decl.get(key);
}

}  // namespace

// The parts of the generator's state, each reached through its accessor.
#define TARVO_PART(Part, accessor)                        \
  Part& accessor(Generator& g) { return *g.accessor##_; } \
  const Part& accessor(const Generator& g) { return *g.accessor##_; }
// Each line makes a const and a non-const accessor that dereference the member named after the
// accessor plus an underscore, so the names here and in Generator must match. There is no null
// test: a part must exist whenever it is asked for, which is why give_up_model puts new parts in
// place instead of resetting these pointers.
TARVO_PART(ModelInput, model_input)
TARVO_PART(ColumnModel, column_model)
TARVO_PART(RowModel, row_model)
TARVO_PART(ScriptState, script_state)
TARVO_PART(MemoTables, memo_tables)
TARVO_PART(BuildMode, build_mode)
TARVO_PART(DomainTables, domain_tables)
TARVO_PART(PassHooks, pass_hooks)
#undef TARVO_PART

const int64_t* find_column(const ColumnModel& columns, std::string_view name) {
  return columns.var_indices->find(name);
}
bool has_column(const ColumnModel& columns, std::string_view name) { return columns.var_indices->contains(name); }
// Counts the names, not the index entries. After give_up_model the names remain while the index is
// a new one, so this count and the lookups by name no longer agree.
size_t column_count(const ColumnModel& columns) { return columns.var_names.size(); }
const ColumnIndex& column_table(const ColumnModel& columns) { return *columns.var_indices; }
const std::optional<std::vector<int64_t>>& column_integrality(const ColumnModel& columns) {
  return columns.integrality;
}
std::optional<std::vector<std::string>>& aux_created(ColumnModel& columns) { return columns.aux_created; }

// The Python face reads the model input through the generator.
const Value& model_ast(const Generator& g) { return g.model_input_->ast; }
Value& model_data(Generator& g) { return g.model_input_->data_dict; }
const DeclarationIndex& model_decls(const Generator& g) { return g.model_input_->decls; }
// Dereferenced untested, so the caller needs an input that has a converter; the destructor and
// give_up_model allow for one without.
FromPython& model_conv(Generator& g) { return *g.model_input_->conv; }

const Value& model_ast(const ModelInput& in) { return in.ast; }
Value& model_data(ModelInput& in) { return in.data_dict; }
const Value& model_data(const ModelInput& in) { return in.data_dict; }
const DeclarationIndex& model_decls(const ModelInput& in) { return in.decls; }
const std::optional<Value>& model_tuple_types(const ModelInput& in) { return in.tuple_types; }
FromPython& model_conv(ModelInput& in) { return *in.conv; }

// The log can be changed through a const generator, since constness does not pass through the
// owning pointer.
ModuleLog& module_log(const Generator& g) { return *g.log.log; }

EvalParts::EvalParts(Generator& g) : EvalParts(FormParts(g)) {}
// Rows and notes are left behind, so code given only this group has no row model to write to. The
// modes come along by value: parts made by symbolic() or switching() evaluate under the modes set
// there.
EvalParts::EvalParts(const FormParts& p)
    : in(p.in),
      cols(p.cols),
      memo(p.memo),
      domains(p.domains),
      hooks(p.hooks),
      log(p.log),
      owner(p.owner),
      modes(p.modes) {}
// The references point into the generator's own parts, so a group must not outlive it, nor be used
// after give_up_model, which replaces the memo, domain and hook parts.
FormParts::FormParts(Generator& g)
    : in(model_input(g)),
      cols(column_model(g)),
      rows(row_model(g)),
      notes(script_state(g).code_lines),
      memo(memo_tables(g)),
      domains(domain_tables(g)),
      hooks(pass_hooks(g)),
      log(module_log(g)),
      owner{g.self, g.has_evaluator} {
  // A pass entered from Python runs under the modes its caller set.
  modes.symbolic_bool = build_mode(g).symbolic_mode();
}

BuildParts::BuildParts(Generator& g) : FormParts(g), script(script_state(g)) {}

void Generator::LogHandle::refresh() { log->refresh(); }

// The index exists from the start, so the lookups above can dereference it before there is a
// column.
ColumnModel::ColumnModel() : var_indices(std::make_unique<ColumnIndex>()) {}
ColumnModel::~ColumnModel() = default;

// The input must not be null: the body reads it at once. It also writes to it, filling the data
// with inline parameters.
Generator::Generator(std::unique_ptr<ModelInput> input)
    : model_input_(std::move(input)),
      column_model_(std::make_unique<ColumnModel>()),
      row_model_(std::make_unique<RowModel>()),
      script_state_(std::make_unique<ScriptState>()),
      memo_tables_(std::make_unique<MemoTables>()),
      build_mode_(std::make_unique<BuildMode>()),
      domain_tables_(std::make_unique<DomainTables>()),
      pass_hooks_(std::make_unique<PassHooks>()),
      log{std::make_unique<ModuleLog>()} {
  ModelInput& in = *model_input_;
  in.decls = DeclarationIndex(in.ast);

  // Inline parameters the data does not give.
  if (const Value* decls = in.ast.get("declarations")) {
    if (!decls->is_sequence()) throw TypeError("'" + decls->type_name() + "' object is not iterable");
    for (const Value& decl : decls->items()) {
      const Value* t = decl_field(decl, "type");
      if (!t || !t->is_str() || t->as_str() != node_kind::kParameterInline) continue;
      Value value = decl.at("value");
      const Value& name = decl.at("name");
      // Given data wins, and so does the first of two declarations with one name: with n declared
      // as 5 and later as 7, n becomes 5 when the data lacks it, and stays 3 when the data says 3.
      if (!in.data_dict.map().contains(name)) in.data_dict.map().set(name, value);
    }
  }

  // Copied after the loop above, so the inline values just filled in are part of it.
  in.ctor_data_ = in.data_dict.map().items();
}

// Size is counted as columns plus nonzeros of both matrices against 2^18 = 262144: 100000 columns
// with 200000 nonzeros make 300000, so the pages are given back. The sum is taken first because
// the parts it reads are reset further down.
Generator::~Generator() {
  // The state of a large model takes a while to free: it is freed in steps,
  // other threads running meanwhile; its pages go back to the system after.
  const bool large =
      column_model_->var_names.size() + row_model_->A_eq.nnz() + row_model_->A_ub.nnz() >= (size_t{1} << 18);
  TreeTeardown teardown;
  ModelInput& in = *model_input_;
  in.decls = DeclarationIndex();
  teardown.drop(std::move(in.ast));
  teardown.drop(std::move(in.data_dict));
  if (in.tuple_types) teardown.drop(std::move(*in.tuple_types));
  for (auto& [key, value] : in.ctor_data_) {
    teardown.drop(std::move(key));
    teardown.drop(std::move(value));
  }
  if (in.conv) release_converter_into(*in.conv, teardown);
  // The other parts share nodes with the tree: freed first, they leave it
  // the last owner of its nodes. (In the order the members would go.)
  pass_hooks_.reset();
  // The filter indexes kept in here hold expression nodes and domains of their own, so they too
  // must go before the teardown finishes.
  domain_tables_.reset();
  build_mode_.reset();
  memo_tables_.reset();
  script_state_.reset();
  row_model_.reset();
  column_model_.reset();
  caller_attributes.reset();
  teardown.finish();
  if (large) return_free_pages_unlocked();
}

// Does nothing once the generator has built before. Otherwise the flag is set along with dropping
// the copy of the data, which a further build could no longer start from.
void forget_constructor_data(Generator& g) {
  ModelInput& in = *g.model_input_;
  if (in.built_before_) return;
  in.one_build_only = true;
  TreeTeardown teardown;
  for (auto& [key, value] : in.ctor_data_) {
    teardown.drop(std::move(key));
    teardown.drop(std::move(value));
  }
  // The loop left moved-from pairs behind; they are removed so that nothing reads them as data.
  in.ctor_data_ = {};
  teardown.finish();
  return_free_pages_unlocked();
}

// Unlike the destructor, this leaves a generator that can still be asked for its columns and rows,
// so whatever is taken away is replaced by something empty that can still be read.
void give_up_model(Generator& g, bool keep_lines) {
  // As the destructor frees them, in steps.
  TreeTeardown teardown;
  ModelInput& in = *g.model_input_;
  // Must be worked out while the tree is still there; two lines on, the input holds an empty map
  // in its place.
  in.sense_given_up = objective_sense(model_input(g));
  in.decls = DeclarationIndex();
  teardown.drop(std::exchange(in.ast, Value::new_map()));
  teardown.drop(std::exchange(in.data_dict, Value::new_map()));
  in.rows.reset();  // the rows written out, read by the build only
  if (in.tuple_types) teardown.drop(std::move(*in.tuple_types));
  // Moving the value out leaves the optional engaged, so it needs the reset to read as absent.
  in.tuple_types.reset();
  for (auto& [key, value] : in.ctor_data_) {
    teardown.drop(std::move(key));
    teardown.drop(std::move(value));
  }
  in.ctor_data_.clear();
  if (in.conv) release_converter_into(*in.conv, teardown);
  g.pass_hooks_ = std::make_unique<PassHooks>();
  g.domain_tables_ = std::make_unique<DomainTables>();
  g.memo_tables_ = std::make_unique<MemoTables>();
  // (lines kept may still wait for their text: the columns and rows they read stay)
  if (!keep_lines) {
    forget_deferred_lines(*g.script_state_);
    // Assigning a new vector releases the storage, where clear() would keep the capacity. The
    // implied bounds below are emptied the same way.
    g.script_state_->code_lines.lines = std::vector<std::string>();
  }
  // The columns keep what the problem reads: names, bounds, costs, integrality.
  ColumnModel& cm = *g.column_model_;
  cm.var_indices = std::make_unique<ColumnIndex>();
  if (cm.collected_lbs) teardown.drop(std::move(*cm.collected_lbs));
  if (cm.collected_ubs) teardown.drop(std::move(*cm.collected_ubs));
  cm.collected_lbs.reset();
  cm.collected_ubs.reset();
  cm.implied_lo = std::vector<double>();
  cm.implied_hi = std::vector<double>();
  cm.implied_from.clear();
  cm.aux_created.reset();
  cm.column_naming_.reset();
  teardown.finish();
  return_free_pages_unlocked();
}

// The check comes before any change: a refused thread throws here, the destructor then never runs,
// and the depth stays right for the thread that is building. Nested scopes on one thread raise the
// depth from 1 to 2, and only the outermost one resets the work scope.
Generator::Busy::Busy(Generator& g) : g_(g) {
  g.check_free_for_this_thread();
  if (g.busy_depth_ == 0) WorkScope::forget();
  g.busy_thread_ = std::this_thread::get_id();
  ++g.busy_depth_;
}

Generator::Busy::~Busy() { --g_.busy_depth_; }

// The depth is tested first because the thread id is not cleared when a build ends; at depth 0 it
// may still name an earlier thread.
void Generator::check_free_for_this_thread() const {
  if (busy_depth_ > 0 && busy_thread_ != std::this_thread::get_id())
    throw std::runtime_error(
        "This SciPyCSCCodeGenerator is building in another thread; a generator serves one "
        "thread at a time.");
}

void ensure_evaluator(const Owner& owner) {
  if (owner.has_evaluator) return;
  host().attach_evaluator(owner.self);
  // Set after the call returns, so if attaching throws, the next evaluation tries again.
  owner.has_evaluator = true;
}

// The evaluator lives for one call; what should last between calls has to be kept in the parts.
LinearForm eval_expr(const EvalParts& g, const Value& expr, const Value& env) {
  ensure_evaluator(g.owner);
  return Evaluator(g).eval(expr, env);
}

// Evaluates under a copy of the parts with symbolic truth values on, leaving the caller's modes as
// they were. The result must be a constant that is neither text nor tuple; its truth decides, so a
// filter i - 2 drops i = 2 and keeps i = 5.
bool filter_holds(const EvalParts& g, const Value& filter, const Value& env) {
  LinearForm f = eval_expr(g.symbolic(), filter, env);
  // A text here is the relation over columns the evaluator could not decide.
  if (!f.ground() || f.constant.is_str() || f.constant.is_tuple())
    throw SemanticError(
        "The filter of a loop must be decided by the data and the loop values alone; it reads a "
        "decision variable or a value the model does not give." +
        where_text());
  return f.constant.truthy();
}

LinearForm eval_operand(const EvalParts& g, const Value& expr, const Value& env) {
  ensure_evaluator(g.owner);
  return Evaluator(g).operand(expr, env);
}

// Gives a plain value, not a linear form, so the caller has no ground() test to make.
Value eval_index_expr(const EvalParts& g, const Value& dim_expr, const Value& env) {
  ensure_evaluator(g.owner);
  return Evaluator(g).eval_index_expr(dim_expr, env);
}

}  // namespace tarvo::scipy
