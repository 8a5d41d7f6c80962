// fuzz/fuzz_support.h - small pieces shared by the fuzz targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/terminal.h"

namespace fuzzing {

// A terminal that has no input and drops what is written: the targets run the
// real code paths that print, without keeping their output.
class NullTerminal final : public platform::Terminal {
 public:
  int read_char() override { return -1; }
  int read_key() override { return -1; }
  void drop_line_rest() override {}
  void write(std::string_view bytes) override { written += bytes.size(); }
  void clear_screen() override {}
  int run_shell(const std::string&) override { return 0; }
  bool interactive() const override { return false; }
  std::size_t written = 0;
};

// Reads the fuzz input front to back: small choices first, the rest as bytes.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  // Up to the next `stop` byte (dropped) or the end.
  std::string_view until(char stop) {
    const std::size_t start = pos_;
    while (pos_ < size_ && data_[pos_] != static_cast<std::uint8_t>(stop)) ++pos_;
    std::string_view piece(reinterpret_cast<const char*>(data_) + start, pos_ - start);
    if (pos_ < size_) ++pos_;
    return piece;
  }
  // The next n bytes, or fewer at the end.
  std::string_view take(std::size_t n) {
    if (n > size_ - pos_) n = size_ - pos_;
    std::string_view piece(reinterpret_cast<const char*>(data_) + pos_, n);
    pos_ += n;
    return piece;
  }
  std::string_view rest() {
    std::string_view piece(reinterpret_cast<const char*>(data_) + pos_, size_ - pos_);
    pos_ = size_;
    return piece;
  }
  bool empty() const { return pos_ >= size_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

}  // namespace fuzzing
