// What the commands print or write: JSON text, and a result printed on
// standard output or written to the user's --out-file.
#include "common/python/argcheck.hpp"
#include "console/python/console.hpp"

namespace tarvo::console {

using namespace pybind11::literals;

py::object json_text(py::handle value) {
  return py::module_::import("json").attr("dumps")(value, "indent"_a = 2, "sort_keys"_a = true,
                                                   "default"_a = py::module_::import("builtins").attr("str"));
}

py::object arg(py::handle args, const char* name, py::object fallback) { return py::getattr(args, name, fallback); }

py::object make_path(py::handle text) { return py::module_::import("pathlib").attr("Path")(text); }

void print_or_write(py::handle text, py::handle out_file) {
  if (truth_arg(out_file)) {
    write_text(make_path(out_file), text);
    return;
  }
  write_whole([&] {
    print_out(text);
    py::module_::import("sys").attr("stdout").attr("flush")();
  });
}

}  // namespace tarvo::console
