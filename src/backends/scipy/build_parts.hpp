// The group of parts the drivers of a build take: the passes' parts and the
// script's state (see pass_parts.hpp).
#pragma once

#include "backends/scipy/form_parts.hpp"

namespace tarvo::scipy {

// The drivers of a build (the pipeline, and the variable, objective and
// constraint passes' own lines): the parts of the passes they run, and the
// script's state, whose lines they write. A pass that writes rows is handed
// the FormParts within.
struct BuildParts : FormParts {
  BuildParts(Generator& g);  // not explicit: made where the generator is passed

  ScriptState& script;

  operator ScriptState&() const { return script; }
};

}  // namespace tarvo::scipy
