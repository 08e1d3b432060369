// libFuzzer harness for the model parser and the checks. The input is a
// model text, optionally followed by a line "%%" and a data text; any input
// must end in a parse or check error or in a checked model, never in a crash
// or another exception.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "opl/ast.hpp"
#include "opl/errors.hpp"
#include "utf8_check.hpp"

using namespace tarvo::opl;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(bytes), size);
  const bool text = valid_utf8(input);
  size_t sep = input.find("\n%%\n");
  std::string_view model = input.substr(0, sep);
  std::optional<std::string_view> data;
  if (sep != std::string_view::npos) data = input.substr(sep + 4);
  try {
    Model m = parse_model(model);
    DataFile d;
    if (data) d = parse_data(*data);
    check_program(m, d, data.has_value());
  } catch (const SyntaxError& e) {
    // The report must quote a line that exists.
    if (e.line < 1 || e.column < 1) __builtin_trap();
    if (text && !valid_utf8(e.what())) __builtin_trap();
  } catch (const SemanticFault& e) {
    if (text && !valid_utf8(e.what())) __builtin_trap();
  }
  return 0;
}
