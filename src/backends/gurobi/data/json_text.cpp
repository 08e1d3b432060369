// JSON text of data values for the one-dimensional maps that the section
// writes through JSON: json.dumps with its default settings (ASCII only,
// ", " and ": ", true and false), except where its text would not run as a
// script: infinities and NaN are written as float(...), None as None, and a
// character beyond the Basic Multilingual Plane as one \U escape, not a
// surrogate pair.
#include <cstdio>

#include "backends/gurobi/data/section_run.hpp"
#include "common/pyrepr.hpp"

namespace tarvo::gurobi::data {

namespace {


// The next code point of a UTF-8 text; a stray byte stands for itself.
uint32_t next_code_point(const std::string& s, size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
  if (n == 1 || i + n > s.size()) {
    ++i;
    return c;
  }
  uint32_t cp = n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
  for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += n;
  return cp;
}

void append_json_string(std::string& out, const std::string& s) {
  out += '"';
  char buf[16];
  for (size_t i = 0; i < s.size();) {
    uint32_t cp = next_code_point(s, i);
    switch (cp) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      default: break;
    }
    if (cp >= 0x20 && cp < 0x7F) {
      out += static_cast<char>(cp);
    } else if (cp > 0xFFFF) {
      std::snprintf(buf, sizeof buf, "\\U%08x", cp);
      out += buf;
    } else {
      std::snprintf(buf, sizeof buf, "\\u%04x", cp);
      out += buf;
    }
  }
  out += '"';
}

// A map key as JSON writes it: text as is, numbers, truth values and None as
// their JSON words, anything else refused.
void append_json_key(std::string& out, const Value& k) {
  switch (k.kind()) {
    case Kind::Str: append_json_string(out, k.as_str()); return;
    case Kind::Bool: append_json_string(out, k.as_bool() ? "true" : "false"); return;
    case Kind::None: append_json_string(out, "null"); return;
    case Kind::Int:
    case Kind::BigInt:
    case Kind::Float: {
      std::string text;
      append_json(text, k);
      append_json_string(out, text);
      return;
    }
    default: throw TypeError("keys must be str, int, float, bool or None, not " + k.type_name());
  }
}

}  // namespace

void append_json(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Kind::None: out += "None"; return;
    case Kind::Bool: out += v.as_bool() ? "true" : "false"; return;
    case Kind::Int:
    case Kind::BigInt:
    case Kind::Float: append_repr(out, v); return;  // float('inf') and float('nan') while script literals are on
    case Kind::Str: append_json_string(out, v.as_str()); return;
    case Kind::List:
    case Kind::Tuple: {
      NestingGuard guard("while writing JSON");
      out += '[';
      bool first = true;
      for (const Value& item : v.items()) {
        if (!first) out += ", ";
        first = false;
        append_json(out, item);
      }
      out += ']';
      return;
    }
    case Kind::Map: {
      NestingGuard guard("while writing JSON");
      out += '{';
      bool first = true;
      v.map().for_each([&](const Value& k, const Value& x) {
        if (!first) out += ", ";
        first = false;
        append_json_key(out, k);
        out += ": ";
        append_json(out, x);
      });
      out += '}';
      return;
    }
    case Kind::Opaque: break;
  }
  throw TypeError("Object of type " + v.type_name() + " is not JSON serializable");
}

}  // namespace tarvo::gurobi::data
