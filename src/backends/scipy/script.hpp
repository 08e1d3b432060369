// The emitted script of a generator: built first when it has not been.
#pragma once

#include <string>

namespace tarvo::scipy {

class Generator;

std::string generate_code(Generator& g);

}  // namespace tarvo::scipy
