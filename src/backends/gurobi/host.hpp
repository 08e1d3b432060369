// What the generator asks of the Python side, which python/ provides: where
// its diagnostics go, and the strictness gap and equality tolerance, read
// from the module each time a line needs them (callers may rebind them).
#pragma once

#include <string>

namespace tarvo::gurobi {

class Log {
 public:
  // Whether debug records are wanted (asked once per call from Python).
  virtual bool debug_on() const = 0;
  virtual void debug(const std::string& message) const = 0;
  virtual void info(const std::string& message) const = 0;

 protected:
  ~Log() = default;
};

double eps();
double eq_tol();

}  // namespace tarvo::gurobi
