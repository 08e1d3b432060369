// The words a refusal of data uses for what a declaration asks of it, shared
// by the data file's reader and the checks of a caller's data dictionary so
// that both refuse the same entry alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarvo {

// "an integer", "a number", ...; a type of no builtin name is a tuple type.
inline std::string declared_type_words(std::string_view type) {
  if (type == "int") return "an integer";
  if (type == "int+") return "a non-negative integer";
  if (type == "float") return "a number";
  if (type == "float+") return "a non-negative number";
  if (type == "string") return "a string in double quotes";
  if (type == "boolean") return "true, false, 0 or 1";
  return "a tuple <...> of type '" + std::string(type) + "'";
}

// "first", "second", ... for the index level `k` (from 0).
inline std::string ordinal(size_t k) {
  static const char* words[] = {"first", "second", "third", "fourth", "fifth", "sixth", "seventh", "eighth"};
  return k < 8 ? words[k] : std::to_string(k + 1) + "th";
}

// The number of elements of lo..hi, exact where it passes 2^64 - 1 (the
// range of every 64-bit integer has 2^64); 0 when it ends before it starts.
inline unsigned __int128 range_count(int64_t lo, int64_t hi) {
  if (hi < lo) return 0;
  return static_cast<unsigned __int128>(static_cast<__int128>(hi) - lo) + 1;
}

inline std::string count_text(unsigned __int128 n) {
  std::string out;
  do {
    out.insert(out.begin(), static_cast<char>('0' + static_cast<int>(n % 10)));
    n /= 10;
  } while (n);
  return out;
}

// "2 values at the first index, but the range 'R' has 3 elements".
inline std::string length_words(size_t given, const std::string& position, const std::string& dimension,
                                unsigned __int128 elements) {
  return std::to_string(given) + " value" + (given == 1 ? "" : "s") + position + ", but the " + dimension + " has " +
         count_text(elements) + " element" + (elements == 1 ? "" : "s");
}

}  // namespace tarvo
