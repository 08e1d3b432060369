// The words a refusal of data uses for what a declaration asks of it, shared
// by the data file's reader and the check of a caller's data dictionary so
// that both refuse the same entry alike.
#pragma once

#include <string>
#include <string_view>

namespace tarvo {

// "an integer", "a number", ...; a type of no builtin name is a tuple type.
inline std::string declared_type_words(std::string_view type) {
  if (type == "int") return "an integer";
  if (type == "int+") return "a non-negative integer";
  if (type == "float") return "a number";
  if (type == "float+") return "a non-negative number";
  if (type == "string") return "a string in double quotes";
  if (type == "boolean") return "true, false, 0 or 1";
  return "a tuple <...> of type '" + std::string(type) + "'";
}

}  // namespace tarvo
