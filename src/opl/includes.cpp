// Reading the files a model includes, and splicing their tokens in.
#include "opl/includes.hpp"

#include <algorithm>

namespace tarvo::opl {

namespace {

// `include "name"` (the ';' after it is optional).
bool is_include(const TokenList& list, size_t k) {
  // Both tokens are needed: the word `include` with no string after it stays an ordinary name.
  return list[k].is_word("include") && k + 1 < list.size() && list[k + 1].kind == Tok::String;
}

// A copy, because the tokens it is taken from are gone by the time the statement is followed.
struct Statement {
  std::string name;
  int line;
};

int append(ModelSource& out, SourceFile f, std::string_view text) {
  f.first_line = out.files.empty() ? 1 : out.files.back().first_line + out.files.back().lines;
  f.begin = out.text.size();
  out.text += text;
  if (text.empty() || text.back() != '\n') out.text += '\n';
  f.end = out.text.size();
  f.lines = static_cast<int>(std::count(out.text.begin() + static_cast<std::ptrdiff_t>(f.begin), out.text.end(), '\n'));
  out.files.push_back(std::move(f));
  return static_cast<int>(out.files.size()) - 1;
}

std::string shown(const SourceFile& f) { return f.name.empty() ? "the model" : f.name; }

// Reads the files that file `k` (the last one read) includes, depth first.
void read_from(ModelSource& out, int k, const IncludeReader& read, int depth) {
  // Gathered before any file is appended, since appending can move `out.text`, which the tokens
  // point into.
  std::vector<Statement> statements;
  {
    // Reads to the end of the buffer, which is the end of file `k` only while `k` is the last
    // file. A malformed token ends the list, so includes after it are not read.
    Tokens t = tokenize_part(out.text, out.files[k].begin, out.files[k].first_line);
    for (size_t i = 0; i + 1 < t.list.size(); ++i)
      if (is_include(t.list, i)) statements.push_back({t.strings[t.list[i + 1].str], t.list[i].line});
  }
  for (const Statement& s : statements) {
    const std::string quoted = "'" + s.name + "'";
    if (!read)
      throw SemanticFault("The include of " + quoted +
                              " is not read here: included files are read only when the "
                              "model is compiled from its file.",
                          s.line, Source::Model);
    // The model is at depth 0, so a file at depth 15 may still include one, and that one, at depth
    // 16, may not.
    if (depth >= kMaxIncludeDepth)
      throw SemanticFault("The include of " + quoted + " nests more than " + std::to_string(kMaxIncludeDepth) +
                              " files deep (" + shown(out.files[k]) + " is itself included " + std::to_string(depth) +
                              " levels down): include the files from fewer levels.",
                          s.line, Source::Model);
    IncludedText got;
    try {
      got = read(s.name, out.files[k].name);
    } catch (const IncludeRefused& e) {
      throw SemanticFault("The included file " + quoted + " cannot be read: " + e.what() + ".", s.line, Source::Model);
    }
    // Only the chain of including files is compared, so two files may both include a third, which
    // then stands in the buffer twice. An empty key matches nothing.
    for (int a = k; a >= 0; a = out.files[a].parent) {
      if (out.files[a].key.empty() || out.files[a].key != got.key) continue;
      std::string chain = shown(out.files[a]);
      std::vector<std::string> down;
      // Climbing gives the innermost name first, hence the reversed walk: "a includes b, which
      // includes c, which includes a".
      for (int b = k; b != a; b = out.files[b].parent) down.push_back(shown(out.files[b]));
      for (auto it = down.rbegin(); it != down.rend(); ++it) chain += " includes " + *it + ", which";
      chain += " includes " + shown(out.files[a]);
      throw SemanticFault("The include of " + quoted + " makes a cycle (" + chain +
                              "): a file cannot include itself; remove the include that closes the cycle.",
                          s.line, Source::Model);
    }
    SourceFile f;
    f.name = std::move(got.name);
    f.key = std::move(got.key);
    f.parent = k;
    f.include_line = s.line;
    int child = append(out, std::move(f), got.text);
    // `files` is indexed again because append may have moved its elements. The Splicer relies on
    // this order.
    out.files[k].includes.push_back(child);
    read_from(out, child, read, depth + 1);
  }
}

struct Splicer {
  const ModelSource& src;
  Tokens out;
  bool stopped = false;

  void file(int k) {
    const SourceFile& f = src.files[k];
    // Cutting the view at `f.end` stops the lexer at this file, while starting it at byte 0 keeps
    // offsets those of the buffer.
    Tokens t = tokenize_part(std::string_view(src.text).substr(0, f.end), f.begin, f.first_line);
    size_t child = 0;
    for (size_t i = 0; i < t.list.size(); ++i) {
      const Token& tok = t.list[i];
      if (tok.kind == Tok::End) {
        // A fault ends the tokens there; the main file's end ends them all.
        if (t.fault) {
          out.fault = t.fault;
          stopped = true;
        }
        // An included file's End is dropped unless it carries a fault, so the result has one End.
        if (stopped || k == 0) out.list.push_back(tok);
        return;
      }
      // The n-th include statement takes the n-th entry of `includes`, the order read_from stored.
      if (is_include(t.list, i) && child < f.includes.size()) {
        file(f.includes[child++]);
        if (stopped) return;
        ++i;
        if (i + 1 < t.list.size() && t.list[i + 1].is(";")) ++i;
        continue;
      }
      Token c = tok;
      if (c.kind == Tok::String) {
        // The index counted within this file's strings, so it is renumbered for the joined list.
        c.set_string(out.strings.size());
        out.strings.push_back(t.strings[tok.str]);
      }
      out.list.push_back(c);
    }
  }
};

}  // namespace

void read_includes(std::string text, const std::string& name, const std::string& key, const IncludeReader& read,
                   ModelSource& out) {
  out = ModelSource{};
  SourceFile main;
  main.name = name;
  main.key = key;
  // A quick test: the word in a comment or a name merely takes the longer way below.
  if (text.find("include") == std::string::npos) {
    // Nothing to read: the buffer is the text as given.
    out.text = std::move(text);
    main.end = out.text.size();
    out.files.push_back(std::move(main));
    return;
  }
  append(out, std::move(main), text);
  read_from(out, 0, read, 0);
}

Tokens spliced_tokens(const ModelSource& source) {
  // The tokens point into `source.text`, so `source` must outlive them.
  Splicer s{source, {}};
  s.file(0);
  return std::move(s.out);
}

}  // namespace tarvo::opl
