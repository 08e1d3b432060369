// Execute blocks, kept to run when the model is compiled or skipped with a
// notice, and asserts.
#include <cctype>

#include "opl/model_parser.hpp"

namespace tarvo::opl {

void ModelParser::script_block() {
  ScriptBlock b{advance(), "", {}, !solve_seen_, model_.decls.size()};
  if (peek().kind == Tok::Ident) b.name = std::string(advance().text);
  if (peek().kind != Tok::Block) expected("'{' to open the execute block");
  b.code = advance().text;
  blocks_.push_back(b);
}

// A block before the objective and constraints runs before the solve in
// OPL: one that assigns to a name of the model or calls a method of one
// (S.add(3)) computes model data, and the checks run it when the model is
// compiled (refusing by name what they do not run). Any other block
// (reporting, solver settings) is skipped with a notice.
void ModelParser::classify_script_blocks() {
  std::unordered_set<std::string> model_names;
  for (const Decl& d : model_.decls) model_names.insert(d.name);
  for (const ScriptBlock& b : blocks_) {
    std::string label = b.name.empty() ? "the execute block" : "the execute block '" + b.name + "'";
    if (b.before_solve) {
      bool computes = false;
      for (const std::string& n : changed_names(b.code)) computes = computes || model_names.count(n);
      if (computes) {
        model_.scripts.push_back(DataScript{b.at.line, b.name, std::string(b.code), b.decls_before});
        continue;
      }
    }
    std::string why =
        !b.before_solve ? "it reports after the solve"
        : b.code.find("cplex.") != std::string_view::npos || b.code.find("settings") != std::string_view::npos
            ? "it sets solver parameters, which are not passed on"
            : "it does not change the model";
    std::string notice = "Skipped " + label + " at line " + std::to_string(b.at.line) + ": " + why + ".";
    model_.notices.emplace_back(b.at.line, std::move(notice));
  }
}

// Names that script code assigns to or calls a method of: the first name
// of `a = ...`, `a[i] = ...`, `a.f += ...`, `a++`, `a.add(1)`,
// `a[i].add(1)`, and the name after `thisOplModel.` in those; not
// `var a = ...`, but `a` for a method of `s` after `var s = a...`.
std::vector<std::string> ModelParser::changed_names(std::string_view code) {
  std::vector<std::string> out;
  auto ident_char = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  auto space = [&](size_t k) {
    while (k < code.size() && std::isspace(static_cast<unsigned char>(code[k]))) ++k;
    return k;
  };
  auto ident_at = [&](size_t& k) {
    size_t from = k;
    while (k < code.size() && ident_char(code[k])) ++k;
    return std::string(code.substr(from, k - from));
  };
  std::unordered_map<std::string, std::string> aliases;  // var s = a...: s -> a
  std::string last_word;
  for (size_t i = 0; i < code.size();) {
    char c = code[i];
    if (c == '"' || c == '\'') {
      for (++i; i < code.size() && code[i] != c; ++i)
        if (code[i] == '\\') ++i;
      ++i;
      continue;
    }
    if (c == '/' && i + 1 < code.size() && code[i + 1] == '/') {
      while (i < code.size() && code[i] != '\n') ++i;
      continue;
    }
    if (c == '/' && i + 1 < code.size() && code[i + 1] == '*') {
      size_t end = code.find("*/", i + 2);
      i = end == std::string_view::npos ? code.size() : end + 2;
      continue;
    }
    if (!ident_char(c) || std::isdigit(static_cast<unsigned char>(c))) {
      ++i;
      continue;
    }
    size_t start = i;
    while (i < code.size() && ident_char(code[i])) ++i;
    std::string word(code.substr(start, i - start));
    bool of_model = last_word == "thisOplModel" && start > 0 && code[start - 1] == '.';
    bool local = last_word == "var" || (start > 0 && code[start - 1] == '.' && !of_model);
    last_word = word;
    if (local && code[start - 1] != '.') {
      size_t k = space(i);
      if (k < code.size() && code[k] == '=' && (k + 1 == code.size() || code[k + 1] != '=')) {
        k = space(k + 1);
        std::string first = ident_at(k);
        if (first == "thisOplModel" && k < code.size() && code[k] == '.') first = ident_at(++k);
        if (!first.empty()) aliases[word] = first;
      }
    }
    if (local) continue;
    // Skip the rest of the place: .field and [index] parts.
    size_t j = i;
    int depth = 0;
    while (j < code.size()) {
      char d = code[j];
      if (d == '[') ++depth;
      else if (d == ']') --depth;
      else if (depth == 0 && !(d == '.' || d == ' ' || d == '\t' || ident_char(d))) break;
      ++j;
    }
    std::string_view rest = code.substr(j);
    bool method = !rest.empty() && rest[0] == '(' && code.substr(i, j - i).find('.') != std::string_view::npos;
    bool assigns = method || (rest.size() >= 1 && rest[0] == '=' && !(rest.size() >= 2 && rest[1] == '=')) ||
                   rest.substr(0, 2) == "+=" || rest.substr(0, 2) == "-=" || rest.substr(0, 2) == "*=" ||
                   rest.substr(0, 2) == "/=" || rest.substr(0, 2) == "++" || rest.substr(0, 2) == "--";
    if (assigns) out.push_back(word);
    if (auto alias = aliases.find(word); method && alias != aliases.end()) out.push_back(alias->second);
  }
  return out;
}

// assert [label:] [forall(iterators)] condition;
void ModelParser::assert_statement() {
  Assert a;
  a.line = advance().line;
  a.decls_before = model_.decls.size();
  if (peek().kind == Tok::Ident && peek(1).is(":")) pos_ += 2;
  if (peek().is_word("forall") && peek(1).is("(")) {
    pos_ += 2;
    iterators(a.iters, a.filter);
    expect(")");
    // a label of each instance, as in a constraint's forall (ok: or ok[k]:)
    if (peek().kind == Tok::Ident && !reserved(peek().text)) {
      size_t after = label_indices_end(1);
      if (peek(after).is(":")) pos_ += after + 1;
    }
  }
  a.cond = expression();
  expect(";");
  model_.asserts.push_back(std::move(a));
}

}  // namespace tarvo::opl
