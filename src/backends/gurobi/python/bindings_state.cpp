// Python face of the generator state: the seven attributes every generator
// has from construction and the ones that come into being on first use
// (absent until then, as hasattr() tells).
#include <pybind11/stl.h>

#include "model/implication_sides.hpp"
#include "bind/module_constant.hpp"
#include "bind/optional_attribute.hpp"
#include "common/python/argcheck.hpp"
#include "common/interrupts.hpp"
#include "common/python/native_model.hpp"
#include "common/python/pyconvert.hpp"
#include "common/unlocked.hpp"
#include "model/written_rows.hpp"
#include "backends/gurobi/state/call_context.hpp"
#include "backends/gurobi/state/columns.hpp"
#include "backends/gurobi/state/counters.hpp"
#include "backends/gurobi/state/inputs.hpp"
#include "backends/gurobi/state/loops.hpp"
#include "backends/gurobi/state/row_facts.hpp"
#include "backends/gurobi/state/script_out.hpp"
#include "backends/gurobi/python/bindings.hpp"

namespace py = pybind11;

namespace tarvo::gurobi {

namespace {

py::object names_to(const NameSet& s) {
  py::set out;
  for (const std::string& n : s.names) out.add(py::str(n));
  return out;
}

NameSet names_from(GeneratorObject&, py::object v) {
  NameSet s;
  for (py::handle x : v) s.add(py::str(x).cast<std::string>());
  return s;
}

py::object value_to(const Value& v) { return to_python(v); }

Value value_from(GeneratorObject& g, py::object v) { return node_arg(g, v); }

py::object int_to(int64_t v) { return py::int_(v); }

int64_t int_from(GeneratorObject&, int64_t v) { return v; }

// The tree converted once and the caller's data copied (any mapping made a
// dict); or the handle of a parsed model (see OPLCompiler()._parse_native),
// taken over natively with the data it carries: the Python tree is then made
// only if a caller asks for it.
std::unique_ptr<GeneratorObject> make_generator(py::object ast, py::object data_in) {
  // (no other thread can reach the generator while it is made)
  FromPython conv = FromPython::for_model();
  if (is_native_model_handle(ast)) {
    if (!data_in.is_none())
      throw py::type_error("A parsed model's handle carries its data: 'data_dict' must be None with it");
    std::unique_ptr<NativeModel> parsed = take_native_model(ast);
    // (rows written out as the nodes they stand for)
    if (parsed->rows) parsed->tree = written_rows::expanded_tree(parsed->tree, *parsed->rows);
    return std::make_unique<GeneratorObject>(py::object(), std::move(parsed->tree), std::move(parsed->data),
                                             std::move(conv));
  }
  // (implication sides given as constraint nodes read as the compiler writes them)
  Value tree = implication_sides::tree_with_comparisons(conv.convert_in_turns(ast));
  py::object copy;
  if (data_in.is_none()) copy = py::dict();
  else if (PyDict_Check(data_in.ptr())) copy = py::reinterpret_steal<py::object>(PyDict_Copy(data_in.ptr()));
  else copy = py::module_::import("builtins").attr("dict")(data_in);
  if (!copy) throw py::error_already_set();
  Value data = conv.convert_in_turns(copy);
  return std::make_unique<GeneratorObject>(ast, std::move(tree), std::move(data), std::move(conv));
}

// The attribute `name` over the optional that `part` reaches, as
// bind::def_optional_attribute defines it over a member: absent
// (AttributeError naming the public class) until first set.
template <class Part, class Read, class Write>
void def_optional(Core& core, const char* name, Part part, Read read, Write write) {
  using Arg = typename bind::detail::second_parameter<Write>::type;
  core.def_property(
      name,
      [name, part, read](GeneratorObject& g) -> py::object {
        g.check_free_for_this_thread();
        const auto& value = part(g);
        if (!value) bind::raise_no_attribute(kPublicName, name);
        return read(*value);
      },
      [part, write](GeneratorObject& g, Arg arg) {
        g.check_free_for_this_thread();
        part(g) = write(g, std::forward<Arg>(arg));
      });
}

}  // namespace

GeneratorObject::GeneratorObject(py::object ast, Value converted_ast, Value data, FromPython&& converter)
    : Generator(std::move(converted_ast), std::move(data), *this), conv(std::move(converter)), ast_py(ast) {}

GeneratorObject::~GeneratorObject() {
  // The state of a large model takes a while to free: it is freed in steps,
  // other threads running meanwhile.
  TreeTeardown teardown;
  Inputs& in = *inputs;
  in.decls = DeclarationIndex();
  teardown.drop(std::move(in.ast));
  teardown.drop(std::move(in.data_dict));
  conv.release_into(teardown);
  // The other parts share nodes with the tree: freed first, they leave it
  // the last owner of its nodes. (In the order the members would go.)
  call_ctx.reset();
  row_facts.reset();
  loop_scope.reset();
  counters.reset();
  columns.reset();
  inputs.reset();
  // (texts only: freed unlocked)
  if (may_let_lock_go()) unlocked([&] { script_out.reset(); });
  script_out.reset();
  teardown.finish();
}

void GeneratorObject::info(const std::string& message) const { bind::module_logger(kMipEmit).attr("info")(message); }

double eps() { return bind::module_float(kMipEmit, "EPS"); }
double eq_tol() { return bind::module_float(kMipEmit, "EQ_TOL"); }

void bind_state(Core& core) {
  using G = GeneratorObject;
  core.def(py::init([](py::object ast, py::object data_dict) {
             return with_memory_context("reading the model tree", [&] { return make_generator(ast, data_dict); });
           }),
           py::arg("ast"), py::arg("data_dict") = py::none());

  core.def_property(
      "ast",
      [](G& g) {
        if (!g.ast_py) g.ast_py = to_python(inputs(g).ast);  // taken from a handle: made once asked for
        return g.ast_py;
      },
      [](G& g, py::object v) {
        // A fresh conversion: the caller may have changed the tree since it was first read.
        g.conv = FromPython::for_model();
        g.ast_py = v;
        inputs(g).ast = implication_sides::tree_with_comparisons(g.conv.convert(v));
        inputs(g).data_dict = g.conv.convert(to_python(inputs(g).data_dict));
        inputs(g).decls = DeclarationIndex(inputs(g).ast);
        inputs(g).decision_var_answers.clear();
      });
  core.def_property(
      "data_dict", [](G& g) { return to_python(inputs(g).data_dict); },
      [](G& g, py::object v) { inputs(g).data_dict = node_arg(g, v); });
  core.def_property(
      "gurobi_code_lines",
      [](G& g) {
        py::list out(script_out(g).lines.size());
        for (size_t i = 0; i < script_out(g).lines.size(); ++i) {
          std::string_view l = script_out(g).lines.line(i);
          PyList_SET_ITEM(out.ptr(), i, py::str(l.data(), l.size()).release().ptr());
        }
        return out;
      },
      [](G& g, py::handle v) {
        script_out(g).lines.assign(list_arg<std::string>(v, "gurobi_code_lines", "texts"));
        script_out(g).script_places.clear();  // they counted the lines replaced
      });
  core.def_property(
      "indent_level", [](G& g) { return script_out(g).lines.indent_level; },
      [](G& g, int64_t v) { script_out(g).lines.indent_level = v; });
  core.def_property(
      "gurobi_var_map", [](G& g) { return to_python(columns(g).gurobi_var_map); },
      [](G& g, py::object v) { columns(g).gurobi_var_map = node_arg(g, v); });
  core.def_property(
      "_active_label_name_expr", [](G& g) { return to_python(call_ctx(g).active_label); },
      [](G& g, py::object v) { call_ctx(g).active_label = node_arg(g, v); });

  // The optional member `member` of the part of the state `part` reaches.
  auto in = [](auto part, auto member) {
    return [part, member](GeneratorObject& g) -> auto& { return part(g).*member; };
  };
  auto columns_of = [](Generator& g) -> Columns& { return columns(g); };
  auto counters_of = [](Generator& g) -> Counters& { return counters(g); };
  auto loops_of = [](Generator& g) -> LoopScope& { return loop_scope(g); };
  def_optional(core, "dict_params", in(columns_of, &Columns::dict_params), names_to, names_from);
  def_optional(core, "tuple_types", in(columns_of, &Columns::tuple_types), value_to, value_from);
  def_optional(core, "_collected_lbs", in(columns_of, &Columns::collected_lbs), value_to, value_from);
  def_optional(core, "_collected_ubs", in(columns_of, &Columns::collected_ubs), value_to, value_from);
  def_optional(core, "_emitted_tuple_sets", in(columns_of, &Columns::emitted_tuple_sets), names_to, names_from);
  def_optional(core, "_bool_aux_counter", in(counters_of, &Counters::bool_aux_counter), int_to, int_from);
  def_optional(core, "_comparison_expr_counter", in(counters_of, &Counters::comparison_expr_counter), int_to, int_from);
  def_optional(core, "_sum_cmp_counter", in(counters_of, &Counters::sum_cmp_counter), int_to, int_from);
  def_optional(core, "_comparison_sum_meta", in(counters_of, &Counters::comparison_sum_meta), value_to, value_from);
  def_optional(core, "_comparison_sum_key_map", in(counters_of, &Counters::comparison_sum_key_map), value_to,
               value_from);
  def_optional(core, "_active_iterator_ranges", in(loops_of, &LoopScope::active_iterator_ranges), value_to, value_from);
  def_optional(core, "_materialized_loop_depth", in(loops_of, &LoopScope::materialized_loop_depth), int_to, int_from);
}

}  // namespace tarvo::gurobi
