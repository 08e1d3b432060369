// The walk that lowers abs, min, max and piecewise functions of decision
// variables (aggregates.hpp): its state, and its steps grouped by the file
// that defines them (aggregates.cpp and the aggregates_*.cpp beside it).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "opl/ast.hpp"
#include "opl/errors.hpp"

namespace tarvo::opl::aggregate_lowering {

// An enclosing loop (forall or sum) or data condition (if).
struct Level {
  std::vector<Iter> iters;
  ExprP filter;
};

inline std::string quoted(const std::string& s) { return "'" + s + "'"; }

class Lowering {
 public:
  Lowering(Model& m, const DataFile& data);
  void run();

 private:
  [[noreturn]] static void fault(const std::string& msg, int line) { throw SemanticFault(msg, line, Source::Model); }

  // The sense each part of the model is kept in, and what each aggregate becomes there (aggregates.cpp).
  bool mentions(const ExprP& e) const;
  static int literal_sign(const ExprP& e);
  static bool named_dims(const Decl& d);
  static int value_sign(const DVal& v);
  static bool names_word(const std::string& code, const std::string& name);
  int factor_sign(const ExprP& e) const;
  bool bound_by_a_loop(const std::string& name) const;
  void cons(Cons& c);
  void relation(ExprP& e);
  bool bare_abs(const ExprP& e) const;
  void abs_at_least(ExprP& e, int large);
  void expr(ExprP& e, int s);
  bool lowers(const ExprP& e) const;
  void weighted(ExprP& e, int inner, int s);
  bool weighted_abs(ExprP& side, const ExprP& factor, int s);
  void sign_check(const ExprP& factor, int f, int s, const ExprP& at);
  void refuse(const std::string& what, const ExprP& e, int s, bool convex_small);
  void lower_abs(ExprP& e, int s);
  void lower_min_max(ExprP& e, int s);

  // Expressions built for the rows and bounds (aggregates_exprs.cpp).
  static ExprP sum_over(const std::vector<Iter>& iters, const ExprP& filter, ExprP body, const ExprP& at);
  static ExprP binary(EK kind, const char* op, ExprP l, ExprP r);
  static Iter clone_iter(const Iter& i);
  static ExprP negated(const ExprP& e);
  static std::optional<double> constant(const ExprP& e);
  static ExprP abs_of(const ExprP& e);
  static ExprP plus(ExprP a, ExprP b);
  static ExprP times(const char* op, ExprP a, ExprP b);
  static ExprP call(const char* name, std::vector<ExprP> kids, const ExprP& at);
  static ExprP substituted(const ExprP& e, const std::unordered_map<std::string, ExprP>& at);
  static ExprP number(double v, const ExprP& at);
  static ExprP paren(ExprP e);
  static std::optional<double> literal(const ExprP& e);

  // The auxiliary variables, rows and data checks lowering adds (aggregates_rows.cpp).
  ExprP auxiliary(const std::string& what, const std::string& stem, const ExprP& at);
  void as_written(ExprP& e) const;
  bool mentions_iterator(const ExprP& e) const;
  void add_row(const ExprP& ref, const char* op, ExprP term, const Level* inner);
  void add_cons(const ExprP& rel, const Level* inner);
  Assert data_check(const ExprP& value, const char* op, const ExprP& at);

  // The exact encodings, and the big-M bounds they need (aggregates_exact.cpp).
  ExprP numeric_bound(const ExprP& e, const std::string& what, const ExprP& at);
  ExprP bound_if_numeric(const ExprP& e, const ExprP& at);
  std::optional<double> loop_bound(const ExprP& body, const std::vector<Iter>& iters, const ExprP& at);
  std::optional<double> range_end(const ExprP& e, bool upper, bool around) const;
  std::optional<std::vector<std::pair<int64_t, int64_t>>> whole_spans(const std::vector<Iter>& iters,
                                                                      bool around = true) const;
  std::optional<double> over_bindings(const ExprP& bound, const std::vector<Iter>& iters, bool add, const ExprP& at);
  ExprP dexpr_magnitude(const ExprP& e, const std::string& what, const ExprP& at);
  ExprP magnitude(const ExprP& e, const std::string& what, const ExprP& at);
  void exact_min_max(ExprP& e, bool is_max, const std::string& what);
  void exact_min_max_over(ExprP& e, bool is_max, const std::string& what);

  // Piecewise functions (aggregates_piecewise.cpp).
  void lower_piecewise(ExprP& e, int s);
  void exact_piecewise(ExprP& e);
  std::optional<double> piecewise_bound(const ExprP& e);

  Model& m_;
  std::unordered_set<std::string> names_, decisions_, strings_, scalar_dexprs_, indexed_dexprs_, lowering_dexprs_;
  std::vector<Assert> checks_;  // the signs of data weights, checked on the data
  bool convex_only_ = false;    // trying a sign for a data weight: no exact encodings
  // A decision variable's declared bounds, for the big-M of exact encodings.
  struct Bounds {
    std::string type;
    ExprP lower, upper;
    std::vector<std::string> iterators;  // "i" of "[i in I]", per dimension
  };
  std::unordered_map<std::string, Bounds> bounds_;
  std::unordered_map<std::string, int> uses_;  // the sense a scalar decision expression is used in
  std::unordered_map<std::string, int> data_signs_;  // scalar parameters whose values are known numbers
  std::vector<Level> levels_;
  std::unordered_set<std::string> bounding_dexprs_;  // decision expressions whose bound is being read
  std::vector<Cons> added_;
  std::vector<Decl> aux_;
  std::unordered_map<std::string, ExprP> stands_for_;  // by auxiliary's name (see Decl::stands_for)
};

}  // namespace tarvo::opl::aggregate_lowering
