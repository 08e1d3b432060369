// Registration of the mip_emit module's class: the native core's attributes
// and operations, split by the pass they belong to.
#pragma once

#include <pybind11/pybind11.h>

#include "bind/enter.hpp"
#include "bind/module_logger.hpp"
#include "common/python/pyconvert.hpp"
#include "backends/gurobi/generator.hpp"
#include "backends/gurobi/host.hpp"

namespace tarvo::gurobi {

inline constexpr char kMipEmit[] = "tarvo.mip_emit";

// The native object behind a Python generator: the generator's state, the
// tree as the caller gave it, the identity map of everything converted from
// the caller, and the module logger the generator writes through.
struct GeneratorObject : Log, Generator {
  GeneratorObject(pybind11::object ast, Value converted_ast, Value data, FromPython&& conv);
  ~GeneratorObject();

  PyObject* self = nullptr;  // the Python object that owns this core (borrowed)
  bind::ModuleLog<kMipEmit> log;
  // numbers read as the solvers read them
  FromPython conv;
  pybind11::object ast_py;

  // Generation lets the interpreter lock go every few milliseconds (as
  // poll_signals does), so another thread may call in meanwhile: refused
  // while a build runs on another thread.
  void check_free_for_this_thread() const {
    if (busy_depth > 0 && busy_thread != PyThread_get_thread_ident())
      throw std::runtime_error(
          "This GurobiCodeGenerator is writing its script in another thread; a generator serves "
          "one thread at a time.");
  }
  unsigned long busy_thread = 0;
  int busy_depth = 0;
  // Marks the generator as building on this thread while it lives.
  class Busy {
   public:
    explicit Busy(GeneratorObject& g) : g_(g) {
      g.check_free_for_this_thread();
      g.busy_thread = PyThread_get_thread_ident();
      ++g.busy_depth;
    }
    ~Busy() { --g_.busy_depth; }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;

   private:
    GeneratorObject& g_;
  };

  bool debug_on() const override { return log.debug_on(); }
  void debug(const std::string& message) const override { log.debug(message); }
  void info(const std::string& message) const override;
};

using Core = pybind11::class_<GeneratorObject>;

// The generator behind a Python generator object, entered for a call.
inline GeneratorObject& enter(pybind11::handle self) { return bind::enter<GeneratorObject>(self); }
// A Python argument as a native value, sharing the generator's identity map.
inline Value node_arg(GeneratorObject& g, pybind11::handle h) {
  FromPython conv(&g.conv);
  return conv.convert(h);
}
// Runs a native operation with the generator's faults translated.
template <class F>
auto guarded(F&& f) -> decltype(f()) {
  return with_memory_context("writing the gurobipy script", std::forward<F>(f));
}

// The public class, as messages name it.
inline constexpr char kPublicName[] = "GurobiCodeGenerator";

void bind_state(Core& core);
void bind_script_operations(Core& core);
void bind_declaration_operations(Core& core);
void bind_constraint_operations(Core& core);
void bind_expression_operations(Core& core);
void bind_logic_operations(Core& core);

}  // namespace tarvo::gurobi
