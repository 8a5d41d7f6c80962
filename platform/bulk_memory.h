// platform/bulk_memory.h - large zero-filled areas straight from the system,
// for storage that grows by megabytes (the pool of a big query result).
//
// Each area is aligned to 2 MiB and offered to the kernel for huge pages, so
// filling it costs a handful of page faults instead of one per 4 KiB page;
// on some virtual machines that is most of the cost of a large result.
#pragma once

#include <cstddef>
#include <utility>

namespace platform {

class BulkMemory {
 public:
  static constexpr std::size_t alignment = std::size_t{2} << 20;

  BulkMemory() = default;
  // An area of `bytes` (rounded up to the alignment); empty (data() null)
  // when the system refused.
  static BulkMemory allocate(std::size_t bytes);
  ~BulkMemory();
  BulkMemory(BulkMemory&& other) noexcept : data_(other.data_), size_(other.size_) {
    other.data_ = nullptr;
    other.size_ = 0;
  }
  // The area held before goes back to the system with `taken`.
  BulkMemory& operator=(BulkMemory&& other) noexcept {
    BulkMemory taken(std::move(other));
    std::swap(data_, taken.data_);
    std::swap(size_, taken.size_);
    return *this;
  }
  BulkMemory(const BulkMemory&) = delete;
  BulkMemory& operator=(const BulkMemory&) = delete;

  char* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
};

// Lets the allocator keep freed memory (up to 64 MiB at the top of its heap)
// for the next allocations instead of handing it back to the system at each
// free. An export frees each fetch's reply before the next one, of the same
// size, is decoded: handing that memory back and faulting it in again every
// 5000 rows costs more than all the formatting. For the whole process: the
// console's entry point calls it once, at start-up.
void keep_freed_memory();

}  // namespace platform
