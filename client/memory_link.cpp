#include "client/memory_link.h"

#include <algorithm>
#include <cstring>

namespace client {

long MemoryLink::write_some(const void* bytes, std::size_t n) {
  if (closed_ || fail_writes_) return -1;
  ++write_calls_;
  written_.append(static_cast<const char*>(bytes), n);
  return static_cast<long>(n);
}

long MemoryLink::read_some(void* buffer, std::size_t n) {
  if (closed_) return -1;
  ++read_calls_;
  const std::size_t take = std::min({n, max_read_, incoming_.size() - pos_});
  std::memcpy(buffer, incoming_.data() + pos_, take);
  pos_ += take;
  return static_cast<long>(take);
}

std::unique_ptr<Connection> connection_over(std::unique_ptr<platform::BytePipe> link) {
  auto conn = std::make_unique<Connection>();
  conn->link = std::move(link);
  return conn;
}

}  // namespace client
