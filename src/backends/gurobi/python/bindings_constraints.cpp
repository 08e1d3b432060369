// Python face of the objective, the constraint pass, constraint names and
// the forall forms.
#include <pybind11/stl.h>

#include "common/python/argcheck.hpp"
#include "backends/gurobi/constraints.hpp"
#include "backends/gurobi/names.hpp"
#include "backends/gurobi/python/bindings.hpp"
#include "backends/gurobi/state/call_context.hpp"
#include "backends/gurobi/state/script_out.hpp"

namespace py = pybind11;

namespace tarvo::gurobi {

namespace {

using FormFn = void (*)(const EmitParts&, const Value&, const std::string&, const Value&);

// Registers one constraint emitter under `name`. Every function with the FormFn shape gets the
// same three Python arguments this way, and the call returns None to Python. `fn` is a plain
// function pointer captured by value, so it stays valid for as long as the class does.
void def_form(Core& core, const char* name, FormFn fn) {
  core.def(
      name,
      [fn](py::object self, py::object node, py::object prefix, py::object iters) {
        GeneratorObject& g = enter(self);
        // Node and iterators are both converted through the generator's identity map, before
        // `guarded` starts. An argument that can't be converted therefore fails before the emitter
        // has run at all.
        Value n = node_arg(g, node);
        Value it = node_arg(g, iters);
        // str() is applied to whatever comes in, so a prefix of None becomes the text "None" and
        // is not refused.
        std::string p = py::str(prefix);
        guarded([&] { fn(g, n, p, it); });
      },
      py::arg("constraint_node"), py::arg("constr_name_prefix"), py::arg("current_iterators"));
}

// Reads an iterable of names or ranges, applying str() to each item. A plain string is an iterable
// too: "ij" gives the two texts "i" and "j". An object that can't be iterated raises Python's
// TypeError.
std::vector<std::string> texts(py::handle h) {
  std::vector<std::string> out;
  for (py::handle x : h) out.push_back(py::str(x));
  return out;
}

}  // namespace

void bind_constraint_operations(Core& core) {
  core.def(
      "_generate_objective",
      [](py::object self, py::object objective) {
        GeneratorObject& g = enter(self);
        Value o = node_arg(g, objective);
        guarded([&] { generate_objective(g, o); });
      },
      py::arg("objective"));
  core.def(
      "_generate_constraints",
      [](py::object self, py::object constraints) {
        GeneratorObject& g = enter(self);
        Value c = node_arg(g, constraints);
        guarded([&] { generate_constraints(g, c); });
      },
      py::arg("constraints"));
  // These three can go through def_form because their parameters match FormFn exactly. An emitter
  // with another parameter list needs a `def` of its own, as those below have.
  def_form(core, "_generate_single_constraint", &generate_single_constraint);
  def_form(core, "_constraint_constraint", &constraint_constraint);
  def_form(core, "_constraint_forall_constraint", &constraint_forall_constraint);
  core.def(
      "_format_name_expr",
      [](py::object self, py::object base_prefix, py::object suffix) {
        // Both texts are checked first, where def_form would apply str(). The cast alone would be
        // looser, since pybind11 also reads bytes into a std::string.
        check_arg(base_prefix, "base_prefix", PyKind::Str);
        check_arg(suffix, "suffix", PyKind::Str);
        return format_name_expr(call_ctx(enter(self)), base_prefix.cast<std::string>(), suffix.cast<std::string>());
      },
      py::arg("base_prefix"), py::arg("suffix") = "");
  core.def(
      "_compute_label_expr",
      [](py::object self, py::object label_template) {
        check_arg(label_template, "label_template", PyKind::Dict);
        GeneratorObject& g = enter(self);
        Value t = node_arg(g, label_template);
        // The label is worked out from the converted template alone; the generator is needed only
        // for the conversion.
        return guarded([&] { return compute_label_expr(t); });
      },
      py::arg("label_template"));
  core.def(
      "_gurobi_comparison_expr",
      [](py::object self, py::object left, py::object op, py::object right) {
        // The result of `enter` is dropped: the comparison is written from the three texts, with
        // no state of the generator passed on.
        enter(self);
        return gurobi_comparison_expr(py::str(left), py::str(op), py::str(right));
      },
      py::arg("left_expr"), py::arg("op"), py::arg("right_expr"));
  core.def(
      "_emit_index_condition",
      [](py::object self, py::object node, py::object iters) {
        GeneratorObject& g = enter(self);
        Value n = node_arg(g, node);
        Value it = node_arg(g, iters);
        return guarded([&] { return emit_index_condition(g, n, it); });
      },
      py::arg("node"), py::arg("current_iterators"));
  core.def(
      "_extract_forall_loops",
      [](py::object self, py::object iterators, py::object iters) {
        GeneratorObject& g = enter(self);
        Value its = node_arg(g, iterators);
        Value it = node_arg(g, iters);
        // The pair is returned by value out of the lambda, so both parts outlive it. Names and
        // ranges come back as two separate sequences, the form in which _construct_loop_header
        // takes them.
        auto [vars, ranges] = guarded([&] { return extract_forall_loops(g, its, it); });
        return py::make_tuple(py::cast(vars), py::cast(ranges));
      },
      py::arg("iterators"), py::arg("current_iterators"));
  core.def(
      "_forall_range_expr",
      [](py::object self, py::object rng, py::object iters) {
        GeneratorObject& g = enter(self);
        Value r = node_arg(g, rng);
        Value it = node_arg(g, iters);
        return guarded([&] { return forall_range_expr(g, r, it); });
      },
      py::arg("rng"), py::arg("current_iterators"));
  core.def(
      "_emit_forall_inner_constraints",
      [](py::object self, py::object node, py::object prefix, py::object loop_vars, py::object new_iters) {
        GeneratorObject& g = enter(self);
        Value n = node_arg(g, node);
        Value it = node_arg(g, new_iters);
        // The loop variables are plain texts while the iterators are a converted tree value, so
        // the two go through different readers.
        std::vector<std::string> vars = texts(loop_vars);
        std::string p = py::str(prefix);
        guarded([&] { emit_forall_inner_constraints(g, n, p, vars, it); });
      },
      py::arg("constraint_node"), py::arg("constr_name_prefix"), py::arg("loop_vars"), py::arg("new_iterators"));
  core.def(
      "_construct_loop_header",
      [](py::object self, py::object loop_vars, py::object loop_ranges) {
        GeneratorObject& g = enter(self);
        std::vector<std::string> vars = texts(loop_vars), ranges = texts(loop_ranges);
        // The two lists are parallel, so a length mismatch is refused before anything is written.
        // With loop_vars ("i", "j") and one range the sizes are 2 and 1, and the caller gets a
        // ValueError. Two empty lists pass this test.
        if (vars.size() != ranges.size()) throw py::value_error("loop_vars and loop_ranges differ in length");
        return guarded([&] { return construct_loop_header(script_out(g), vars, ranges); });
      },
      py::arg("loop_vars"), py::arg("loop_ranges"));
}

}  // namespace tarvo::gurobi
