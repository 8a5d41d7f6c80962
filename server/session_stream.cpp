#include "server/session_stream.h"

#include <algorithm>

#include "platform/byte_order.h"
#include "platform/clock.h"

namespace server {

namespace {
constexpr std::size_t read_buffer_size = 64 * 1024;
// Rows are encoded straight into this buffer and leave in chunks of its size.
constexpr std::size_t send_buffer_size = 256 * 1024;
// A value read with read_growing() takes at least this much at a time, and
// never more than it already holds: its memory stays within twice its bytes.
constexpr std::size_t growing_step = 64 * 1024;
}  // namespace

SessionStream::SessionStream(platform::Socket socket)
    : socket_(std::move(socket)), read_(read_buffer_size), send_(send_buffer_size) {
  transport_ = std::make_unique<SocketTransport>(socket_);
}

SessionStream::~SessionStream() = default;

void SessionStream::replace_transport(std::unique_ptr<platform::BytePipe> transport) {
  if (buffered() != 0) throw StreamError{};
  transport_ = std::move(transport);
}

void SessionStream::set_ciphers(CipherStep decrypt, CipherStep encrypt) {
  encrypt_pending();  // whatever was queued before keying goes out as it is
  decrypt_ = std::move(decrypt);
  encrypt_ = std::move(encrypt);
  encrypted_upto_ = send_fill_;
}

bool SessionStream::wait_for_request(int timeout_ms) {
  if (buffered() > 0) return true;
  return transport_->wait_readable(timeout_ms);
}

void SessionStream::wait_readable() {
  int timeout = read_timeout_ms_;
  if (read_deadline_ms_ >= 0) {
    // Past the deadline nothing more is read, even bytes already waiting.
    const std::int64_t left = read_deadline_ms_ - platform::millis_now();
    if (left <= 0) throw StreamError{};
    if (timeout < 0 || left < timeout) timeout = static_cast<int>(std::min<std::int64_t>(left, 1 << 30));
  }
  if (timeout >= 0 && !transport_->wait_readable(timeout)) throw StreamError{};
}

void SessionStream::fill(std::size_t want) {
  if (buffered() >= want) return;
  if (want > read_.size()) throw StreamError{};
  if (read_pos_ > 0) {
    std::memmove(read_.data(), read_.data() + read_pos_, buffered());
    read_end_ -= read_pos_;
    read_pos_ = 0;
  }
  while (read_end_ < want) {
    wait_readable();
    long r = transport_->read_some(read_.data() + read_end_, read_.size() - read_end_);
    if (r <= 0) throw StreamError{};
    read_end_ += static_cast<std::size_t>(r);
  }
}

const char* SessionStream::peek(std::size_t n) {
  fill(n);
  return read_.data() + read_pos_;
}

std::size_t SessionStream::read_available(void* buffer, std::size_t n) {
  if (n == 0) return 0;
  fill(1);
  std::size_t take = std::min(n, buffered());
  std::memcpy(buffer, read_.data() + read_pos_, take);
  read_pos_ += take;
  return take;
}

void SessionStream::read_exact(void* buffer, std::size_t n) {
  char* out = static_cast<char*>(buffer);
  std::size_t left = n;
  while (left > 0) {
    if (buffered() == 0) {
      // Large values go straight from the transport into the caller's buffer.
      if (left >= read_.size()) {
        wait_readable();
        long r = transport_->read_some(out, left);
        if (r <= 0) throw StreamError{};
        out += r;
        left -= static_cast<std::size_t>(r);
        continue;
      }
      fill(1);
    }
    std::size_t take = std::min(left, buffered());
    std::memcpy(out, read_.data() + read_pos_, take);
    read_pos_ += take;
    out += take;
    left -= take;
  }
  if (decrypt_ && n > 0) decrypt_(buffer, n);
}

void SessionStream::read_growing(std::string& out, std::size_t n) {
  const std::size_t start = out.size();
  while (out.size() - start < n) {
    const std::size_t have = out.size() - start;
    const std::size_t step = std::min(n - have, std::max(growing_step, have));
    out.resize(out.size() + step);
    read_exact(out.data() + start + have, step);
  }
}

std::uint8_t SessionStream::read_byte() {
  std::uint8_t b;
  read_exact(&b, 1);
  return b;
}

std::int32_t SessionStream::read_int32() {
  unsigned char b[4];
  read_exact(b, 4);
  return static_cast<std::int32_t>(platform::load_be32(b));
}

std::int16_t SessionStream::read_int16() {
  unsigned char b[2];
  read_exact(b, 2);
  return static_cast<std::int16_t>(platform::load_be16(b));
}

void SessionStream::skip(std::size_t n) {
  char scratch[4096];
  while (n > 0) {
    std::size_t take = std::min(n, sizeof scratch);
    read_exact(scratch, take);
    n -= take;
  }
}

void SessionStream::encrypt_pending() {
  if (encrypt_ && send_fill_ > encrypted_upto_) encrypt_(send_.data() + encrypted_upto_, send_fill_ - encrypted_upto_);
  encrypted_upto_ = send_fill_;
}

void SessionStream::write_out(const char* bytes, std::size_t n) {
  if (n > 0 && !transport_->write_all(bytes, n)) throw StreamError{};
}

void SessionStream::flush() {
  encrypt_pending();
  std::size_t n = send_fill_;
  send_fill_ = 0;
  encrypted_upto_ = 0;
  ++flushes_;
  write_out(send_.data(), n);
}

void SessionStream::make_room(std::size_t) { flush(); }

void SessionStream::put_large(const void* bytes, std::size_t n, bool raw) {
  // Only reached with an empty buffer: the value is bigger than the buffer.
  const char* p = static_cast<const char*>(bytes);
  if (!encrypt_ || raw) {
    write_out(p, n);
    return;
  }
  // Encrypt a copy piece by piece through the (empty) send buffer.
  while (n > 0) {
    std::size_t take = std::min(n, send_.size());
    std::memcpy(send_.data(), p, take);
    send_fill_ = take;
    flush();
    p += take;
    n -= take;
  }
}

void SessionStream::put_raw(const void* bytes, std::size_t n) {
  encrypt_pending();
  if (n > send_.size() - send_fill_) flush();
  if (n > send_.size() - send_fill_) return put_large(bytes, n, true);
  std::memcpy(send_.data() + send_fill_, bytes, n);
  send_fill_ += n;
  encrypted_upto_ = send_fill_;
}

}  // namespace server
