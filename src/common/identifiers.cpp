// Python's identifiers, keywords and the NFKC spelling of names.
#include "common/identifiers.hpp"

#include <unordered_set>

namespace tarvo {

// Answers what Python says of a name: ASCII text is decided here by byte tests and a fixed keyword
// set, and a text with any byte of 0x80 or more goes whole to the Unicode functions. The keyword
// test stands apart, so identifier() accepts "for".
bool python_keyword(std::string_view word) {
  static const std::unordered_set<std::string_view> kw = {
      "False", "None",     "True",  "and",    "as",   "assert", "async",  "await",    "break",
      "class", "continue", "def",   "del",    "elif", "else",   "except", "finally",  "for",
      "from",  "global",   "if",    "import", "in",   "is",     "lambda", "nonlocal", "not",
      "or",    "pass",     "raise", "return", "try",  "while",  "with",   "yield"};
  return kw.count(word) != 0;
}

bool identifier(const std::string& s) {
  if (s.empty()) return false;
  bool ascii = true;
  for (unsigned char ch : s) ascii = ascii && ch < 0x80;
  if (!ascii) return unicode_isidentifier(s);
  auto head = [](char ch) { return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || ch == '_'; };
  if (!head(s[0])) return false;
  for (char ch : s)
    if (!head(ch) && !(ch >= '0' && ch <= '9')) return false;
  return true;
}

// Plain ASCII is already its own NFKC form, so it comes back unchanged.
std::string python_spelling(const std::string& name) {
  bool ascii = true;
  for (unsigned char ch : name) ascii = ascii && ch < 0x80;
  if (ascii) return name;
  return unicode_nfkc(name);
}

}  // namespace tarvo
