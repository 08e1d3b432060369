// libFuzzer harness for the data parser alone: any input must end in a
// syntax error or in parsed values, never in a crash or another exception.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "opl/ast.hpp"
#include "opl/errors.hpp"
#include "utf8_check.hpp"

using namespace tarvo::opl;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(bytes), size);
  const bool text = valid_utf8(input);
  try {
    DataFile f = parse_data(input);
    for (const DataEntry& e : f.assignments) {
      // Printing and comparing values must hold for anything parsed.
      (void)data_text(e.value);
      if (!data_equal(e.value, e.value) && e.value.kind != DVal::Float) __builtin_trap();
      (void)data_hash(e.value);
    }
  } catch (const SyntaxError& e) {
    if (e.line < 1 || e.column < 1) __builtin_trap();
    if (text && !valid_utf8(e.what())) __builtin_trap();
  }
  return 0;
}
