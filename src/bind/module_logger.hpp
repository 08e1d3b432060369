// A module's Python logger by the module's name: looked up once, installed at
// load with a handler of its own unless logging is configured already, and
// ModuleLog, through which a native object writes its diagnostics.
#pragma once

#include <string>

#include <pybind11/pybind11.h>

namespace tarvo::bind {

// logging.getLogger(module), kept for the life of the process.
pybind11::object module_logger(const char* module);

// At module load: the module logger as `logger` on `m`; when the logger has no
// handlers (logging not configured by the caller), also a handler writing to
// stderr at DEBUG, "[LEVEL] logger: message", as `handler` and `formatter`.
void install_module_logger(pybind11::module_& m, const char* module);

// Diagnostics of a native object through the logger of `Module` (a name with
// static storage, the one place the module writes its name). Whether debug
// lines are wanted is read at refresh() (bind::enter does it for each call
// from Python), so debug messages are only formatted when wanted:
//
//   inline constexpr char kMyModule[] = "tarvo.my_module";
//   using ModuleLog = bind::ModuleLog<kMyModule>;
//   if (log.debug_on()) log.debug("[STEP] " + expensive_text());
template <const char* Module>
class ModuleLog {
 public:
  void refresh() { debug_ = module_logger(Module).attr("isEnabledFor")(10).template cast<bool>(); }
  bool debug_on() const { return debug_; }
  void debug(const std::string& msg) const {
    if (debug_) module_logger(Module).attr("debug")(msg);
  }
  void error(const std::string& msg) const { module_logger(Module).attr("error")(msg); }

 private:
  bool debug_ = false;
};

}  // namespace tarvo::bind
