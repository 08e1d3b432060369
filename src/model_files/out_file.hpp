// Buffered output of the model file writers.
#pragma once

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tarvo {

// printf's "%.17g" of `v` (with `plus`, "%+.17g") in `buf`, whatever the C
// locale.
inline std::string_view g17(double v, bool plus, char (&buf)[40]) {
  char* at = buf;
  if (plus && !std::signbit(v)) *at++ = '+';
  auto r = std::to_chars(at, buf + sizeof buf, v, std::chars_format::general, 17);
  return {buf, static_cast<size_t>(r.ptr - buf)};
}

// Buffered output to a FILE*, flushed in large chunks.
class Out {
 public:
  explicit Out(const std::string& path) : path_(path), f_(std::fopen(path.c_str(), "wb")) {
    if (!f_) fail();
    buf_.reserve(kChunk + 4096);
  }
  ~Out() {
    if (f_) std::fclose(f_);
  }
  Out& operator<<(std::string_view s) {
    buf_.append(s);
    if (buf_.size() >= kChunk) flush();
    return *this;
  }
  // A name in a field of the fixed layout: padded to eight characters and
  // followed by two spaces, so that files with short names read the same in
  // fixed and free format.
  Out& field(std::string_view s) {
    buf_.append(s);
    if (s.size() < 8) buf_.append(8 - s.size(), ' ');
    buf_.append("  ");
    if (buf_.size() >= kChunk) flush();
    return *this;
  }
  Out& operator<<(char c) {
    buf_.push_back(c);
    return *this;
  }
  // Shortest text that reads back as the same double.
  Out& number(double v) {
    if (v == 0.0) v = 0.0;  // no "-0"
    char tmp[32];
    auto r = std::to_chars(tmp, tmp + sizeof tmp, v);
    buf_.append(tmp, r.ptr);
    return *this;
  }
  void close() {
    flush();
    FILE* f = f_;
    f_ = nullptr;
    if (std::fclose(f) != 0) fail();
  }

 private:
  static constexpr size_t kChunk = 1 << 20;
  void flush() {
    if (!buf_.empty() && std::fwrite(buf_.data(), 1, buf_.size(), f_) != buf_.size()) fail();
    buf_.clear();
  }
  [[noreturn]] void fail() { throw std::runtime_error("cannot write " + path_ + ": " + std::strerror(errno)); }
  std::string path_;
  FILE* f_;
  std::string buf_;
};

}  // namespace tarvo
