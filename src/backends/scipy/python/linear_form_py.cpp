// Linear forms' Python view.
#include "backends/scipy/python/linear_form_py.hpp"

#include "common/python/pyconvert.hpp"

namespace py = pybind11;

namespace tarvo::scipy {

// When coef_node is set it is the first item and coefs is not read. Otherwise an empty coefs gives
// an empty dict, not None.
py::object linear_form_to_python(const LinearForm& f) {
  py::object first;
  if (!f.coef_node.is_none()) {
    first = to_python(f.coef_node);
  } else {
    py::dict d;
    for (const auto& [k, v] : f.coefs.items()) d[py::str(k)] = py::float_(v);
    first = std::move(d);
  }
  return py::make_tuple(first, to_python(f.constant));
}

}  // namespace tarvo::scipy
