#include "platform/byte_pipe.h"

#include <atomic>

namespace platform {

bool BytePipe::write_all(const void* bytes, std::size_t n) {
  const char* p = static_cast<const char*>(bytes);
  while (n > 0) {
    long w = write_some(p, n);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

bool BytePipe::read_exact(void* buffer, std::size_t n) {
  char* p = static_cast<char*>(buffer);
  while (n > 0) {
    long r = read_some(p, n);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

namespace {

class SocketPipe final : public BytePipe {
 public:
  explicit SocketPipe(Socket socket) : socket_(std::move(socket)) {}
  long write_some(const void* bytes, std::size_t n) override {
    return closed_.load() ? -1 : socket_.send_some(bytes, n);
  }
  long read_some(void* buffer, std::size_t n) override { return closed_.load() ? -1 : socket_.receive_some(buffer, n); }
  bool wait_readable(int timeout_ms) override { return closed_.load() || socket_.wait_readable(timeout_ms); }
  void close() override {
    if (!closed_.exchange(true)) socket_.shutdown_both();
  }
  bool valid() const override { return !closed_.load() && socket_.valid(); }
  void interrupt() override { socket_.shutdown_both(); }
  bool peer_closed() override { return closed_.load() || socket_.peer_closed(); }
  int peek_byte() override { return closed_.load() ? -1 : socket_.peek_byte(); }
  bool readable_now() const override { return closed_.load() || socket_.readable_now(); }

 private:
  Socket socket_;  // its descriptor is only closed with the pipe
  std::atomic<bool> closed_{false};
};

}  // namespace

std::unique_ptr<BytePipe> make_socket_pipe(Socket socket) { return std::make_unique<SocketPipe>(std::move(socket)); }

}  // namespace platform
