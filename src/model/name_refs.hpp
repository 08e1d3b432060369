// What a name of the model tree stands for, as the checks found it: a
// `name`, `indexed_name` or `name_reference_index` node holds it under
// "refers_to". A reader switches on it rather than asking the iterator
// environment, the columns and the data in turn. A tree made by hand may
// leave it out: that name is Unknown.
#pragma once

#include <cstdint>

#include "common/value.hpp"

namespace tarvo::name_refs {

inline constexpr const char* kKey = "refers_to";

enum class RefersTo : uint8_t { Unknown, Index, Variable, Dexpr, Parameter, Set, Range };

// The texts of the kinds above, in their order ("" for Unknown).
inline constexpr const char* kTexts[] = {"", "index", "variable", "dexpr", "parameter", "set", "range"};

inline const char* text_of(RefersTo r) { return kTexts[static_cast<int>(r)]; }

// What the name node `node` stands for (Unknown when it does not say).
RefersTo refers_to(const Value& node);

// `node` as the model spelled it, without what the checks added: what a
// node printed in a script or a message shows.
Value as_written(const Value& node);

// Whether a name in `node` stands for a decision variable or expression, as
// the compiler marked its names (a tree without the marks reads as none).
bool reads_decision(const Value& node);

}  // namespace tarvo::name_refs
