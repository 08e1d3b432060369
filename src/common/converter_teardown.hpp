// What code outside the binding layer may ask of a converter from Python
// (common/python/pyconvert.hpp) without seeing it.
#pragma once

namespace tarvo {

class FromPython;
class TreeTeardown;

// Hands the native nodes `conv` keeps (to convert each Python object once)
// to `teardown`, which frees them in steps.
void release_converter_into(FromPython& conv, TreeTeardown& teardown);

}  // namespace tarvo
