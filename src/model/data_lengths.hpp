// The lists of a caller's data dictionary against the dimensions declared
// for them: a list stands for the elements of its dimension in order, so it
// has as many items as the dimension has elements, as a data file's must
// (a tuple where a list of data may stand is read as that list).
#pragma once

#include "common/value.hpp"

namespace tarvo {

// SemanticError naming the parameter (or array of sets), the index level,
// the row the list lies in, the dimension, the first index a short list
// leaves without a value and the declaration's line for the first list
// whose length differs from its dimension's size, where that size is known
// from the model and the data (a range of numbers or of data entries, a set
// with elements). Lists that stand for maps (key/value lists, pair lists,
// labelled rows) and maps are read by key and checked only below.
void check_data_lengths(const Value& ast, const Value& data);

// Each tuple in a caller's data where a list over a dimension may stand (the
// entry of an indexed parameter, a row of it, a map's value above the last
// dimension) made that list, so that every reader takes it by position as it
// takes a list, and its length is checked as a list's. The values of the last
// dimension (a tuple parameter's tuples) and map keys stay tuples.
void read_tuples_as_lists(const Value& ast, Value& data);

}  // namespace tarvo
