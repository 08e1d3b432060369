// The objective pass of the SciPy back end: the cost vector, and the 0/1
// auxiliary columns it may need (objective.cpp).
#pragma once

#include <string>
#include <vector>

#include "common/value.hpp"
#include "backends/scipy/pass_parts.hpp"

namespace tarvo::scipy {

struct LinearForm;

enum class VectorOp;

void build_objective(const BuildParts& g);

std::string ensure_aux_binary(const FormParts& g, const std::string& base_name);

void accumulate_objective(const FormParts& g, const Value& expr, std::vector<double>& costs);

void accumulate_objective_sum(const FormParts& g, const Value& expr, std::vector<double>& costs, double sign);

void accumulate_objective_binop(const FormParts& g, const Value& expr, std::vector<double>& costs);

void update_vector_from_coefs(const ColumnModel& columns, const LinearForm& f, std::vector<double>& costs, VectorOp op);

// Whether a generated column must keep off this name: a column, a
// declaration or a data entry has it.
bool aux_name_taken(const ModelInput& input, const ColumnModel& columns, const std::string& name);

}  // namespace tarvo::scipy
