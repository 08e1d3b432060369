// What the core asks of its Python side, which python/ installs at module
// load: the module's attributes (read at each use, so a caller who rebinds
// one is heard), its logger, the embedded index reader, the Python object of
// a pass's state, and the Python object that owns a generator, whose
// instance may hold replaced operations.
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/host_object.hpp"
#include "common/value.hpp"

namespace tarvo {
class FromPython;
}

namespace tarvo::scipy {

struct BuildState;
struct ModelInput;

// A name lookup answered by an operation replaced on the instance.
struct ReplacedLookup {
  bool is_variable = false;
  Value value;
  bool is_symbolic = false;
};

class Host {
 public:
  virtual ~Host() = default;
  // The module attribute `name` as a float (BOOL_EPS, BIG_M_DEFAULT, ...).
  virtual double module_float(const char* name) const = 0;
  // The module attribute `name` (a class such as LinearProblem).
  virtual HostObject module_attribute(const char* name) const = 0;
  // Diagnostics through the module's logger.
  virtual bool debug_wanted() const = 0;
  virtual void debug(const std::string& msg) const = 0;
  virtual void error(const std::string& msg) const = 0;
  // Python's reading of an index text the native reader leaves open (the
  // embedded index_reader.py), in `env` and the caller's data.
  virtual Value read_index(const std::string& text, const Value& env, const ModelInput& in) const = 0;
  // The Python object of a constraint pass's state, sharing it.
  virtual HostObject build_state_object(const std::shared_ptr<BuildState>& state) const = 0;
  // Whether an error caught is a Python error of the module's SemanticError.
  virtual bool is_semantic_error(const std::exception& err) const = 0;
  // Raises SemanticError `msg` from the error in flight, which becomes its cause.
  [[noreturn]] virtual void raise_semantic_error_from(std::exception_ptr cause, const std::string& msg) const = 0;

  // The Python object `self` that owns a generator's state:
  // whether it holds its own `_resolve_param_value`;
  virtual bool param_lookup_replaced(void* self) const = 0;
  // that replacement's answer (read through the converter `shared` of the
  // generator's nodes), or nothing when there is none;
  virtual std::optional<ReplacedLookup> replaced_param_lookup(void* self, FromPython& shared, const Value& name,
                                                              const std::vector<Value>* indices, const Value& env,
                                                              bool default_zero_if_missing) const = 0;
  // its expression evaluator, made and stored on it as `_expr_evaluator`.
  virtual void attach_evaluator(void* self) const = 0;
};

// The host python/ installed; RuntimeError before any was.
const Host& host();
void install_host(const Host& h);

}  // namespace tarvo::scipy
