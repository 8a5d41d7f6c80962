// fuzz/ntls_memory_transport.h - a TLCP transport that replays fixed bytes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "ntls/session.h"

namespace fuzzing {

// Hands out `incoming` in reads of at most max_read bytes, then end of stream;
// takes every write whole and drops it.
class NtlsMemoryTransport final : public platform::BytePipe {
 public:
  NtlsMemoryTransport(std::string_view incoming, std::size_t max_read) : incoming_(incoming), max_read_(max_read) {}
  long write_some(const void*, std::size_t n) override { return static_cast<long>(n); }
  long read_some(void* buffer, std::size_t n) override {
    const std::size_t take = std::min({n, max_read_, incoming_.size() - pos_});
    std::memcpy(buffer, incoming_.data() + pos_, take);
    pos_ += take;
    return static_cast<long>(take);
  }

 private:
  std::string_view incoming_;
  std::size_t max_read_;
  std::size_t pos_ = 0;
};

}  // namespace fuzzing
