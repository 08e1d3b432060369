#include "model/name_refs.hpp"

#include <string_view>

namespace tarvo::name_refs {

RefersTo refers_to(const Value& node) {
  const Value* v = node.is_map() ? node.get(kKey) : nullptr;
  if (!v || !v->is_str()) return RefersTo::Unknown;
  const std::string& t = v->as_str();
  for (int k = 1; k < static_cast<int>(std::size(kTexts)); ++k)
    if (t == kTexts[k]) return static_cast<RefersTo>(k);
  return RefersTo::Unknown;
}

}  // namespace tarvo::name_refs
