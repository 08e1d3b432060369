// Pausing the cyclic garbage collector (see common/gc_pause.hpp).
#include "common/gc_pause.hpp"

#include <pybind11/pybind11.h>

namespace tarvo {

GcPause::GcPause() : was_enabled_(PyGC_Disable() == 1) {}

GcPause::~GcPause() {
  if (was_enabled_) PyGC_Enable();
}

}  // namespace tarvo
