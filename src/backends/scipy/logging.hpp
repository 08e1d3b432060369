// Diagnostics through the module's logger (see host.hpp). Whether debug lines
// are wanted is asked once per call from Python (refresh()); messages are only
// formatted then:
//
//   if (log.debug_on()) log.debug("[STEP] " + expensive_text());
#pragma once

#include <string>

namespace tarvo::scipy {

class Generator;

class ModuleLog {
 public:
  void refresh();
  bool debug_on() const { return debug_; }
  void debug(const std::string& msg) const {
    if (debug_) write_debug(msg);
  }
  void error(const std::string& msg) const;

 private:
  void write_debug(const std::string& msg) const;
  bool debug_ = false;
};

// The log a generator writes its diagnostics to.
ModuleLog& module_log(const Generator& g);

}  // namespace tarvo::scipy
