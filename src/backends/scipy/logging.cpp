// Diagnostics through the module logger.
#include "backends/scipy/logging.hpp"

namespace py = pybind11;

namespace tarvo {

py::object module_logger() {
  static PyObject* logger = nullptr;
  if (!logger) {
    py::object l = py::module_::import("logging").attr("getLogger")("tarvo.sparse_emit");
    logger = l.release().ptr();  // one logger for the life of the process
  }
  return py::reinterpret_borrow<py::object>(logger);
}

void ModuleLog::refresh() { debug_ = module_logger().attr("isEnabledFor")(10).cast<bool>(); }

void ModuleLog::debug(const std::string& msg) const {
  if (debug_) module_logger().attr("debug")(msg);
}

void ModuleLog::error(const std::string& msg) const { module_logger().attr("error")(msg); }

}  // namespace tarvo
