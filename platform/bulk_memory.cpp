#include "platform/bulk_memory.h"

#include <sys/mman.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <cstdint>

namespace platform {

void keep_freed_memory() {
#if defined(__GLIBC__)
  mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
#endif
}

BulkMemory BulkMemory::allocate(std::size_t bytes) {
  BulkMemory area;
  if (bytes == 0) return area;
  const std::size_t size = (bytes + alignment - 1) / alignment * alignment;
  // Map one alignment more than asked and give back the unaligned ends.
  const std::size_t mapped = size + alignment;
  void* raw = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return area;
  char* start = static_cast<char*>(raw);
  char* aligned = reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(start) + alignment - 1) & ~(alignment - 1));
  if (aligned > start) ::munmap(start, static_cast<std::size_t>(aligned - start));
  char* end = aligned + size;
  char* mapped_end = start + mapped;
  if (mapped_end > end) ::munmap(end, static_cast<std::size_t>(mapped_end - end));
#ifdef MADV_HUGEPAGE
  ::madvise(aligned, size, MADV_HUGEPAGE);  // advice only: small pages work too
#endif
  area.data_ = aligned;
  area.size_ = size;
  return area;
}

BulkMemory::~BulkMemory() {
  if (data_ != nullptr) ::munmap(data_, size_);
}

}  // namespace platform
