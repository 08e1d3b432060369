/*
 * Checks a model held as arrays, then prints it as an LP file: objective, rows, column bounds,
 * then binary and general columns. Bounds and row shapes are checked before the file is opened; a
 * row's repeated columns are looked for when that row is sorted for printing. Objective and row
 * text passes through a line breaker on top of the buffered output, while the later sections write
 * to that output directly, one column to a line.
 */
#include "model_files/lp_writer.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

#include "model_files/out_file.hpp"

namespace tarvo {
namespace {

// Values from this size on are infinite in LP files.
constexpr double kInfinite = 1e20;
// Matrix entries from this size on are refused: far beyond what a solver
// reads back with any accuracy.
constexpr double kLargeMatrixValue = 1e15;
constexpr double kInf = std::numeric_limits<double>::infinity();

// NaN fails both comparisons and comes back unchanged, so a caller can still test for it
// afterwards. 1e20 becomes infinity, 9e19 stays as it is.
double infinite_beyond(double v) {
  if (v >= kInfinite) return kInf;
  if (v <= -kInfinite) return -kInf;
  return v;
}

// The lines of the objective and of the rows: tokens each after a space,
// a line broken before a token that would take it to 560 characters.
class Lines {
 public:
  explicit Lines(Out& out) : out_(out) {}
  Lines& operator<<(std::string_view token) {
    // The count includes the space: at 550 characters a token of 8 still fits (559), one of 9
    // moves to the next line.
    if (length_ + 1 + token.size() >= 560) {
      out_ << '\n';
      length_ = 0;
    }
    out_ << ' ' << token;
    length_ += 1 + token.size();
    return *this;
  }
  // The sign is part of the token, so terms need no operator between them: 2.5 and -1 give " +2.5
  // x -1 y".
  Lines& number(double v) {
    char buf[40];
    return *this << g17(v, true, buf);
  }
  // The tail gets no space before it and must end the line, since the count restarts at zero here.
  void end(std::string_view tail) {
    out_ << tail;
    length_ = 0;
  }

 private:
  Out& out_;
  size_t length_ = 0;
};

[[noreturn]] void refuse(const char* what, const std::string& name, const char* why) {
  throw std::invalid_argument(std::string(what) + " " + name + " " + why);
}

}  // namespace

void write_lp(const LpModel& m, const std::string& path) {
  const size_t n = m.num_cols, rows = m.num_rows;
  if (m.col_names.size() != n) throw std::invalid_argument("column names do not match the columns");
  if (m.row_names.size() != rows) throw std::invalid_argument("row names do not match the rows");
  // (the arrays are the writer's own: it may let other threads run throughout)
  auto step = [&m] {
    if (m.poll) m.poll();
  };
  // With the test in the loop below, this keeps every entry position between 0 and the last row
  // start. Without rows, `start` is not read at all.
  if (rows && m.start[0] != 0) throw std::invalid_argument("row starts must begin at 0");
  for (size_t i = 0; i < rows; ++i) {
    step();
    if (m.start[i + 1] < m.start[i]) throw std::invalid_argument("row starts must not decrease");
    for (int64_t k = m.start[i]; k < m.start[i + 1]; ++k) {
      if (m.index[k] < 0 || static_cast<size_t>(m.index[k]) >= n)
        throw std::invalid_argument("a matrix entry lies outside the columns");
      // Written as a negated "less than" so that NaN, which fails every comparison, is refused
      // too.
      if (!(std::fabs(m.value[k]) < kLargeMatrixValue))
        throw std::invalid_argument("a matrix entry is not finite or of size 1e15 or more");
    }
  }
  for (size_t j = 0; j < n; ++j) {
    step();
    const double lo = m.col_lower[j], hi = m.col_upper[j];
    const std::string_view name = m.col_names[j];
    if (std::isnan(lo) || std::isnan(hi) || std::isnan(m.cost[j]))
      refuse("column", std::string(name), "has a NaN cost or bound");
    if (lo >= kInfinite || hi <= -kInfinite) refuse("column", std::string(name), "has bounds that leave it no value");
  }
  std::vector<char> written(rows, 0);
  for (size_t i = 0; i < rows; ++i) {
    step();
    const double lo = infinite_beyond(m.row_lower[i]), hi = infinite_beyond(m.row_upper[i]);
    if (std::isnan(lo) || std::isnan(hi)) refuse("row", m.row_names[i], "has a NaN bound");
    if (lo == kInf || hi == -kInf) refuse("row", m.row_names[i], "has bounds that leave it no value");
    // [-inf, 3] and [3, 3] pass; [1, 3] and [1, inf] are refused. An infinite upper bound
    // therefore gets past here only with an infinite lower one, which is the row left out below.
    if (lo != -kInf && lo != hi) refuse("row", m.row_names[i], "is neither an equality nor a \"<=\" row");
    written[i] = hi != kInf;  // a row without bounds says nothing
  }

  Out out(path);
  out << "\\ File written by HiGHS .lp file handler\n" << (m.maximize ? "max\n" : "min\n");
  Lines lines(out);
  lines << "obj:";
  for (size_t j = 0; j < n; ++j) {
    step();
    if (m.cost[j] != 0.0) lines.number(infinite_beyond(m.cost[j])) << m.col_names[j];
  }
  // (the objective ends in an empty token, which may break the line too)
  (lines << "").end("\n");
  // (ten to a line)
  const size_t fillers = m.objective_fillers.size();
  // Written past the line breaker, whose count is back at zero: 23 fillers give lines of 10, 10
  // and 3.
  for (size_t k = 0; k < fillers; ++k) {
    out << " +0 " << m.objective_fillers[k];
    if (k % 10 == 9 || k + 1 == fillers) out << '\n';
  }
  out << "st\n";

  std::vector<std::pair<int64_t, double>> terms;
  std::string label;
  for (size_t i = 0; i < rows; ++i) {
    step();
    if (!written[i]) continue;
    terms.clear();
    for (int64_t k = m.start[i]; k < m.start[i + 1]; ++k) terms.emplace_back(m.index[k], m.value[k]);
    // Sorting a copy leaves the model's arrays alone and brings equal columns side by side, so
    // comparing neighbours finds every repeat.
    std::sort(terms.begin(), terms.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t t = 1; t < terms.size(); ++t)
      if (terms[t].first == terms[t - 1].first) refuse("row", m.row_names[i], "has two entries in one column");
    label.assign(m.row_names[i]).push_back(':');
    lines << label;
    for (const auto& [j, v] : terms) lines.number(v) << m.col_names[static_cast<size_t>(j)];
    const double hi = infinite_beyond(m.row_upper[i]);
    // A row that gets here has a finite upper bound, so [4, 4] prints "= +4" and [-inf, 4] prints
    // "<= +4".
    lines << (infinite_beyond(m.row_lower[i]) == hi ? "=" : "<=");
    lines.number(hi).end("\n");
  }

  char buf[40];
  bool section = false;
  // Prints the section's name before its first entry only, so `section` must be false again when
  // another section begins.
  auto header = [&](const char* name) {
    if (!section) out << name;
    section = true;
  };
  for (size_t j = 0; j < n; ++j) {
    step();
    const double lo = infinite_beyond(m.col_lower[j]), hi = infinite_beyond(m.col_upper[j]);
    if (lo == 0.0 && hi == kInf) continue;  // the default
    header("bounds\n");
    const std::string_view name = m.col_names[j];
    out << ' ';
    if (lo == -kInf && hi == kInf) {
      out << name << " free";
    } else if (lo == hi) {
      out << name << " = " << g17(hi, false, buf);  // (the upper one, should they be 0 and -0)
    } else {
      // A lower bound of 0 is the default and is left unsaid: [0, 5] gives "x <= 5", [-inf, 5]
      // gives "-inf <= x <= 5", [2, inf] gives "2 <= x".
      if (lo != 0.0) out << g17(lo, false, buf) << " <= ";  // (-inf too)
      out << name;
      if (hi != kInf) out << " <= " << g17(hi, false, buf);
    }
    out << '\n';
  }

  // Each integer column falls in exactly one of the two passes: bounds of exactly 0 and 1 make it
  // binary, all others general.
  for (const bool binary : {true, false}) {
    section = false;
    for (size_t j = 0; j < n; ++j) {
      step();
      if (!m.integrality || !m.integrality[j]) continue;
      const bool is_binary = m.col_lower[j] == 0.0 && m.col_upper[j] == 1.0;
      if (is_binary != binary) continue;
      header(binary ? "binary\n" : "general\n");
      out << ' ' << m.col_names[j] << '\n';
    }
  }
  out << "end\n";
  // The destructor closes the file without flushing, so the text still buffered reaches it only
  // through this call, which also reports a failed write.
  out.close();
}

}  // namespace tarvo
