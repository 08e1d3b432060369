// Python's rules for names: what is an identifier, which words are keywords,
// and the spelling Python reads a name in (identifiers are folded to NFKC).
// Both the literal reader and the checks of names written into scripts use them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarvo {

// A Python keyword (False, None and True included).
bool python_keyword(std::string_view word);
// str.isidentifier(): ASCII natively, anything else as Python judges it.
bool identifier(const std::string& s);
// A name as Python reads it: a name in fullwidth letters is the ASCII name it folds to.
std::string python_spelling(const std::string& name);

// What Python's Unicode database says of a text (python/identifiers_py.cpp
// answers): str.isidentifier(), str.isalnum() (a text with lone surrogates
// is read as Python wrote it) and unicodedata.normalize("NFKC", text); and
// str.isalnum() of one code point.
bool unicode_isidentifier(const std::string& s);
bool unicode_isalnum(const std::string& s);
bool unicode_isalnum(uint32_t code_point);
std::string unicode_nfkc(const std::string& s);

}  // namespace tarvo
