// Once the data pass has settled the data, the domains of named ranges and
// sets and the elements of tuple sets are worked out once per build (a model
// sums over the same sets again and again); filter indexes over those domains
// are kept with them (filter_matches.cpp).
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/value.hpp"

namespace tarvo::scipy {

class Generator;

struct DomainTables {
  bool domains_settled = false;
  std::unordered_map<std::string, std::shared_ptr<const std::vector<Value>>> domain_cache_;
  mutable std::unordered_map<std::string, Value> tuple_set_cache_;
  struct FilterIndexes;
  std::shared_ptr<FilterIndexes> filter_indexes_;
};

DomainTables& domain_tables(Generator& g);
const DomainTables& domain_tables(const Generator& g);

}  // namespace tarvo::scipy
