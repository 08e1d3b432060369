// Diagnostics through the module's Python logger. Whether debug lines are
// wanted is asked once per call from Python; messages are only formatted then.
#pragma once

#include <string>

#include <pybind11/pybind11.h>

namespace tarvo {

class ModuleLog {
 public:
  void refresh();  // re-reads the logger's effective level
  bool debug_on() const { return debug_; }
  void debug(const std::string& msg) const;
  void error(const std::string& msg) const;

 private:
  bool debug_ = false;
};

// The module logger "tarvo.sparse_emit".
pybind11::object module_logger();

}  // namespace tarvo
