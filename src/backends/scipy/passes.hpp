// Every group of parts the passes take (see pass_parts.hpp), for a file that
// reads them all; a file that uses one group includes that group's header.
#pragma once

#include "backends/scipy/build_parts.hpp"
#include "backends/scipy/eval_parts.hpp"
#include "backends/scipy/form_parts.hpp"
