// fuzz/fuzz_support.h - small pieces shared by the fuzz targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/terminal.h"

namespace fuzzing {

using platform::NullTerminal;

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
