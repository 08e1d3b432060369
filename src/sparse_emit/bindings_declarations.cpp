// Python face of range-bound evaluation, expression text and the
// decision-variable declarations.
#include "sparse_emit/bindings.hpp"

namespace py = pybind11;

namespace tarvo {

void bind_declaration_operations(py::class_<Generator>&) {}

}  // namespace tarvo
