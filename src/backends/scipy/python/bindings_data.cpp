// Python face of the data pass and its parameter services.
#include "common/python/pyconvert.hpp"
#include "backends/scipy/data_pass.hpp"
#include "backends/scipy/python/bindings.hpp"
#include "model/data_shapes.hpp"
#include "backends/scipy/state/model_reads.hpp"
#include "model/declarations.hpp"
#include "backends/scipy/state/build_mode.hpp"
#include "backends/scipy/state/script_state.hpp"

namespace py = pybind11;

namespace tarvo::scipy {

void bind_data_operations(py::class_<Generator>& core) {
  core.def(
      "_generate_data_declarations",
      [](py::object self, py::object data_dict) {
        Generator& g = enter(self);
        // The build passes the generator's own dictionary; any other map is read as given.
        const DataPassParts parts{model_input(g), script_state(g), build_mode(g)};
        if (data_dict.is(to_python(model_data(g)))) run_data_pass(parts, model_data(g));
        else run_data_pass(parts, node_arg(g, data_dict));
      },
      py::arg("data_dict"));
  core.def("_get_param_decl_map", [](py::object self) { return to_python(param_decl_map(model_ast(enter(self)))); });
  core.def(
      "_convert_flat_kv_to_dict",
      [](py::object self, py::object param_data) {
        Generator& g = enter(self);
        return to_python(convert_flat_kv_to_dict(node_arg(g, param_data)));
      },
      py::arg("param_data"));
}

}  // namespace tarvo::scipy
