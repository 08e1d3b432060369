// Execute blocks before the solve that compute model data: a small part of
// the script language (assignments, add and remove on sets, var, for,
// for-in, if/else, arithmetic, Math functions) read into statements over the
// model's expressions and run when the model is compiled. Anything else in
// such a block is refused by name and line.
#pragma once

#include <string>
#include <vector>

#include "opl/ast.hpp"
#include "opl/evaluate.hpp"

namespace tarvo::opl {

struct ScriptStmt {
  enum Kind { Assign, SetChange, Var, For, ForIn, If, Block, Output, Setting } kind = Block;
  int line = 0;
  std::string op;       // Assign: "=", "+=", "-=", "*=", "/=", "%="; SetChange: "add" or "remove"
  std::string name;     // Var, ForIn: the local name
  ExprP target;         // Assign, SetChange: a name, or a name with indices
  ExprP value;          // Assign, Var (may be empty); If, For: the condition; ForIn: the set
  std::vector<ExprP> args;                  // SetChange: the element, or the fields of a tuple
  std::vector<ScriptStmt> body, else_body;  // For, ForIn, If, Block; If: else part
  std::vector<ScriptStmt> init, step;       // For
};

struct ParsedScript {
  const DataScript* source = nullptr;
  std::vector<ScriptStmt> stmts;
  std::vector<std::string> assigned;  // model names it assigns to, in order
  std::vector<std::string> filled;    // model sets it adds to or removes from, in order
};

// Reads the block (SemanticFault naming the line of what it refuses).
ParsedScript parse_data_script(const DataScript& s);

// What a block writes to.
class ScriptTarget {
 public:
  virtual ~ScriptTarget() = default;
  // Sets an entry of model data (SemanticFault when the name is not
  // parameter data or the value does not fit its type).
  virtual void assign(const std::string& name, const std::vector<DVal>& indices, DVal value, int line) = 0;
  // Adds an element to a set of the model, or removes one (`how` is "add"
  // or "remove"); `args` are the element, or the fields of a tuple.
  // SemanticFault when the name is not a set or the element does not fit.
  virtual void change_set(const std::string& name, const std::vector<DVal>& indices, const std::string& how,
                          std::vector<DVal> args, int line) = 0;
  virtual void notice(int line, std::string text) = 0;
};

// Runs the block on the data known now.
void run_data_script(const ParsedScript& s, const DataNames& names, ScriptTarget& target);

}  // namespace tarvo::opl
