// The data declaration pass: the data of every declared parameter, set and
// range, checked, reshaped and written into the script.
#include "common/pyrepr.hpp"
#include "sparse_emit/generator.hpp"

namespace tarvo {

void Generator::generate_data_declarations() {
  write_data_section();
}

void Generator::write_data_section() {
  MapObj& data = data_dict.map();
  if (data.empty()) {
    add_code_line("");
    return;
  }
  add_code_line("# Data from .dat file");
  data.for_each([&](const Value& key, const Value& value) {
    if (value.is_map()) {
      const Value* t = value.get("type");
      if (t && t->is_str() && t->as_str() == "range_data") return;
    }
    std::string k = str(key);
    add_code_line(k + " = " + repr(value));
    if (value.is_list() && !value.items().empty()) {
      bool labels = true;
      for (const Value& item : value.items()) labels = labels && (item.is_str() || item.is_integral());
      if (labels) add_code_line(k + "_index = {v: i for i, v in enumerate(" + k + ")}");
    }
  });
  add_code_line("");
}

}  // namespace tarvo
