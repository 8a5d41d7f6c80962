// The global allocation functions of the client test program, replaced to
// record the largest single request while a test switches the probe on: a
// hostile length field must not turn into an allocation of its size.
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace allocation_probe {
std::atomic<bool> on{false};
std::atomic<std::size_t> largest{0};
}  // namespace allocation_probe

void* operator new(std::size_t n) {
  if (allocation_probe::on.load(std::memory_order_relaxed)) {
    std::size_t seen = allocation_probe::largest.load();
    while (n > seen && !allocation_probe::largest.compare_exchange_weak(seen, n)) {
    }
  }
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return ::operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
