// The model parser's class, shared by the files that define it: each file is
// named for what it reads (parse_declarations.cpp, parse_constraints.cpp,
// parse_expressions.cpp, parse_scripts.cpp, parse_refusals.cpp), and
// model_parser.cpp runs them. Only those files include this header.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "opl/builtin_functions.hpp"
#include "opl/includes.hpp"
#include "opl/parse_support.hpp"

namespace tarvo::opl {

class ModelParser : ParserBase {
 public:
  explicit ModelParser(std::string_view text) : ParserBase(text, Source::Model) {}
  // With `rows`, the rows written out in the constraints block are read whole.
  ModelParser(std::string_view text, bool rows) : ParserBase(text, Source::Model, tokenize_model(text, rows)) {}
  explicit ModelParser(const ModelSource& source) : ParserBase(source.text, Source::Model, spliced_tokens(source)) {
    for (size_t k = 1; k < source.files.size(); ++k)
      file_starts_.emplace_back(source.files[k].begin, source.files[k].first_line);
  }
  size_t token_count() const { return toks_.size(); }

  Model run();
  // Whether rows were read whole (a fault then has the model read again).
  bool read_rows() const { return tokens_.rows && !tokens_.rows->rows.empty(); }

  // A row read whole where the parser would have read it otherwise: the
  // model is read again the general way.
  struct RowsMisread {};

  // Words that cannot name a declaration, an index or a label.
  static bool reserved(std::string_view w);

 private:
  // model_parser.cpp: nodes, names and the items of the model
  ExprP node(EK kind, const Token& at);
  ExprP node_at(EK kind, const ExprP& pos);
  NodeText intern(std::string_view s);
  ExprP done(ExprP e);
  ExprP binary(EK kind, std::string_view op, ExprP l, ExprP r);
  std::string name_token(const char* what);
  void item();
  bool misspelt_keyword(const Token& t) const;

  // parse_refusals.cpp: what is refused by name
  void refuse_unsupported();
  [[noreturn]] void refuse_function(const Token& t) const;

  // parse_scripts.cpp: execute blocks and asserts
  struct ScriptBlock {
    Token at;
    std::string name;
    std::string_view code;
    bool before_solve;
    size_t decls_before;
  };
  void script_block();
  void classify_script_blocks();
  static std::vector<std::string> changed_names(std::string_view code);
  void assert_statement();

  // parse_declarations.cpp
  // pwlFunction f[i in I] = piecewise{...}(x0, y0);  A call f[k](x) is the
  // piecewise function of x, its pieces read with k for i.
  struct PwlFunction {
    std::vector<std::string> indices;
    ExprP pieces;  // a Call "piecewise" whose argument is left null
  };
  Decl start_decl(Decl::Syntax syntax, const Token& at);
  void tuple_decl();
  static bool is_scalar_type(std::string_view w);
  void dvar_decl();
  bool range_in_parentheses() const;
  void dexpr_decl();
  void range_decl();
  void set_decl();
  void param_decl();
  void initializer(Decl& d);
  DVal init_value();
  void dims(Decl& d, bool iterators);
  void objective();
  void constraint_decl();
  void pwl_function_decl();

  // parse_constraints.cpp: the constraints block, rows read whole, iterators
  void constraints_block();
  void take_row(const Token& t);
  void settle_rows();
  Cons reparse_row(const RowBlock::Row& row);
  void constraint(std::vector<Cons>& out);
  void branch(std::vector<Cons>& out);
  size_t label_indices_end(size_t k) const;
  static void label_all(Cons& c, const std::string& label);
  void iterators(std::vector<Iter>& out, ExprP& filter);
  ExprP ordered_filter(const Token& at, const RangeSpec& r,
                       const std::vector<std::pair<std::string, const Token*>>& names);
  RangeSpec domain();

  // parse_expressions.cpp
  ExprP expression();
  ExprP conditional();
  ExprP disjunction();
  ExprP conjunction();
  ExprP relation();
  void split_chain(Expr& c);
  bool set_operator_ahead() const;
  ExprP additive();
  ExprP multiplicative();
  ExprP unary();
  ExprP power();
  static void negate(DVal& n);
  ExprP postfix();
  bool iterator_list_ahead() const;
  ExprP primary();
  ExprP builtin_call(const BuiltinFunction& f);
  std::vector<ExprP> pieces();
  ExprP piecewise();
  ExprP pwl_function_call(const PwlFunction& f);
  ExprP with_indices(const ExprP& e, const PwlFunction& f, const std::vector<ExprP>& at, const Token& t);
  ExprP zero(const Token& t);
  ExprP aggregate(EK kind);
  ExprP call(EK kind);
  bool comprehension_ahead() const;
  bool set_operator_after_group() const;
  ExprP set_expression();
  ExprP array_comprehension();
  ExprP inner_array();

  Model model_;
  bool solve_seen_ = false;  // the objective or the constraints came already
  std::unordered_set<std::string> constraint_names_;  // declared with 'constraint'
  std::vector<ScriptBlock> blocks_;
  std::unordered_map<std::string, PwlFunction> pwl_functions_;
  std::vector<ExprP> chains_;
  std::unordered_set<const Expr*> chain_roots_;
  std::unordered_map<std::string_view, NodeText> texts_;
  size_t rows_taken_ = 0;
};

}  // namespace tarvo::opl
