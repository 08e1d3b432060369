// Python-literal printing: repr() and str() of native values, character for
// character as CPython 3 writes them. Floats use the shortest round-trip
// digits laid out by CPython's rules (float_repr_style 'short'); ASCII text is
// escaped here, text with any non-ASCII byte is handed to Python's own repr
// (whose notion of printable characters follows the Unicode database).
#include "common/pyrepr.hpp"

#include <charconv>
#include <cstdint>
#include <cmath>
#include <vector>

#include "common/host_object.hpp"
#include "common/stack_room.hpp"
#include "common/interrupts.hpp"
#include "common/value.hpp"

namespace tarvo {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// What a byte asks of a text's repr.
enum : unsigned char { kEscape = 1, kSingle = 2, kDouble = 4, kNonAscii = 8 };
struct CharClass {
  unsigned char c[256];
  constexpr CharClass() : c() {
    for (int i = 0; i < 256; ++i) {
      unsigned char k = 0;
      if (i < 0x20 || i == 0x7f || i == '\\') k = kEscape;
      else if (i == '\'') k = kSingle;
      else if (i == '"') k = kDouble;
      else if (i >= 0x80) k = kNonAscii;
      c[i] = k;
    }
  }
};
constexpr CharClass kCharClass;

// Thrown by a Printer whose output has reached its limit.
struct PrinterFull {};

// Containers being printed, for Python's '[...]' on self-reference.
struct Printer {
  std::string& out;
  std::vector<const void*> active;
  // Output past which printing stops (for messages: a tree whose parts are
  // shared many times over prints far longer than it is).
  size_t limit = SIZE_MAX;
  // Called with the output before each value (see append_repr).
  const std::function<void(std::string&)>* spill = nullptr;

  bool enter(const void* id) {
    if (active.size() >= NestingGuard::kLimit || stack_nearly_used_up()) {
      host_recursion_error("maximum nesting depth exceeded while printing a value");
    }
    for (const void* a : active)
      if (a == id) return false;
    active.push_back(id);
    return true;
  }

  void seq(const Value& v, char open, char close, bool tuple) {
    poll_signals(true);
    if (!enter(v.identity())) {
      out += open;
      out += "...";
      out += close;
      return;
    }
    const auto& items = v.items();
    out += open;
    for (size_t i = 0; i < items.size(); ++i) {
      if (i) out += ", ";
      print(items[i]);
    }
    if (tuple && items.size() == 1) out += ',';
    out += close;
    active.pop_back();
  }

  void print(const Value& v) {
    if (out.size() > limit) throw PrinterFull{};
    if (spill) (*spill)(out);
    switch (v.kind()) {
      case Kind::None: out += "None"; return;
      case Kind::Bool: out += v.as_bool() ? "True" : "False"; return;
      case Kind::Int: {
        char buf[24];
        auto r = std::to_chars(buf, buf + sizeof buf, v.as_int());
        out.append(buf, static_cast<size_t>(r.ptr - buf));
        return;
      }
      case Kind::BigInt: out += v.bigint_digits(); return;
      case Kind::Float: append_float_repr(out, v.as_float()); return;
      case Kind::Str: append_str_repr(out, v.as_str()); return;
      case Kind::List: seq(v, '[', ']', false); return;
      case Kind::Tuple: seq(v, '(', ')', true); return;
      case Kind::Map: {
        poll_signals(true);
        if (!enter(v.identity())) {
          out += "{...}";
          return;
        }
        out += '{';
        bool first = true;
        v.map().for_each([&](const Value& k, const Value& x) {
          if (!first) out += ", ";
          first = false;
          print(k);
          out += ": ";
          print(x);
        });
        out += '}';
        active.pop_back();
        return;
      }
      case Kind::Opaque: host_append_repr(out, v.opaque_obj()); return;
    }
  }
};

}  // namespace

namespace {
thread_local int script_literals = 0;
}  // namespace

ScriptLiterals::ScriptLiterals() { ++script_literals; }
ScriptLiterals::~ScriptLiterals() { --script_literals; }

std::string script_repr(const Value& v) {
  ScriptLiterals scope;
  return repr(v);
}

void append_float_repr(std::string& out, double d) {
  if (std::isnan(d)) {
    out += script_literals ? "float('nan')" : "nan";
    return;
  }
  if (std::isinf(d)) {
    if (script_literals) out += d < 0 ? "float('-inf')" : "float('inf')";
    else out += d < 0 ? "-inf" : "inf";
    return;
  }
  // Shortest round-trip digits in scientific form: "-d.ddde+XX".
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  const char* p = buf;
  const char* end = r.ptr;
  bool neg = *p == '-';
  if (neg) ++p;
  char digits[32];
  int nd = 0;
  const char* q = p;
  for (; q < end && *q != 'e'; ++q)
    if (*q != '.') digits[nd++] = *q;
  int exp10 = 0;
  std::from_chars(q + 1 + (q[1] == '+'), end, exp10);
  // Zero comes out as "0e+00": one digit '0', as in Python's dtoa.
  int decpt = exp10 + 1;

  if (neg) out += '-';
  if (decpt <= -4 || decpt > 16) {
    out += digits[0];
    if (nd > 1) {
      out += '.';
      out.append(digits + 1, static_cast<size_t>(nd - 1));
    }
    int e = decpt - 1;
    out += 'e';
    out += e < 0 ? '-' : '+';
    if (e < 0) e = -e;
    char eb[8];
    auto er = std::to_chars(eb, eb + sizeof eb, e);
    if (er.ptr - eb < 2) out += '0';
    out.append(eb, static_cast<size_t>(er.ptr - eb));
  } else if (decpt <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-decpt), '0');
    out.append(digits, static_cast<size_t>(nd));
  } else if (decpt < nd) {
    out.append(digits, static_cast<size_t>(decpt));
    out += '.';
    out.append(digits + decpt, static_cast<size_t>(nd - decpt));
  } else {
    out.append(digits, static_cast<size_t>(nd));
    out.append(static_cast<size_t>(decpt - nd), '0');
    out += ".0";
  }
}

std::string float_repr(double d) {
  std::string out;
  append_float_repr(out, d);
  return out;
}

void append_str_repr(std::string& out, const std::string& utf8) {
  const unsigned char* s = reinterpret_cast<const unsigned char*>(utf8.data());
  const size_t n = utf8.size();
  unsigned flags = 0;
  for (size_t i = 0; i < n; ++i) flags |= kCharClass.c[s[i]];
  if (flags & kNonAscii) {
    host_append_text_repr(out, utf8);
    return;
  }
  const char quote = (flags & kSingle) && !(flags & kDouble) ? '"' : '\'';
  const bool escape_quote = quote == '\'' && (flags & kSingle);
  if (!(flags & kEscape) && !escape_quote) {  // the common case: copied as it is
    out.reserve(out.size() + n + 2);
    out += quote;
    out.append(utf8);
    out += quote;
    return;
  }
  out.reserve(out.size() + n + n / 4 + 8);
  out += quote;
  size_t run = 0;  // start of the pending run of characters copied as they are
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = s[i];
    if (!(kCharClass.c[c] & kEscape) && c != static_cast<unsigned char>(quote)) continue;
    out.append(utf8.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c == static_cast<unsigned char>(quote)) {
          out += '\\';
          out += quote;
        } else {
          char esc[4] = {'\\', 'x', kHex[c >> 4], kHex[c & 15]};
          out.append(esc, 4);
        }
    }
  }
  out.append(utf8.data() + run, n - run);
  out += quote;
}

std::string str_repr(const std::string& utf8) {
  std::string out;
  append_str_repr(out, utf8);
  return out;
}

void append_repr(std::string& out, const Value& v) {
  Printer p{out, {}};
  p.print(v);
}

void append_repr(std::string& out, const Value& v, const std::function<void(std::string&)>& spill) {
  Printer p{out, {}};
  p.spill = &spill;
  p.print(v);
}

std::string clipped(const std::string& text, size_t limit) {
  if (text.size() <= limit) return text;
  size_t n = limit;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;  // not inside a character
  return text.substr(0, n) + "...";
}

std::string repr_clipped(const Value& v, size_t limit) {
  std::string out;
  Printer p{out, {}};
  p.limit = limit;
  try {
    p.print(v);
  } catch (const PrinterFull&) {
  }
  return clipped(out, limit);
}

std::string str_clipped(const Value& v, size_t limit) {
  if (v.is_str()) return clipped(v.as_str(), limit);
  if (v.is_opaque()) return clipped(str(v), limit);
  return repr_clipped(v, limit);
}

std::string repr(const Value& v) {
  std::string out;
  append_repr(out, v);
  return out;
}

std::string str(const Value& v) {
  if (v.is_str()) return v.as_str();
  if (v.is_opaque()) {
    // Python's str() of the object itself (its __str__), not its repr.
    std::string out;
    host_append_str(out, v.opaque_obj());
    return out;
  }
  return repr(v);
}

}  // namespace tarvo
