// The AttributeError of an attribute not set yet (see optional_attribute.hpp).
#include "bind/optional_attribute.hpp"

#include <string>

namespace tarvo::bind {

void raise_no_attribute(const char* owner, const char* name) {
  throw pybind11::attribute_error(std::string("'") + owner + "' object has no attribute '" + name + "'");
}

}  // namespace tarvo::bind
