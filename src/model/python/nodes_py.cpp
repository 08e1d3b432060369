// The strict dict check of a node argument, which reads the Python object a
// node came from (model/nodes.hpp).
#include "model/nodes.hpp"

#include <pybind11/pybind11.h>

#include "common/python/argcheck.hpp"
#include "common/python/pyconvert.hpp"

namespace tarvo::nodes {

void require_dict_node(const Value& v) {
  if (v.is_map()) {
    const HostObject& origin = v.map().origin;
    if (!origin || Py_TYPE(static_cast<PyObject*>(origin.get())) == &PyDict_Type) return;
    check_arg(host_object(origin), "expr", PyKind::Dict);
    return;
  }
  check_arg(to_python(v), "expr", PyKind::Dict);
}

}  // namespace tarvo::nodes
