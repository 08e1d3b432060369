// A script's text handed on in pieces as it is written: lines joined by
// newlines, as the script's text joins them, never held whole, nor a long
// line whole.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace tarvo::scipy {

class ScriptWriter {
 public:
  // `write` takes each piece in turn; what it throws ends the writing.
  explicit ScriptWriter(std::function<void(std::string_view)> write) : write_(std::move(write)) {
    text_.reserve(kPiece + kPiece / 8);
  }

  // The text to append a new line to (the line break before it is there).
  std::string& line() {
    if (started_) text_ += '\n';
    started_ = true;
    return text_;
  }
  // A whole line; a long one goes on as it is, without a copy.
  void add(std::string_view whole) {
    std::string& text = line();
    if (whole.size() < kPiece) {
      text += whole;
      spill();
      return;
    }
    hand_on();
    write_(whole);
  }
  // Between the parts of a long line: hands the text so far on once long.
  void spill() {
    if (text_.size() >= kPiece) hand_on();
  }
  // Hands on what is left.
  void finish() { hand_on(); }

 private:
  static constexpr size_t kPiece = size_t{1} << 20;
  void hand_on() {
    if (text_.empty()) return;
    write_(text_);
    text_.clear();
  }
  std::function<void(std::string_view)> write_;
  std::string text_;
  bool started_ = false;
};

// Where the text of a long line goes while it is written: with a writer, on
// in pieces (the text being the writer's); without, kept whole in the text.
struct Spill {
  ScriptWriter* to = nullptr;
  void operator()() const {
    if (to) to->spill();
  }
};

}  // namespace tarvo::scipy
