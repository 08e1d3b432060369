// The data checked against the declarations: the names the data file gives,
// shapes, element types, sizes, keys, 'with' fields and missing entries, for
// the values of ranges, sets and parameters.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "opl/semantics/state.hpp"

namespace tarvo::opl::sem {

// Indexes the data file's entries by name: each given once, each declared,
// each for a declaration that takes data.
void index_data(State& st);

// A range given by the data becomes an inline range with the data's
// bounds: both code generators read range bounds from the model tree.
void declare_range(State& st, Decl& d, Sym& s);

// The data entry of a declaration that takes data; a missing entry that
// the declaration needs is an error.
DataEntry* data_entry(State& st, const Decl& d);

// A set or an array of sets: its value inline, computed or from the data,
// checked and kept as the symbol's value.
void declare_set(State& st, Decl& d, Sym& s);

// A set value of `d`'s element type; an element listed again counts once,
// with a notice, and key fields tell elements apart.
void check_set(State& st, DVal& v, const Decl& d, const Where& w);

// A parameter or tuple array: its value inline, computed, set by an execute
// block or from the data, checked against its type and dimensions.
void declare_param(State& st, Decl& d, Sym& s);

// One value of a declared type (a number made float for float, 0/1 made
// boolean for boolean, a tuple checked field by field).
void check_elem(State& st, DVal& v, const std::string& type, const Where& w);

// The elements of each dimension, where they are known now.
std::vector<DimInfo> dim_infos(State& st, const std::vector<Dim>& dims);
// The same, refusing a dimension whose elements are not known when the
// model is compiled (the declaration `d` computes over every element).
std::vector<DimInfo> known_dim_infos(State& st, const Decl& d);

// An indexed value over its dimensions from `level` on: lists of the right
// sizes, maps by keys in the dimensions; `leaf` checks every entry.
void check_indexed(State& st, DVal& v, std::vector<DimInfo>& dims, size_t level, const Where& w,
                   const std::function<void(DVal&)>& leaf);

// {Assignment} A with nurse in Nurses = ...: every element's field names
// an element of the set; one that does not is refused with its line.
void check_with(State& st, const Decl& d, const Sym& s);

}  // namespace tarvo::opl::sem
