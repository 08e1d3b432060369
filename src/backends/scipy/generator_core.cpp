// Generator construction, the script line buffer and the evaluation bridge.
#include "backends/scipy/generator.hpp"

#include "backends/scipy/eval/evaluator.hpp"
#include "backends/scipy/host.hpp"
#include "model/node_kinds.hpp"

namespace py = pybind11;

namespace tarvo::scipy {

namespace {

// decl.get(key) of a declaration read as a map.
const Value* decl_field(const Value& decl, std::string_view key) {
  if (!decl.is_map()) not_a_node("A declaration", decl);
  return decl.get(key);
}

}  // namespace

Generator::Generator(py::object ast_in, py::object data_in) {
  ast_py = ast_in;
  ast = conv.convert(ast_in);
  decls = DeclarationIndex(ast);
  py::dict data_copy = data_in.is_none() ? py::dict() : py::reinterpret_steal<py::dict>(PyDict_Copy(data_in.ptr()));
  if (!data_copy) throw py::error_already_set();
  data_dict = conv.convert(data_copy);

  // Inline parameters the data does not give.
  if (const Value* decls = ast.get("declarations")) {
    if (!decls->is_sequence()) throw TypeError("'" + decls->type_name() + "' object is not iterable");
    for (const Value& decl : decls->items()) {
      const Value* t = decl_field(decl, "type");
      if (!t || !t->is_str() || t->as_str() != node_kind::kParameterInline) continue;
      Value value = decl.at("value");
      const Value& name = decl.at("name");
      if (!data_dict.map().contains(name)) data_dict.map().set(name, value);
    }
  }

  ctor_data_ = data_dict.map().items();
}

Generator::Busy::Busy(Generator& g) : g_(g) {
  g.check_free_for_this_thread();
  if (g.busy_depth_ == 0) WorkScope::forget();
  g.busy_thread_ = PyThread_get_thread_ident();
  ++g.busy_depth_;
}

Generator::Busy::~Busy() { --g_.busy_depth_; }

void Generator::check_free_for_this_thread() const {
  if (busy_depth_ > 0 && busy_thread_ != PyThread_get_thread_ident())
    throw std::runtime_error("This SciPyCSCCodeGenerator is building in another thread; a generator serves one "
                             "thread at a time.");
}

Value node_arg(Generator& g, py::handle h) {
  FromPython conv(&g.conv);
  return conv.convert(h);
}

void Generator::ensure_evaluator() {
  if (has_evaluator) return;
  host().attach_evaluator(*this);
  has_evaluator = true;
}

LinearForm Generator::eval_expr(const Value& expr, const Value& env) {
  ensure_evaluator();
  return Evaluator(*this).eval(expr, env);
}

bool Generator::filter_holds(const Value& filter, const Value& env) {
  std::optional<bool> prev = allow_symbolic_bool;
  allow_symbolic_bool = true;
  LinearForm f;
  try {
    f = eval_expr(filter, env);
  } catch (...) {
    allow_symbolic_bool = prev;
    throw;
  }
  allow_symbolic_bool = prev;
  // A text here is the relation over columns the evaluator could not decide.
  if (!f.ground() || f.constant.is_str() || f.constant.is_tuple())
    throw SemanticError("The filter of a loop must be decided by the data and the loop values alone; it reads a "
                        "decision variable or a value the model does not give." + where_text());
  return f.constant.truthy();
}

LinearForm Generator::eval_operand(const Value& expr, const Value& env) {
  ensure_evaluator();
  return Evaluator(*this).operand(expr, env);
}

Value Generator::eval_index_expr(const Value& dim_expr, const Value& env) {
  ensure_evaluator();
  return Evaluator(*this).eval_index_expr(dim_expr, env);
}

}  // namespace tarvo::scipy
