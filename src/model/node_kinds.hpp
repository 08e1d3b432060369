// The kinds of model-tree nodes, each spelled once: a node's "type" is one of
// these. Readers compare with the constants, never with a literal of their own.
#pragma once

#include <string_view>

namespace tarvo::node_kind {

// Expressions.
inline constexpr std::string_view kNumber = "number";
// The name's text is under "value" here, but under "name" in an indexed name and in a name used as
// an index. Code that handles several of these has to pick the key by kind.
inline constexpr std::string_view kName = "name";
inline constexpr std::string_view kIndexedName = "indexed_name";
// Holds "op", "left" and "right". The operator may be a comparison as well as arithmetic, so the
// kind alone does not tell whether the node is a number or a truth.
inline constexpr std::string_view kBinop = "binop";
// The operand is under "value", as it is for "not".
inline constexpr std::string_view kUminus = "uminus";
inline constexpr std::string_view kParens = "parenthesized_expression";
inline constexpr std::string_view kSum = "sum";
inline constexpr std::string_view kMinl = "minl";
inline constexpr std::string_view kMaxl = "maxl";
inline constexpr std::string_view kMinAgg = "min_agg";
inline constexpr std::string_view kMaxAgg = "max_agg";
// Holds "condition", "then" and "else". If the condition names no decision, the node counts as a
// choice on the data and only its branches are judged as arithmetic.
inline constexpr std::string_view kConditional = "conditional";
inline constexpr std::string_view kFieldAccess = "field_access";
// The parts are a list under "elements". A loop value that is a tuple is written into the tree as
// this kind.
inline constexpr std::string_view kTupleLiteral = "tuple_literal";
inline constexpr std::string_view kBooleanLiteral = "boolean_literal";
inline constexpr std::string_view kStringLiteral = "string_literal";
// Both "and" and "or" keep their operands under "left" and "right", so a chain of three is a
// nested pair.
inline constexpr std::string_view kAnd = "and";
inline constexpr std::string_view kOr = "or";
inline constexpr std::string_view kNot = "not";
inline constexpr std::string_view kImplies = "implies";
// A loop variable read as an index. When its value is written in, a number becomes a
// number_literal_index, whereas a plain name becomes a number; texts and tuples give the same kind
// in both places.
inline constexpr std::string_view kNameReferenceIndex = "name_reference_index";
inline constexpr std::string_view kIndexExpr = "index_expr";
inline constexpr std::string_view kNumberLiteralIndex = "number_literal_index";
inline constexpr std::string_view kFieldAccessIndex = "field_access_index";
inline constexpr std::string_view kAuxVar = "aux_var";
// A unary operator node of trees built by hand (the parser writes uminus and not).
inline constexpr std::string_view kUnaryop = "unaryop";

// Constraints.
inline constexpr std::string_view kConstraint = "constraint";
// Holds "iterators", an optional filter under "index_constraint", and its rows as a single
// "constraint" or a "constraints" list. A row may itself be a forall.
inline constexpr std::string_view kForallConstraint = "forall_constraint";
inline constexpr std::string_view kImplicationConstraint = "implication_constraint";
// The same text is also the key under which a loop keeps its filter, and there it marks the child
// as data. Changing the spelling here would not change the places that compare that key as a
// literal.
inline constexpr std::string_view kIndexConstraint = "index_constraint";
// A run of constraints written out, built from the parsed model's block of
// rows (model/written_rows.hpp); only the compiler's native tree has them.
inline constexpr std::string_view kWrittenRows = "written_rows";

// Declarations.
inline constexpr std::string_view kDvar = "dvar";
inline constexpr std::string_view kDvarIndexed = "dvar_indexed";
inline constexpr std::string_view kParameterExternal = "parameter_external";
inline constexpr std::string_view kParameterExternalIndexed = "parameter_external_indexed";
inline constexpr std::string_view kParameterExternalExplicit = "parameter_external_explicit";
inline constexpr std::string_view kParameterExternalExplicitIndexed = "parameter_external_explicit_indexed";
inline constexpr std::string_view kParameterInline = "parameter_inline";
inline constexpr std::string_view kParameterInlineIndexed = "parameter_inline_indexed";
inline constexpr std::string_view kRangeInline = "range_declaration_inline";
inline constexpr std::string_view kSetDeclaration = "set_declaration";
inline constexpr std::string_view kTypedSet = "typed_set";
inline constexpr std::string_view kTypedSetExternal = "typed_set_external";
inline constexpr std::string_view kSetOfTuples = "set_of_tuples";
inline constexpr std::string_view kSetOfTuplesExternal = "set_of_tuples_external";
inline constexpr std::string_view kTupleType = "tuple_type";
inline constexpr std::string_view kTupleArray = "tuple_array";
inline constexpr std::string_view kTupleArrayExternal = "tuple_array_external";
inline constexpr std::string_view kSetOfTuplesArrayExternal = "set_of_tuples_array_external";
inline constexpr std::string_view kRangeExternal = "range_declaration_external";
inline constexpr std::string_view kDexpr = "dexpr";
inline constexpr std::string_view kDexprIndexed = "dexpr_indexed";

// Dimensions of indexed declarations and iterator domains.
inline constexpr std::string_view kNamedSetDimension = "named_set_dimension";
inline constexpr std::string_view kNamedRangeDimension = "named_range_dimension";
inline constexpr std::string_view kNamedSet = "named_set";
inline constexpr std::string_view kNamedRange = "named_range";
inline constexpr std::string_view kRangeSpecifier = "range_specifier";
inline constexpr std::string_view kRangeIndex = "range_index";
inline constexpr std::string_view kIndexedSet = "indexed_set";

// Data entries.
inline constexpr std::string_view kRangeData = "range_data";

}  // namespace tarvo::node_kind
