#include "client/byte_layer.h"

#include <algorithm>
#include <cstring>

#include "cipher/transport_cipher.h"
#include "client/connection.h"
#include "platform/byte_order.h"
#include "platform/interrupt.h"

namespace client {

namespace {

// Own-cipher mode: a plain socket whose every byte passes the stream cipher.
bool own_cipher(const Connection& conn) { return conn.transport == TransportMode::own_cipher; }

// Large own-cipher writes are encrypted and written through this much scratch
// at a time, so a direct write never needs a temporary area of its own size.
constexpr std::size_t cipher_chunk = 16384;

bool write_span(Connection& conn, const char* bytes, std::size_t n) {
  if (n == 0) return true;
  if (conn.link && conn.link->valid()) {
    platform::WaitingOn waiting(conn.link.get());
    if (conn.link->write_all(bytes, n)) return true;
  }
  conn.request_incomplete = true;
  return false;
}

void write_or_throw(Connection& conn, const char* bytes, std::size_t n) {
  if (!write_span(conn, bytes, n)) throw TransportError{};
}

// Queues n bytes at the end of the send buffer (the caller made room), putting
// them through the cipher as they enter the send path.
void queue(Connection& conn, const char* bytes, std::size_t n) {
  char* at = conn.send_buffer.data() + conn.send_fill;
  std::memcpy(at, bytes, n);
  if (own_cipher(conn)) cipher::transport_encrypt(*conn.send_cipher, at, n);
  conn.send_fill += static_cast<int>(n);
}

void write_queued(Connection& conn) {
  const std::size_t fill = static_cast<std::size_t>(conn.send_fill);
  conn.send_fill = 0;
  write_or_throw(conn, conn.send_buffer.data(), fill);
}

// About to read from the link: whoever holds output back lets it go first
// unless the read will not wait.
void before_read(Connection& conn) {
  if (conn.held_output != nullptr && !conn.link->readable_now()) conn.held_output->release_held();
}

// Reads more wire bytes into the (empty) receive buffer.
void refill(Connection& conn) {
  if (!conn.link) throw TransportError{};
  before_read(conn);
  platform::WaitingOn waiting(conn.link.get());
  const long got = conn.link->read_some(conn.recv_buffer.get(), recv_buffer_size);
  if (got <= 0) throw TransportError{};
  conn.recv_pos = 0;
  conn.recv_end = static_cast<std::size_t>(got);
}

// Fills `buffer` with exactly n wire bytes: first what is buffered, then from
// the link. Large remainders go straight into the caller's buffer.
void take_wire_bytes(Connection& conn, char* buffer, std::size_t n) {
  while (n > 0) {
    std::size_t have = conn.recv_end - conn.recv_pos;
    if (have == 0) {
      if (n >= recv_buffer_size / 2) {
        if (!conn.link) throw TransportError{};
        before_read(conn);
        platform::WaitingOn waiting(conn.link.get());
        const long got = conn.link->read_some(buffer, n);
        if (got <= 0) throw TransportError{};
        buffer += got;
        n -= static_cast<std::size_t>(got);
        continue;
      }
      refill(conn);
      have = conn.recv_end;
    }
    const std::size_t take = std::min(have, n);
    std::memcpy(buffer, conn.recv_buffer.get() + conn.recv_pos, take);
    conn.recv_pos += take;
    buffer += take;
    n -= take;
  }
}

}  // namespace

void conn_append(Connection& conn, const void* bytes, std::size_t n) {
  const char* p = static_cast<const char*>(bytes);
  if (n > direct_write_above) {
    // Queued bytes go first: they were encrypted first, so the keystream
    // order matches the order on the wire.
    write_queued(conn);
    if (!own_cipher(conn)) {
      write_or_throw(conn, p, n);
      return;
    }
    // The caller's bytes stay as they are; the ciphertext is made in a scratch
    // area piece by piece.
    char scratch[cipher_chunk];
    while (n > 0) {
      const std::size_t piece = std::min(n, cipher_chunk);
      std::memcpy(scratch, p, piece);
      cipher::transport_encrypt(*conn.send_cipher, scratch, piece);
      write_or_throw(conn, scratch, piece);
      p += piece;
      n -= piece;
    }
    return;
  }
  if (static_cast<std::size_t>(conn.send_fill) + n >= send_buffer_size) write_queued(conn);
  queue(conn, p, n);
}

void conn_flush(Connection& conn) noexcept {
  const std::size_t fill = static_cast<std::size_t>(conn.send_fill);
  conn.send_fill = 0;
  // A failed write is not reported here: the reply's first read finds the
  // broken link and raises the error there.
  write_span(conn, conn.send_buffer.data(), fill);
}

void conn_read_exact(Connection& conn, void* buffer, std::size_t n) {
  if (n == 0) return;
  char* p = static_cast<char*>(buffer);
  take_wire_bytes(conn, p, n);
  // Decrypted as they leave the receive buffer, never as they enter it: bytes
  // a raw reader takes must keep their wire form.
  if (own_cipher(conn)) cipher::transport_decrypt(*conn.recv_cipher, p, n);
}

void conn_read_raw(Connection& conn, void* buffer, std::size_t n) {
  take_wire_bytes(conn, static_cast<char*>(buffer), n);
}

std::uint8_t conn_read_byte(Connection& conn) {
  if (conn.recv_pos == conn.recv_end) refill(conn);
  char byte = conn.recv_buffer[conn.recv_pos++];
  if (own_cipher(conn)) cipher::transport_decrypt(*conn.recv_cipher, &byte, 1);
  return static_cast<std::uint8_t>(byte);
}

std::int32_t conn_read_int32(Connection& conn) {
  unsigned char b[4];
  if (conn.recv_end - conn.recv_pos >= 4) {
    std::memcpy(b, conn.recv_buffer.get() + conn.recv_pos, 4);
    conn.recv_pos += 4;
    if (own_cipher(conn)) cipher::transport_decrypt(*conn.recv_cipher, b, 4);
  } else {
    conn_read_exact(conn, b, 4);
  }
  return static_cast<std::int32_t>(platform::load_be32(b));
}

void conn_read_text(Connection& conn, std::string& text) {
  const std::int32_t length = conn_read_int32(conn);
  if (length < 0) throw TransportError{};
  const auto n = static_cast<std::size_t>(length);
  // The first piece is bounded; later ones double what has arrived.
  constexpr std::size_t first_piece = 256 * 1024;
  text.clear();
  while (text.size() < n) {
    const std::size_t at = text.size();
    const std::size_t piece = std::min(n - at, at == 0 ? first_piece : at);
    text.resize(at + piece);
    conn_read_exact(conn, text.data() + at, piece);
  }
}

std::size_t conn_take_buffered(Connection& conn, void* buffer, std::size_t n) {
  const std::size_t take = std::min(n, conn.recv_end - conn.recv_pos);
  std::memcpy(buffer, conn.recv_buffer.get() + conn.recv_pos, take);
  conn.recv_pos += take;
  return take;
}

std::size_t conn_read_some(Connection& conn, void* buffer, std::size_t n) {
  char* p = static_cast<char*>(buffer);
  std::size_t got = conn_take_buffered(conn, p, n);
  if (got == 0 && n > 0) {
    if (!conn.link) return 0;
    const long read = conn.link->read_some(p, n);
    if (read <= 0) return 0;
    got = static_cast<std::size_t>(read);
  }
  if (own_cipher(conn)) cipher::transport_decrypt(*conn.recv_cipher, p, got);
  return got;
}

std::string_view conn_window(const Connection& conn) {
  if (own_cipher(conn)) return {};
  return {conn.recv_buffer.get() + conn.recv_pos, conn.recv_end - conn.recv_pos};
}

void conn_consume(Connection& conn, std::size_t n) { conn.recv_pos += std::min(n, conn.recv_end - conn.recv_pos); }

bool conn_begin_request(Connection& conn) noexcept {
  conn.request_incomplete = false;
  conn.found_closed = false;
  if (!conn_peer_closed(conn)) return true;
  conn_invalidate(conn);
  conn.request_incomplete = true;
  conn.found_closed = true;
  return false;
}

bool conn_found_closed(const Connection& conn) noexcept { return conn.found_closed; }

bool conn_peer_closed(Connection& conn) noexcept { return !conn.link || conn.link->peer_closed(); }

bool conn_request_sent_whole(const Connection& conn) noexcept { return !conn.request_incomplete; }

void conn_drop_buffered(Connection& conn) noexcept {
  conn.recv_pos = 0;
  conn.recv_end = 0;
}

void conn_invalidate(Connection& conn) noexcept {
  if (conn.link) conn.link->close();
  conn_drop_buffered(conn);
  conn.send_fill = 0;
}

}  // namespace client
