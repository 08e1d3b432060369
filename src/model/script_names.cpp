// Checks of names written bare into emitted scripts.
#include "model/script_names.hpp"

#include "common/identifiers.hpp"
#include "common/pyrepr.hpp"
#include "common/text_lines.hpp"

#include <cctype>
#include <vector>

namespace tarvo {

// Turns model names into identifiers a generated Python script can carry, and answers which names
// are already taken. A key must be a string and a Python identifier, or a SemanticError is thrown;
// it is then respelled as Python reads it and compared, without its trailing underscores, with the
// keywords and the back end's `reserved` callback. The other two entry points work apart from it:
// one looks a name up in a fixed table of builtins, the other scans Python source line by line,
// using the small helpers to split words and to pick what an import binds. That scan reads text by
// layout and is no parser.
std::string checked_script_name(const Value& key, const char* what, const ScriptNameRules& rules,
                                std::optional<int64_t> line) {
  std::string written = key.is_str() ? key.as_str() : std::string();
  // A key that is no string left `written` empty, and the type test comes first, so `identifier`
  // is asked about real text only. The message shows the key itself, not a respelled form, so that
  // the user finds it in the model.
  if (!key.is_str() || !identifier(written))
    throw SemanticError(std::string(what) + " " + repr_clipped(key) +
                            " is not a valid Python identifier and cannot be written into the " + rules.script +
                            " script.",
                        line);
  // The checks below run on this spelling, not on the written one: a name that becomes a keyword
  // or a reserved name only once Python reads it is caught too.
  const std::string read = python_spelling(written);
  // A keyword or a name the script uses itself is a legal model name: it is
  // written with a trailing '_', and so is every name that differs from one
  // of them only in trailing '_'s, so that no two names meet.
  std::string stem = read;
  while (!stem.empty() && stem.back() == '_') stem.pop_back();
  // With `sum` reserved, `sum` becomes `sum_` and `sum_` becomes `sum__`: the whole family moves
  // by one underscore, so two different names stay different. Adding it to `sum` alone would make
  // it meet a model's own `sum_`. A name made of underscores only, such as `_`, has an empty stem
  // and is written as it is.
  if (!stem.empty() && (python_keyword(stem) || rules.reserved(stem))) return read + "_";
  return read;
}

// The answer comes from the shape of the name (dunder) or from an exact, case-sensitive lookup in
// the table; a name that meets neither test is no builtin here, so a builtin missing from the
// table answers false.
bool python_builtin(const std::string& name) {
  static const std::unordered_set<std::string> builtins = {"ArithmeticError",
                                                           "AssertionError",
                                                           "AttributeError",
                                                           "BaseException",
                                                           "BaseExceptionGroup",
                                                           "BlockingIOError",
                                                           "BrokenPipeError",
                                                           "BufferError",
                                                           "BytesWarning",
                                                           "ChildProcessError",
                                                           "ConnectionAbortedError",
                                                           "ConnectionError",
                                                           "ConnectionRefusedError",
                                                           "ConnectionResetError",
                                                           "DeprecationWarning",
                                                           "EOFError",
                                                           "Ellipsis",
                                                           "EncodingWarning",
                                                           "EnvironmentError",
                                                           "Exception",
                                                           "ExceptionGroup",
                                                           "False",
                                                           "FileExistsError",
                                                           "FileNotFoundError",
                                                           "FloatingPointError",
                                                           "FutureWarning",
                                                           "GeneratorExit",
                                                           "IOError",
                                                           "ImportError",
                                                           "ImportWarning",
                                                           "IndentationError",
                                                           "IndexError",
                                                           "InterruptedError",
                                                           "IsADirectoryError",
                                                           "KeyError",
                                                           "KeyboardInterrupt",
                                                           "LookupError",
                                                           "MemoryError",
                                                           "ModuleNotFoundError",
                                                           "NameError",
                                                           "None",
                                                           "NotADirectoryError",
                                                           "NotImplemented",
                                                           "NotImplementedError",
                                                           "OSError",
                                                           "OverflowError",
                                                           "PendingDeprecationWarning",
                                                           "PermissionError",
                                                           "ProcessLookupError",
                                                           "RecursionError",
                                                           "ReferenceError",
                                                           "ResourceWarning",
                                                           "RuntimeError",
                                                           "RuntimeWarning",
                                                           "StopAsyncIteration",
                                                           "StopIteration",
                                                           "SyntaxError",
                                                           "SyntaxWarning",
                                                           "SystemError",
                                                           "SystemExit",
                                                           "TabError",
                                                           "TimeoutError",
                                                           "True",
                                                           "TypeError",
                                                           "UnboundLocalError",
                                                           "UnicodeDecodeError",
                                                           "UnicodeEncodeError",
                                                           "UnicodeError",
                                                           "UnicodeTranslateError",
                                                           "UnicodeWarning",
                                                           "UserWarning",
                                                           "ValueError",
                                                           "Warning",
                                                           "ZeroDivisionError",
                                                           "abs",
                                                           "aiter",
                                                           "all",
                                                           "anext",
                                                           "any",
                                                           "ascii",
                                                           "bin",
                                                           "bool",
                                                           "breakpoint",
                                                           "bytearray",
                                                           "bytes",
                                                           "callable",
                                                           "chr",
                                                           "classmethod",
                                                           "compile",
                                                           "complex",
                                                           "copyright",
                                                           "credits",
                                                           "delattr",
                                                           "dict",
                                                           "dir",
                                                           "divmod",
                                                           "enumerate",
                                                           "eval",
                                                           "exec",
                                                           "exit",
                                                           "filter",
                                                           "float",
                                                           "format",
                                                           "frozenset",
                                                           "getattr",
                                                           "globals",
                                                           "hasattr",
                                                           "hash",
                                                           "help",
                                                           "hex",
                                                           "id",
                                                           "input",
                                                           "int",
                                                           "isinstance",
                                                           "issubclass",
                                                           "iter",
                                                           "len",
                                                           "license",
                                                           "list",
                                                           "locals",
                                                           "map",
                                                           "max",
                                                           "memoryview",
                                                           "min",
                                                           "next",
                                                           "object",
                                                           "oct",
                                                           "open",
                                                           "ord",
                                                           "pow",
                                                           "print",
                                                           "property",
                                                           "quit",
                                                           "range",
                                                           "repr",
                                                           "reversed",
                                                           "round",
                                                           "set",
                                                           "setattr",
                                                           "slice",
                                                           "sorted",
                                                           "staticmethod",
                                                           "str",
                                                           "sum",
                                                           "super",
                                                           "tuple",
                                                           "type",
                                                           "vars",
                                                           "zip"};
  // The length test asks for at least one character between the two pairs of underscores: `__x__`
  // passes, while `____` does not, although it both starts and ends with `__`.
  if (name.size() > 4 && name.starts_with("__") && name.ends_with("__")) return true;
  return builtins.count(name) != 0;
}

namespace {

// The cast matters where `char` is signed: a byte from 0x80 up would be negative, and
// `std::isalnum` is undefined for negative values other than EOF.
bool name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The identifiers of `text` in order (words of letters, digits and '_'
// that do not start with a digit).
std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  // The loop header has no step: each turn moves `i` itself, by one past a separator or to the end
  // of a run.
  for (size_t i = 0; i < text.size();) {
    if (!name_char(text[i])) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < text.size() && name_char(text[j])) ++j;
    // A run that starts with a digit is dropped whole: `2x` gives no word, not `x`. The words are
    // copies, so they outlive the text they were cut from.
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) out.emplace_back(text.substr(i, j - i));
    i = j;
  }
  return out;
}

// What an import line binds: `import a.b as c` binds c, `import a.b` binds
// a, `from m import a, b as c` binds a and c.
void imported(std::string_view clause, bool from, std::unordered_set<std::string>& out) {
  // A plain import arrives with its keyword already cut off; a `from` clause arrives whole, so the
  // module's name has to be dropped here or it would count as bound. With no ` import ` in it,
  // nothing is recorded.
  if (from) {
    const size_t at = clause.find(" import ");
    if (at == std::string_view::npos) return;
    // 8 is the length of ` import ` with both its spaces: `from m import a, b as c` leaves `a, b
    // as c`.
    clause.remove_prefix(at + 8);
  }
  size_t start = 0;
  // The last item has no comma after it: `end` becomes the size and `start` the size plus one,
  // which ends the loop. An empty piece, as after a trailing comma, gives no words and adds
  // nothing.
  while (start <= clause.size()) {
    size_t end = clause.find(',', start);
    if (end == std::string_view::npos) end = clause.size();
    const std::vector<std::string> w = words(clause.substr(start, end - start));
    // `a.b as c` splits into a, b, as, c, and the `as` before the last word selects c; `a.b` has
    // no such word, so its first part a is taken. The size test keeps the index valid and asks for
    // a name before `as`. Parentheses are separators to `words`, so `(a` gives a, and `*` gives
    // nothing.
    if (!w.empty()) out.insert(w.size() >= 3 && w[w.size() - 2] == "as" ? w.back() : w.front());
    start = end + 1;
  }
}

}  // namespace

// One pass in which two things carry over from line to line: whether a triple-quoted string is
// open, and an import still waiting for its closing parenthesis. The order of the tests matters:
// prose is skipped first, comments are cut next, then a waiting import is continued, imports are
// taken at any indentation, and only then are indented lines turned away.
std::unordered_set<std::string> names_bound(std::string_view source) {
  std::unordered_set<std::string> out;
  std::string pending;  // an import whose parenthesised names go on past its line
  bool in_text = false;  // inside a triple-quoted string: prose, not code
  // A `return` inside this lambda ends the work on one line only; the scan goes on with the next.
  for_each_line(source, [&](std::string_view line) {
    size_t quotes = 0;
    // Stepping by 3 counts each group of quotes once, without overlap.
    for (size_t at = line.find("\"\"\""); at != std::string_view::npos; at = line.find("\"\"\"", at + 3)) ++quotes;
    const bool was_text = in_text;
    // Only an odd count changes the state: a docstring opened and closed on one line has two
    // groups and leaves it alone, while a single group opens or closes a longer text.
    if (quotes % 2 == 1) in_text = !in_text;
    if (was_text || quotes != 0) return;  // (no line of ours binds a name beside a docstring's quotes)
    // The cut comes before the search for `)` below, so that a parenthesis in a comment does not
    // end a waiting import early. Without a `#` the whole line stays.
    line = line.substr(0, line.find('#'));  // (no '#' in a string of ours on an import or assignment line)
    // This comes before the indentation test because the names of a wrapped import are usually
    // indented. The lines `from m import (`, `a,`, `b as c,` and `)` are gathered into one clause,
    // which gives a and c.
    if (!pending.empty()) {
      // The space keeps the last word of one line from running into the first word of the next.
      pending.append(" ").append(line);
      if (line.find(')') == std::string_view::npos) return;
      // `true` is right for whatever waits here, since only `from` imports are stored in
      // `pending`.
      imported(pending, true, out);
      pending.clear();
      return;
    }
    // `start` serves twice: it finds the first character of code and, being 0 or not, tells a
    // top-level line from an indented one.
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos) return;
    const std::string_view s = line.substr(start);
    if (s.starts_with("import ") || s.starts_with("from ")) {
      const bool from = s.starts_with("from ");
      // Only a parenthesis left open makes the import wait; `from m import (a, b)` is complete and
      // is read at once.
      if (from && s.find('(') != std::string_view::npos && s.find(')') == std::string_view::npos) {
        pending = std::string(s);
        return;
      }
      // 7 is the length of `import `; a `from` clause is passed uncut because `imported` looks for
      // its ` import ` itself.
      imported(s.substr(from ? 0 : 7), from, out);
      return;
    }
    // From here on only unindented lines count: an assignment or a nested `def` inside a function
    // or class body binds no global.
    if (start != 0) return;
    if (s.starts_with("def ") || s.starts_with("class ")) {
      const std::vector<std::string> w = words(s);
      // The first word is the `def` or `class` itself, so the name is the second: `class A(B):`
      // gives A.
      if (w.size() >= 2) out.insert(w[1]);
      return;
    }
    // `NAME = ...`, `A, B = ...`, `NAME: type = ...`
    const size_t eq = s.find('=');
    // The first `=` decides. `a == b` is left out as a comparison, while `A = b == c` passes,
    // because its first `=` stands alone. The length test guards the look at the next character.
    if (eq == std::string_view::npos || eq + 1 >= s.size() || s[eq + 1] == '=') return;
    std::string_view target = s.substr(0, eq);
    // The annotation goes before the character test, which would refuse one such as `dict[str,
    // int]` for its brackets: `N: dict[str, int] = {}` is cut to `N`.
    if (const size_t colon = target.find(':'); colon != std::string_view::npos) target = target.substr(0, colon);
    // (only names, commas and spaces: `if a <= b:` assigns nothing)
    for (const char c : target)
      if (!name_char(c) && c != ',' && c != ' ') return;
    // `A, B = f()` gives both A and B. Calls, attributes, subscripts and `x += 1` have already
    // been refused for their other characters; a keyword among the words is no name a script can
    // bind and is passed over.
    for (std::string& w : words(target))
      if (!python_keyword(w)) out.insert(std::move(w));
  });
  // A name bound several times is here once, in no set order. An import still waiting when the
  // source ends has added nothing.
  return out;
}

}  // namespace tarvo
