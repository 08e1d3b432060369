// Iterators and domains of the SciPy back end: loop combinations, named
// ranges and sets, tuple sets (iterators.cpp).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/value.hpp"
#include "backends/scipy/size_limits.hpp"
#include "backends/scipy/pass_parts.hpp"

namespace tarvo::scipy {

// Loop variable names and, per iterator, its values (each list worked out
// on its own). `loop` says what the combinations make, for the size check
// (size_limits.hpp): a product that cannot fit is refused before any list
// is made.
std::pair<std::vector<Value>, std::vector<Value>> unroll_iterators(const EvalParts& g, const Value& iterators,
                                                                   const Value& env, const Unrolling& loop = {});

// Depth-first walk over dependent iterators: `visit` sees the working
// environment (outer entries plus every loop variable bound; valid only
// during the call) and the loop values in iterator order. Each domain is
// checked with the sizes of the ones before it before it is made.
void walk_iterators_dynamic(const EvalParts& g, const Value& iterators, const Value& outer_env,
                            const std::function<void(const Value& env, const std::vector<Value>& values)>& visit,
                            const Unrolling& loop = {});

// The same walk materialised: (a copy of the environment, tuple of values) per combination.
std::vector<std::pair<Value, Value>> iterate_iterators_dynamic(const EvalParts& g, const Value& iterators,
                                                               const Value& outer_env);

// The values a named range or set runs over (shared rules of both walks).
std::vector<Value> named_domain(ModelInput& input, DomainTables& domains, const Value& name);

// The elements a named set runs over in the dependent walk: the data entry
// first, else the declaration's value; sets of tuples through the tuple set reader.
std::vector<Value> set_domain(ModelInput& input, DomainTables& domains, const Value& name);

void forget_domains(DomainTables& domains);

// The elements of a set of tuples (model/tuple_sets.hpp), read once per build once settled.
Value tuple_set(const ModelInput& input, const DomainTables& domains, const std::string& name);

// A named domain (ranges: `set_kind` false) shared for the build when settled.
std::shared_ptr<const std::vector<Value>> shared_domain(const EvalParts& g, const Value& name, bool set_kind);

}  // namespace tarvo::scipy
