// What stays outside the language, refused by name before any other error
// of the file (refuse_unsupported) or where a call of it is read
// (refuse_function), with a message that names the OPL word.
#include <algorithm>

#include "opl/model_parser.hpp"

namespace tarvo::opl {

// Constructs that stay unsupported are refused by name before any other
// error of the file, so that fixing the first error never reveals an
// earlier one.
void ModelParser::refuse_unsupported() {
  for (size_t k = 0; toks_[k].kind != Tok::End; ++k) {
    const Token& t = toks_[k];
    const Token& n = toks_[k + 1];
    if (t.is_word("using") && n.kind == Tok::Ident && !n.is_word("CPLEX"))
      fail_at_word(t, "expected a linear or mixed-integer model, found 'using " + std::string(n.text) +
                          "' (constraint programming is not supported)");
    if ((t.is_word("staticLex") || t.is_word("staticLexFull")) && n.is("("))
      fail_at_word(t, "expected one objective, found '" + std::string(t.text) +
                          "' (multi-objective optimisation is not supported: optimise one objective, or weigh them "
                          "into one sum)");
    if (t.is_word("piecewise") && n.is("("))
      fail_at_word(t,
                   "expected '{' after 'piecewise', found '(' (piecewise functions whose pieces are given over "
                   "an index are not supported: write the pieces out, 'piecewise{s1->b1; s2->b2; s3}')");
    if (t.is_word("powerset") && n.is("(") && !(k > 0 && toks_[k - 1].is_word("in")))
      fail_at_word(t,
                   "expected a set of data, found 'powerset' (sets of subsets are taken only as what an index "
                   "runs over, 'forall(T in powerset(S))': declare other subsets as a set of tuples or an array "
                   "of sets)");
    if ((t.is_word("sorted") || t.is_word("reversed")) && n.is("{"))
      fail_at_word(t, "expected a declaration, found '" + std::string(t.text) +
                          "' (sets kept sorted are not supported: write the elements in the order wanted; every set "
                          "keeps the order it is written in)");
    if (t.is_word("include") && n.kind == Tok::String)
      fail_at_word(t,
                   "expected a declaration, found 'include' (included files are read only when the model is "
                   "compiled with the files it includes)");
    if (t.is_word("prepare") && n.is("{"))
      fail_at_word(t,
                   "expected a declaration, found a 'prepare' block (script code that prepares data is not run: "
                   "give the values in the data file)");
    if (t.is_word("dvar") && (n.is_word("interval") || n.is_word("sequence")))
      fail_at_word(t, "expected a linear or mixed-integer model, found 'dvar " + std::string(n.text) +
                          "' (constraint programming is not supported)");
    if ((t.is_word("SheetConnection") || t.is_word("SheetRead") || t.is_word("SheetWrite")) &&
        (n.kind == Tok::Ident || n.is("(")))
      fail_at_word(t, "expected a declaration, found '" + std::string(t.text) +
                          "' (spreadsheet connections are not supported: give the values in the data file)");
    if (t.is_word("cumulFunction") || t.is_word("stateFunction"))
      fail_at_word(t, "expected a linear or mixed-integer model, found '" + std::string(t.text) +
                          "' (constraint programming is not supported)");
  }
}

// OPL functions outside the language taken here, refused by name.
void ModelParser::refuse_function(const Token& t) const {
  static constexpr std::string_view cp[] = {"allDifferent",
                                            "allowedAssignments",
                                            "forbiddenAssignments",
                                            "count",
                                            "inverse",
                                            "lex",
                                            "pack",
                                            "allMinDistance",
                                            "distribute",
                                            "element",
                                            "endOf",
                                            "startOf",
                                            "sizeOf",
                                            "lengthOf",
                                            "presenceOf",
                                            "noOverlap",
                                            "alternative",
                                            "span",
                                            "synchronize",
                                            "endBeforeStart",
                                            "endBeforeEnd",
                                            "startBeforeStart",
                                            "startBeforeEnd",
                                            "endAtStart",
                                            "endAtEnd",
                                            "startAtStart",
                                            "startAtEnd",
                                            "pulse",
                                            "step",
                                            "stepAt",
                                            "stepAtStart",
                                            "stepAtEnd",
                                            "alwaysIn",
                                            "alwaysEqual",
                                            "alwaysConstant",
                                            "alwaysNoState",
                                            "before",
                                            "standardDeviation",
                                            "isomorphism",
                                            "strong"};
  static constexpr std::string_view numeric[] = {"ln", "lg", "frac", "distToInt", "sgn", "minint", "srand", "rand"};
  static constexpr std::string_view other[] = {"prod", "setof", "and", "or", "all", "dvarInt"};
  std::string w(t.text);
  auto in = [&](const auto& list) { return std::find(std::begin(list), std::end(list), t.text) != std::end(list); };
  std::string why;
  if (in(numeric)) why = "the OPL function '" + w + "' is not supported: compute the values in the data file";
  else if (in(other))
    why = "the OPL aggregate '" + w + "' is not supported: write it with sum, min, max or a comprehension";
  else if (in(cp))
    why = "'" + w + "' is a constraint programming function, and constraint programming is not supported";
  if (!why.empty()) fail_at(t, "expected a known function, found '" + w + "(' (" + why + ")");
  fail_at(t, unknown_function_message(w));
}

}  // namespace tarvo::opl
