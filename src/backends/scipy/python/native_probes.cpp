// Test hooks for native pieces best checked alone: the literal printer
// (`_literal_repr`, `_literal_str`, compared with repr()/str()) and the
// ordered map (`_ordered_map_replay`, compared with a dict); and the switch
// to the reference walk (`_use_reference_walk`), under which builds are
// compared with the compiled loops.
#include <string>

#include <pybind11/pybind11.h>

#include "common/python/pyconvert.hpp"
#include "common/pyrepr.hpp"
#include "backends/scipy/compiled/path_choice.hpp"

namespace py = pybind11;

namespace tarvo::scipy {

void bind_literal_probe(py::module_& m);
void bind_walk_switch(py::module_& m);

namespace {

// Replays (op, key, value) steps on a new native map: op "set" or "del".
py::object ordered_map_replay(py::handle steps) {
  FromPython conv;
  Value m = Value::new_map();
  for (py::handle step : steps) {
    py::tuple t = py::reinterpret_borrow<py::tuple>(step);
    std::string op = t[0].cast<std::string>();
    Value key = conv.convert(t[1]);
    if (op == "set") m.map().set(key, conv.convert(t[2]));
    else if (op == "del" && !m.map().erase(key)) throw KeyError(key);
  }
  py::list out;
  m.map().for_each([&](const Value& k, const Value& v) { out.append(py::make_tuple(to_python(k), to_python(v))); });
  return out;
}

}  // namespace

void bind_literal_probe(py::module_& m) {
  m.def(
      "_literal_repr",
      [](py::handle obj) {
        FromPython conv;
        return repr(conv.convert(obj));
      },
      py::arg("obj"), "repr() of the object as the native literal printer writes it (test hook).");
  m.def(
      "_literal_str",
      [](py::handle obj) {
        FromPython conv;
        return str(conv.convert(obj));
      },
      py::arg("obj"), "str() of the object as the native literal printer writes it (test hook).");
  m.def("_ordered_map_replay", &ordered_map_replay, py::arg("steps"),
        "Entries, in order, of a native map after (op, key, value) steps (test hook).");
}

void bind_walk_switch(py::module_& m) {
  m.def("_use_reference_walk", &use_reference_walk, py::arg("on"),
        "Builds take only the tree walk, every column looked up by name, while on; the previous setting (test hook).");
}

}  // namespace tarvo::scipy
