// Python face of the line sink, generate_code and the data section.
#include "common/argcheck.hpp"
#include "backends/gurobi/python/bindings.hpp"

namespace py = pybind11;

namespace tarvo::gurobi {

void bind_script_operations(Core& core) {
  auto add_line = [](py::object self, py::object line) {
    check_arg(line, "line", PyKind::Str);
    enter(self).add_code_line(line.cast<std::string>());
  };
  core.def("_add_code_line", add_line, py::arg("line"));
  core.def("_add_code_line_impl", add_line, py::arg("line"));
  core.def("generate_code", [](py::object self) {
    Generator& g = enter(self);
    return guarded([&] { return g.generate_code(); });
  });
  core.def(
      "_generate_data_declarations",
      [](py::object self, py::object data_dict) {
        Generator& g = enter(self);
        Value data = node_arg(g, data_dict);
        guarded([&] { g.generate_data_declarations(data); });
      },
      py::arg("data_dict"));
}

}  // namespace tarvo::gurobi
