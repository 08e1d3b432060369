// Python face of the declaration pass, the declaration emitters, the bound
// collection and the declaration lookups.
#include <pybind11/stl.h>

#include "common/python/argcheck.hpp"
#include "common/builtins.hpp"
#include "backends/gurobi/declared_ranges.hpp"
#include "backends/gurobi/decision_vars.hpp"
#include "backends/gurobi/declarations.hpp"
#include "backends/gurobi/lookups.hpp"
#include "backends/gurobi/python/bindings.hpp"
#include "backends/gurobi/state/columns.hpp"
#include "backends/gurobi/state/inputs.hpp"
#include "backends/gurobi/state/script_out.hpp"

namespace py = pybind11;

namespace tarvo::gurobi {

namespace {

using DeclFn = void (*)(Generator&, const Value&);

// Registers one declaration emitter that takes a single `decl` and returns None to Python. DeclFn
// is a plain function pointer, so the lambdas passed in below must capture nothing; each picks
// from the generator the parts of the state its emitter needs.
void def_decl(Core& core, const char* name, DeclFn fn) {
  core.def(
      name,
      [fn](py::object self, py::object decl) {
        GeneratorObject& g = enter(self);
        Value d = node_arg(g, decl);
        guarded([&] { fn(g, d); });
      },
      py::arg("decl"));
}

}  // namespace

void bind_declaration_operations(Core& core) {
  core.def(
      "_generate_declarations",
      [](py::object self, py::object declarations) {
        GeneratorObject& g = enter(self);
        Value d = node_arg(g, declarations);
        // The declarations are converted before the generator is marked busy. The mark must
        // outlive the guarded call, and its destructor lowers the depth even when that call
        // throws. Because it is a depth, a nested Busy on the same thread is allowed: 1 goes to 2
        // and back to 1, and the generator stays marked until the outer one ends.
        GeneratorObject::Busy busy(g);  // the walk over the whole tree lets other threads run
        guarded([&] { generate_declarations(g, d); });
      },
      py::arg("declarations"));
  core.def(
      "_collect_variable_bounds",
      [](py::object self, py::object constraints) {
        GeneratorObject& g = enter(self);
        Value c = node_arg(g, constraints);
        guarded([&] { collect_variable_bounds(columns(g), inputs(g), c); });
      },
      py::arg("constraints"));
  def_decl(core, "_decl_tuple_type", [](Generator& g, const Value& d) { decl_tuple_type(columns(g), d); });
  // Only the node is handed on, so this emitter gets no access to the generator's script or
  // columns.
  def_decl(core, "_decl_set_of_tuples", [](Generator&, const Value& d) { decl_set_of_tuples(d); });
  def_decl(core, "_decl_dvar", [](Generator& g, const Value& d) { decl_dvar(script_out(g), columns(g), d); });
  def_decl(core, "_decl_dvar_indexed", [](Generator& g, const Value& d) { decl_dvar_indexed(g, d); });
  // `pieces` arrives as a native copy made by pybind11's list caster. Changes made to it during
  // the call don't reach the caller's list, so the return value is what counts. The caster is
  // stricter than applying str() to each item: a number among the pieces, or a bare string in
  // place of the list, is a TypeError.
  core.def(
      "_decl_dvar_bound_args",
      [](py::object self, py::object decl, std::vector<std::string> pieces) {
        GeneratorObject& g = enter(self);
        Value d = node_arg(g, decl);
        return guarded([&] { return decl_dvar_bound_args(g, d, pieces); });
      },
      py::arg("decl"), py::arg("pieces") = std::vector<std::string>());
  def_decl(core, "_decl_range_declaration_inline",
           [](Generator& g, const Value& d) { decl_range_declaration_inline(g, d); });
  def_decl(core, "_decl_range_declaration_external",
           [](Generator&, const Value& d) { decl_range_declaration_external(d); });
  def_decl(core, "_decl_set_declaration",
           [](Generator& g, const Value& d) { decl_set_declaration(script_out(g), inputs(g), d); });
  def_decl(core, "_decl_typed_set", [](Generator& g, const Value& d) { decl_typed_set(script_out(g), inputs(g), d); });
  def_decl(core, "_decl_parameter_inline",
           [](Generator& g, const Value& d) { decl_parameter_inline(script_out(g), d); });
  def_decl(core, "_decl_parameter_inline_indexed",
           [](Generator& g, const Value& d) { decl_parameter_inline_indexed(script_out(g), inputs(g), d); });
  // The plain and the indexed name run the same emitter, here and in the explicit pair below. Any
  // difference between the two forms has to be read from the declaration node itself.
  def_decl(core, "_decl_parameter_external",
           [](Generator& g, const Value& d) { decl_parameter_external(script_out(g), inputs(g), d); });
  def_decl(core, "_decl_parameter_external_indexed",
           [](Generator& g, const Value& d) { decl_parameter_external(script_out(g), inputs(g), d); });
  def_decl(core, "_decl_parameter_external_explicit",
           [](Generator& g, const Value& d) { decl_parameter_external_explicit(script_out(g), inputs(g), d); });
  def_decl(core, "_decl_parameter_external_explicit_indexed",
           [](Generator& g, const Value& d) { decl_parameter_external_explicit(script_out(g), inputs(g), d); });

  // ---- lookups -------------------------------------------------------------
  core.def(
      "_find_declaration_by_name",
      [](py::object self, py::object name, py::object types) -> py::object {
        GeneratorObject& g = enter(self);
        Value n = node_arg(g, name);
        // `kinds` owns the texts that `views` points into. It has to be filled completely before
        // the views are taken, because a growing vector moves its strings, and it has to live
        // until the lookup returns.
        std::vector<std::string> kinds;
        if (!types.is_none())
          for (py::handle t : types) kinds.push_back(py::str(t));
        std::vector<std::string_view> views(kinds.begin(), kinds.end());
        // None and an empty sequence would both reach the lookup as an empty list of kinds. They
        // mean different things here: None sets no filter, while an empty sequence allows no kind,
        // so it is answered with None at once.
        if (!types.is_none() && views.empty()) return py::none();
        const Value* d = guarded([&] { return find_declaration(inputs(g), n, views); });
        // A null pointer means no declaration was found. Otherwise the node is converted to a
        // Python object before it is returned, so the caller never holds the native pointer.
        return d ? to_python(*d) : py::none();
      },
      py::arg("name"), py::arg("types") = py::none());
  core.def(
      "_is_data_array",
      [](py::object self, py::object name) {
        GeneratorObject& g = enter(self);
        // The converted name is a temporary that lives until the end of this full expression, long
        // enough for the lookup to read it.
        return is_data_array(inputs(g), node_arg(g, name));
      },
      py::arg("name"));
  core.def(
      "_expr_depends_on_decision_var",
      [](py::object self, py::object node) {
        GeneratorObject& g = enter(self);
        Value n = node_arg(g, node);
        return guarded([&] { return expr_depends_on_decision_var(inputs(g), n); });
      },
      py::arg("node"));
  core.def(
      "_emit_range_from_declaration",
      [](py::object self, py::object name, py::object iters, py::object symbolic) {
        GeneratorObject& g = enter(self);
        Value n = node_arg(g, name);
        Value it = node_arg(g, iters);
        // `symbolic` is taken as a plain object and read by truth_arg, which keeps pybind11's own
        // bool caster, with its narrower choice of types, out of the decision.
        bool s = truth_arg(symbolic);
        return guarded([&] { return emit_range_from_declaration(g, n, it, s); });
      },
      py::arg("name"), py::arg("current_iterators"), py::arg("symbolic"));
  core.def(
      "_emit_set_name_if_declared",
      [](py::object self, py::object name) -> py::object {
        GeneratorObject& g = enter(self);
        Value n = node_arg(g, name);
        std::optional<std::string> s = guarded([&] { return emit_set_name_if_declared(inputs(g), n); });
        // Tests whether a text is there, not whether it has characters: an absent one gives None,
        // an empty one would still give a str.
        return s ? py::object(py::str(*s)) : py::none();
      },
      py::arg("name"));
}

}  // namespace tarvo::gurobi
