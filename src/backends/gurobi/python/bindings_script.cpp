// Python face of the line sink, generate_code and the data section.
#include <algorithm>

#include "bind/fault_place.hpp"
#include "common/python/argcheck.hpp"
#include "backends/gurobi/script.hpp"
#include "backends/gurobi/state/script_out.hpp"
#include "backends/gurobi/python/bindings.hpp"

namespace py = pybind11;

namespace tarvo::gurobi {

void bind_script_operations(Core& core) {
  auto add_line = [](py::object self, py::object line) {
    check_arg(line, "line", PyKind::Str);
    add_code_line(script_out(enter(self)), line.cast<std::string>());
  };
  core.def("_add_code_line", add_line, py::arg("line"));
  core.def("_add_code_line_impl", add_line, py::arg("line"));
  core.def("generate_code", [](py::object self) {
    GeneratorObject& g = enter(self);
    GeneratorObject::Busy busy(g);
    // (an error that leaves it names the objective or constraint it came from)
    return guarded([&] { return bind::with_fault_place([&] { return generate_code(g); }); });
  });
  // [(first script line, last script line, place, model line or None)], lines
  // counted from 1 as tracebacks count them: where the objective, each
  // declaration and each constraint stand in the script generate_code wrote.
  core.def_property_readonly("script_places", [](py::object self) {
    GeneratorObject& g = enter(self);
    // Script line of each buffered line (a buffered text may hold breaks).
    std::vector<size_t> first_line(script_out(g).lines.size() + 1);
    size_t line = 1;
    for (size_t i = 0; i < script_out(g).lines.size(); ++i) {
      first_line[i] = line;
      std::string_view l = script_out(g).lines.line(i);
      line += 1 + static_cast<size_t>(std::count(l.begin(), l.end(), '\n'));
    }
    first_line[script_out(g).lines.size()] = line;
    py::list out;
    for (const ScriptPlace& p : script_out(g).script_places) {
      py::object model_line = p.line ? py::object(py::int_(*p.line)) : py::object(py::none());
      out.append(py::make_tuple(first_line[p.begin], first_line[p.end] - 1, p.text, model_line));
    }
    return out;
  });
  core.def(
      "_generate_data_declarations",
      [](py::object self, py::object data_dict) {
        GeneratorObject& g = enter(self);
        Value data = node_arg(g, data_dict);
        guarded([&] { generate_data_declarations(g, data); });
      },
      py::arg("data_dict"));
}

}  // namespace tarvo::gurobi
