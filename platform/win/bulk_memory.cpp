// Windows: the areas come from VirtualAlloc, aligned by reserving one
// alignment more and committing the aligned part inside the reservation.
#include "platform/bulk_memory.h"

#include <windows.h>

#include <cstdint>

namespace platform {

namespace {


void release(char* data) {
  if (data == nullptr) return;
  MEMORY_BASIC_INFORMATION info{};
  if (VirtualQuery(data, &info, sizeof info) != 0) VirtualFree(info.AllocationBase, 0, MEM_RELEASE);
}

}  // namespace

// The C runtime of Windows has no trimming threshold to raise.
void keep_freed_memory() {}

BulkMemory BulkMemory::allocate(std::size_t bytes) {
  BulkMemory area;
  if (bytes == 0) return area;
  const std::size_t size = (bytes + alignment - 1) / alignment * alignment;
  void* raw = VirtualAlloc(nullptr, size + alignment, MEM_RESERVE, PAGE_NOACCESS);
  if (raw == nullptr) return area;
  char* aligned =
      reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(raw) + alignment - 1) & ~(alignment - 1));
  if (VirtualAlloc(aligned, size, MEM_COMMIT, PAGE_READWRITE) == nullptr) {
    VirtualFree(raw, 0, MEM_RELEASE);
    return area;
  }
  area.data_ = aligned;
  area.size_ = size;
  return area;
}

BulkMemory::~BulkMemory() { release(data_); }

}  // namespace platform
